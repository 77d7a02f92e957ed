#pragma once
// The FFT tempogram: the periodicity spectrum of a novelty curve on a BPM axis.
//
// Pure and thread-safe (FFT planning is serialised inside).

#include <cstdint>
#include <span>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/tempogram_entry.hpp"

namespace zorvat_dsp::features::period {

// The power of the mean-removed, Hann-windowed curve, zero-padded to the next power of two N;
// bin j stands for (sample_rate / hop / N) · j · 60 BPM; bins within [min, max] are kept.
Result<Tempogram> fft_tempogram(std::span<const float> novelty, std::uint32_t sample_rate,
                                std::uint32_t hop_size, float min_bpm, float max_bpm);

}  // namespace zorvat_dsp::features::period
