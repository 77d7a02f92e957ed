#include "fft.hpp"

#include <mutex>
#include <utility>

#include <fftw3.h>
#include <fmt/format.h>

namespace zorvat_dsp::fft {

namespace detail {

struct PlanState {
    float* real = nullptr;
    fftwf_complex* bins = nullptr;
    fftwf_plan plan = nullptr;
};

}  // namespace detail

namespace {

// Our own lock keeps our plans safe whatever else the process does; FFTW's planner hooks, switched
// on once, also protect us against other FFTW users in the process (they take FFTW's lock).
std::mutex planner_mutex;
std::once_flag planner_hooks_once;

enum class Direction { Forward, Inverse };

Result<detail::PlanState*> make_plan(std::size_t n, Direction direction) {
    if (n == 0 || n > kMaxSize) {
        return invalid_input(fmt::format("FFT size must be between 1 and {}, got {}", kMaxSize, n));
    }
    std::call_once(planner_hooks_once, [] { fftwf_make_planner_thread_safe(); });

    const std::lock_guard lock(planner_mutex);
    auto* state = new detail::PlanState;
    state->real = fftwf_alloc_real(n);
    state->bins = fftwf_alloc_complex(n / 2 + 1);
    if (state->real != nullptr && state->bins != nullptr) {
        const int size = static_cast<int>(n);
        // FFTW_ESTIMATE: deterministic plans that never touch the buffers while planning.
        state->plan = direction == Direction::Forward
                          ? fftwf_plan_dft_r2c_1d(size, state->real, state->bins, FFTW_ESTIMATE)
                          : fftwf_plan_dft_c2r_1d(size, state->bins, state->real, FFTW_ESTIMATE);
    }
    if (state->plan == nullptr) {
        fftwf_free(state->real);
        fftwf_free(state->bins);
        delete state;
        return processing_error(fmt::format("Could not plan an FFT of size {}", n));
    }
    return state;
}

void destroy(detail::PlanState* state) {
    if (state == nullptr) return;
    const std::lock_guard lock(planner_mutex);
    fftwf_destroy_plan(state->plan);
    fftwf_free(state->real);
    fftwf_free(state->bins);
    delete state;
}

}  // namespace

Result<RealForward> RealForward::create(std::size_t n) {
    auto state = make_plan(n, Direction::Forward);
    if (!state) return std::unexpected(std::move(state.error()));
    return RealForward(n, *state);
}

RealForward::RealForward(RealForward&& other) noexcept
    : n_(other.n_), state_(std::exchange(other.state_, nullptr)) {}

RealForward& RealForward::operator=(RealForward&& other) noexcept {
    if (this != &other) {
        destroy(state_);
        n_ = other.n_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

RealForward::~RealForward() {
    destroy(state_);
}

std::span<float> RealForward::input() {
    return {state_->real, n_};
}

std::span<const std::complex<float>> RealForward::output() const {
    // fftwf_complex is float[2], layout-compatible with std::complex<float>.
    return {reinterpret_cast<const std::complex<float>*>(state_->bins), n_ / 2 + 1};
}

void RealForward::execute() {
    fftwf_execute(state_->plan);
}

Result<RealInverse> RealInverse::create(std::size_t n) {
    auto state = make_plan(n, Direction::Inverse);
    if (!state) return std::unexpected(std::move(state.error()));
    return RealInverse(n, *state);
}

RealInverse::RealInverse(RealInverse&& other) noexcept
    : n_(other.n_), state_(std::exchange(other.state_, nullptr)) {}

RealInverse& RealInverse::operator=(RealInverse&& other) noexcept {
    if (this != &other) {
        destroy(state_);
        n_ = other.n_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

RealInverse::~RealInverse() {
    destroy(state_);
}

std::span<std::complex<float>> RealInverse::input() {
    return {reinterpret_cast<std::complex<float>*>(state_->bins), n_ / 2 + 1};
}

std::span<const float> RealInverse::output() const {
    return {state_->real, n_};
}

void RealInverse::execute() {
    fftwf_execute(state_->plan);
}

}  // namespace zorvat_dsp::fft
