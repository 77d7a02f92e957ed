#include "fingerprint/spectrum.hpp"

#include <cmath>
#include <mutex>
#include <numbers>

namespace lumbra_engine::fingerprint {
namespace {

// FFTW's planner is process-global and not thread-safe; fingerprints are computed on several
// worker threads at once, next to other FFT users in the engine.
void make_planner_thread_safe() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

}  // namespace

FrameSpectrum::FrameSpectrum() {
    for (int n = 0; n < kFrameSize; ++n) {
        window_[n] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / static_cast<double>(kFrameSize)));
    }
    make_planner_thread_safe();
    in_ = fftwf_alloc_real(kFrameSize);
    out_ = fftwf_alloc_complex(kFrameSize / 2 + 1);
    plan_ = fftwf_plan_dft_r2c_1d(kFrameSize, in_, out_, FFTW_ESTIMATE);
}

FrameSpectrum::~FrameSpectrum() {
    fftwf_destroy_plan(plan_);
    fftwf_free(out_);
    fftwf_free(in_);
}

void FrameSpectrum::log_magnitudes(const float* frame, std::span<float, kBins> out) {
    for (int n = 0; n < kFrameSize; ++n) in_[n] = frame[n] * window_[n];
    fftwf_execute(plan_);
    for (int b = 0; b < kBins; ++b) out[b] = std::log(std::hypot(out_[b][0], out_[b][1]) + 1e-6f);
}

}  // namespace lumbra_engine::fingerprint
