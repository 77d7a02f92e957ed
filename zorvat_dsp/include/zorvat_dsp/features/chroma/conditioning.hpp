#pragma once
// Spectrogram conditioning before chroma extraction: steps that keep sustained (harmonic) energy
// and suppress short (percussive) energy. Pure functions; safe to call from any thread.
//
// Each takes a spectrogram whose frames all have the bin count of the first and returns a new one
// of the same shape. An empty spectrogram gives an empty result; a first frame without bins is
// "Empty spectrogram frames" and a frame of another length the "Inconsistent spectrogram frame
// lengths: ..." error, both `InvalidInput`.

#include <cstddef>
#include <cstdint>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::features::chroma {

// Moving average along time of half width `radius` frames, clipped at both ends. A radius of 0
// gives an unchanged copy without any check.
Result<Spectrogram> smooth_spectrogram_time(const Spectrogram& spectrogram, std::size_t radius);

// Soft mask favouring what changes slowly in time: with H the time-smoothed magnitude and
// P = max(x - H, 0), each cell becomes x·H^p / (H^p + P^p + 1e-12), p = max(power, 1).
Result<Spectrogram> harmonic_spectrogram_time_mask(const Spectrogram& spectrogram,
                                                   std::size_t radius, float power);
// The same mask written over `spectrogram` itself, which keeps only the frames of one smoothing
// window aside instead of a second spectrogram; on error it is left as it was.
Result<void> apply_harmonic_time_mask(Spectrogram& spectrogram, std::size_t radius, float power);

// Median-filter harmonic/percussive mask on the band fmin..fmax, computed on every
// `frame_step`-th frame and reused for the frames in between; bins outside the band become 0 and
// non-finite or negative magnitudes count as 0. A sample rate or FFT size of 0, or an empty band,
// gives an unchanged copy.
Result<Spectrogram> harmonic_spectrogram_hpss_median_mask(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t frame_step, std::size_t time_half_width, std::size_t freq_half_width, float fmin,
    float fmax, float power);

}  // namespace zorvat_dsp::features::chroma
