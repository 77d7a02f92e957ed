#pragma once
// The per-frame RMS level of the energy-flux onset detector.

#include <cstddef>
#include <span>
#include <vector>

namespace zorvat_dsp::features::onset::detail {

// sqrt(Σ x² / frame_size) of each frame (frame t starts at t · hop_size), the squares summed in
// f64 in sample order; empty without a whole frame or for a frame or hop of 0.
std::vector<float> frame_rms(std::span<const float> samples, std::size_t frame_size,
                             std::size_t hop_size);

}  // namespace zorvat_dsp::features::onset::detail
