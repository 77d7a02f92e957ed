#pragma once
// Frame-level pitch-class profiles: the per-frame kernels and the spectrogram-level extractors
// that return one chroma vector and one energy per frame. Pure functions; safe to call from any
// thread.
//
// A chroma vector holds 12 f32 values indexed by pitch class (0 = C ... 11 = B) and is returned
// L2-normalised (unchanged when its norm is at most 1e-10, in practice all zeros). Frequencies map
// to semitone position 57 + 12·log2(f / 440) minus the tuning offset (in semitones); bin k of a
// frame lies at k·sample_rate/fft_size Hz.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::features::chroma {

// Chroma vectors with one energy (sum of squared magnitudes of the frame as handed in) each.
struct ChromaWithEnergy {
    std::vector<std::vector<float>> chroma;
    std::vector<float> energy;

    bool operator==(const ChromaWithEnergy&) const = default;
};

// Plain chroma of one frame: bins from 100 Hz up to min(5000 Hz, Nyquist), magnitude^0.6, either
// on the nearest class (hard) or spread over three classes with a Gaussian of width sigma (soft).
// A sample rate or FFT size of 0 gives zeros.
std::vector<float> frame_chroma(std::span<const float> frame, std::uint32_t sample_rate,
                                std::size_t fft_size, bool soft_mapping, float sigma,
                                float tuning_offset);

// Harmonic pitch-class profile of one frame: up to `max_peaks` local maxima between fmin and fmax
// (picked on the whitened spectrum when whitening is on and the window is at least 3 bins), each
// with `harmonics` harmonics of weight magnitude^power · decay^(h-1) / h, spread over three
// classes. Zeros for an empty frame, fewer than 3 bins, no peaks, or a sample rate or FFT size
// of 0.
std::vector<float> frame_hpcp(std::span<const float> frame, std::uint32_t sample_rate,
                              std::size_t fft_size, std::size_t max_peaks, std::size_t harmonics,
                              bool whitening, float sigma, float tuning_offset,
                              float harmonic_decay, float magnitude_power, float fmin, float fmax,
                              std::size_t whitening_window);

// `frame_chroma` of every frame. Frame errors as in conditioning.hpp; empty in, empty out.
Result<ChromaWithEnergy> extract_chroma_from_spectrogram_with_options_and_energy_tuned(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    bool soft_mapping, float sigma, float tuning_offset);

// `frame_hpcp` of every frame on 100 to 5000 Hz.
Result<ChromaWithEnergy> extract_hpcp_from_spectrogram_with_options_and_energy_tuned(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t max_peaks, std::size_t harmonics, bool whitening, std::size_t whitening_window,
    float sigma, float tuning_offset, float harmonic_decay, float magnitude_power);

// The HPCP above blended with a bass-band HPCP (at most 12 peaks between bass_fmin and
// bass_fmax): (1 - w)·main + w·bass with w the blend weight limited to 0..1, normalised again.
Result<ChromaWithEnergy> extract_hpcp_bass_blend_from_spectrogram_with_options_and_energy_tuned(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t max_peaks, std::size_t harmonics, bool whitening, std::size_t whitening_window,
    float sigma, float tuning_offset, float harmonic_decay, float magnitude_power, float bass_fmin,
    float bass_fmax, float blend_weight);

}  // namespace zorvat_dsp::features::chroma
