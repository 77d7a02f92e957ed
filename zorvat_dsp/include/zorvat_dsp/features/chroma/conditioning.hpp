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
#include <functional>
#include <span>
#include <vector>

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

// apply_harmonic_time_mask on frames that come one at a time, never held whole: `push` takes the
// `frames` frames in order (all of one length), and each masked frame goes to `row` in order as
// soon as the frames its window needs have come. The values are the whole-spectrogram mask's, bit
// for bit; only 2·radius + 2 frames are kept. `radius` > 0.
class StreamedHarmonicMask {
  public:
    using Row = std::function<void(std::span<const float>)>;
    StreamedHarmonicMask(std::size_t frames, std::size_t radius, float power, Row row);
    void push(std::span<const float> frame);

  private:
    void emit();  // the next row
    std::span<const float> kept(std::size_t frame) const;

    std::size_t frames_;
    std::size_t radius_;
    double power_;
    Row row_;
    std::size_t bins_ = 0;
    std::size_t received_ = 0;
    std::size_t next_row_ = 0;
    std::size_t lo_ = 0;  // the smoothing window's frames lo_ .. hi_ - 1 are in the sums
    std::size_t hi_ = 0;
    std::vector<float> ring_;  // the last 2·radius + 2 frames as they came
    std::vector<double> sums_;
    std::vector<float> smoothed_;
    std::vector<float> masked_;
};

// Median-filter harmonic/percussive mask on the band fmin..fmax, computed on every
// `frame_step`-th frame and reused for the frames in between; bins outside the band become 0 and
// non-finite or negative magnitudes count as 0. A sample rate or FFT size of 0, or an empty band,
// gives an unchanged copy.
Result<Spectrogram> harmonic_spectrogram_hpss_median_mask(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t frame_step, std::size_t time_half_width, std::size_t freq_half_width, float fmin,
    float fmax, float power);

}  // namespace zorvat_dsp::features::chroma
