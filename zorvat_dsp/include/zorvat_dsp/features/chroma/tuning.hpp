#pragma once
// Tuning estimate: how far the strong spectral peaks sit from the equal-tempered grid of A = 440.
// Pure function; safe to call from any thread.

#include <cstddef>
#include <cstdint>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::features::chroma {

// Circular mean of the deviations of the bins of every `frame_step`-th frame that reach
// `relative_threshold` (0..1) of their frame's peak between fmin and fmax, weighted by the root
// of their magnitude: in semitones, -0.5 to 0.5. 0 when there is no coherent deviation, for an
// empty spectrogram and for a sample rate or FFT size of 0. Frame errors as in conditioning.hpp.
Result<float> estimate_tuning_offset_semitones_from_spectrogram(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t frame_step, float fmin, float fmax, float relative_threshold);

}  // namespace zorvat_dsp::features::chroma
