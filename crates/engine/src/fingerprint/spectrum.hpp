#pragma once
// Log magnitudes of 1024-point frames, as the landmark grid uses them. One instance per call:
// it owns its FFT plan and buffers and is not shared between threads.

#include <fftw3.h>

#include <array>
#include <span>

namespace lumbra_engine::fingerprint {

inline constexpr int kFrameSize = 1024;
inline constexpr int kHop = 256;
inline constexpr int kBins = 256;  // bins 0..255 are all the landmarks look at

// top[b] = the largest of row[max(b - 10, 0) .. min(b + 10, 255)], for the 256 bins of a frame.
void reach_maxima(const float* row, float* top);

class FrameSpectrum {
  public:
    FrameSpectrum();
    ~FrameSpectrum();
    FrameSpectrum(const FrameSpectrum&) = delete;
    FrameSpectrum& operator=(const FrameSpectrum&) = delete;

    // ln(|X[b]| + 1e-6) for b in 0..255 of the periodic-Hann-windowed frame (1024 samples).
    void log_magnitudes(const float* frame, std::span<float, kBins> out);

  private:
    std::array<float, kFrameSize> window_;
    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

}  // namespace lumbra_engine::fingerprint
