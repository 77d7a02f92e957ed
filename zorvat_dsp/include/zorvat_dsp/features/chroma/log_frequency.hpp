#pragma once
// Log-frequency spectrograms (one bin per semitone) and their chroma. Pure functions; safe to call
// from any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::features::chroma {

// Spreads every positive linear bin between fmin (at least 20 Hz) and fmax (below Nyquist) onto
// the two nearest semitone bins; bin i stands for semitone position floor(s(fmin')) + i, so 100 to
// 5000 Hz gives 70 bins starting at position 31. Checks only that the frames are consistent;
// a sample rate or FFT size of 0 is "Sample rate and FFT size must be > 0", an empty semitone
// range "Invalid semitone range: fmin >= fmax" (`InvalidInput`).
Result<Spectrogram> convert_linear_to_log_frequency_spectrogram(const Spectrogram& spectrogram,
                                                                std::uint32_t sample_rate,
                                                                std::size_t fft_size, float fmin,
                                                                float fmax);

// One L2-normalised chroma vector per frame: the positive bins folded onto their pitch class,
// `base_position` being the semitone position of bin 0. Never fails.
std::vector<std::vector<float>> extract_chroma_from_log_frequency_spectrogram(
    const Spectrogram& log_spectrogram, std::int32_t base_position);

}  // namespace zorvat_dsp::features::chroma
