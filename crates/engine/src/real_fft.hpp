#pragma once
// One forward real FFT of a fixed size over a periodic-Hann-windowed frame. One instance per call
// of its user: it owns its plan and buffers and is never shared between threads.

#include <fftw3.h>

#include <cstddef>
#include <span>
#include <vector>

namespace lumbra_engine {

class RealFft {
  public:
    explicit RealFft(std::size_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const { return size_; }

    // Windows `frame` (size() samples) with w[i] = 0.5 - 0.5 cos(2 pi i / size) and transforms it,
    // unnormalised. The result holds bins 0 .. size / 2 and stays valid until the next call.
    std::span<const fftwf_complex> transform(const float* frame);

  private:
    std::size_t size_;
    std::vector<float> window_;
    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

}  // namespace lumbra_engine
