#include "real_fft.hpp"

#include <emmintrin.h>

#include <cmath>
#include <numbers>

#include "lumbra_engine/fft_planner.hpp"

namespace lumbra_engine {

RealFft::RealFft(std::size_t size) : size_(size), window_(size) {
    for (std::size_t i = 0; i < size; ++i) {
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                 static_cast<double>(size)));
    }
    make_fft_planner_thread_safe();
    in_ = fftwf_alloc_real(size);
    out_ = fftwf_alloc_complex(size / 2 + 1);
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(size), in_, out_, FFTW_ESTIMATE);
}

RealFft::~RealFft() {
    fftwf_destroy_plan(plan_);
    fftwf_free(out_);
    fftwf_free(in_);
}

std::span<const fftwf_complex> RealFft::transform(const float* frame) {
    // Four at a time with the products of one at a time: the compiler cannot tell that the
    // frame and the plan's buffer never overlap.
    const float* w = window_.data();
    std::size_t i = 0;
    for (; i + 4 <= size_; i += 4) {
        _mm_storeu_ps(in_ + i, _mm_mul_ps(_mm_loadu_ps(frame + i), _mm_loadu_ps(w + i)));
    }
    for (; i < size_; ++i) in_[i] = frame[i] * w[i];
    fftwf_execute(plan_);
    return {out_, size_ / 2 + 1};
}

}  // namespace lumbra_engine
