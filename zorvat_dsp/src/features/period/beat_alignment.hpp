#pragma once

#include <cstdint>
#include <span>

namespace zorvat_dsp::features::period {

// How well a beat grid of `bpm` fits a hop-512 novelty curve: over every phase of the rounded
// period P (3 ≤ P ≤ 512 frames, else 0), the mean peak on the beats minus 0.6 × the half-beat
// and 0.4 × the third-beat means (for P ≥ 6 and ≥ 9), relative to the curve's mean and clamped to
// [−10, 10]; the best phase. 0 for a curve shorter than 16 values or a zero rate.
float beat_alignment(std::span<const float> novelty, std::uint32_t sample_rate, float bpm);

}  // namespace zorvat_dsp::features::period
