#pragma once
// Internal FFT plans over FFTW single precision. Each plan owns its aligned buffers; planning and
// destruction are serialised process-wide (FFTW's planner is not thread-safe), while `execute`
// runs without any lock. A plan is used by one thread at a time; different plans may execute
// concurrently. FFTW's own threading is never switched on: the package starts no threads.

#include <climits>
#include <complex>
#include <cstddef>
#include <span>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::fft {

// FFTW takes sizes as int.
inline constexpr std::size_t kMaxSize = static_cast<std::size_t>(INT_MAX);

namespace detail {
struct PlanState;
}

// Forward transform of n real values to the n/2 + 1 non-negative-frequency bins (the same values a
// complex FFT of the real input with zero imaginary parts gives).
class RealForward {
  public:
    // n from 1 to kMaxSize, else `InvalidInput`.
    static Result<RealForward> create(std::size_t n);

    RealForward(RealForward&& other) noexcept;
    RealForward& operator=(RealForward&& other) noexcept;
    RealForward(const RealForward&) = delete;
    RealForward& operator=(const RealForward&) = delete;
    ~RealForward();

    std::size_t size() const { return n_; }
    std::span<float> input();                             // n values, refilled before each run
    std::span<const std::complex<float>> output() const;  // n/2 + 1 bins
    void execute();

  private:
    RealForward(std::size_t n, detail::PlanState* state) : n_(n), state_(state) {}
    std::size_t n_;
    detail::PlanState* state_;
};

// Inverse transform of n/2 + 1 bins to n real values, without normalisation (the output is n
// times the mathematical inverse).
class RealInverse {
  public:
    static Result<RealInverse> create(std::size_t n);

    RealInverse(RealInverse&& other) noexcept;
    RealInverse& operator=(RealInverse&& other) noexcept;
    RealInverse(const RealInverse&) = delete;
    RealInverse& operator=(const RealInverse&) = delete;
    ~RealInverse();

    std::size_t size() const { return n_; }
    std::span<std::complex<float>> input();  // n/2 + 1 bins; FFTW may overwrite them on execute
    std::span<const float> output() const;   // n values
    void execute();

  private:
    RealInverse(std::size_t n, detail::PlanState* state) : n_(n), state_(state) {}
    std::size_t n_;
    detail::PlanState* state_;
};

}  // namespace zorvat_dsp::fft
