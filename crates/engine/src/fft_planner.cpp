#include "lumbra_engine/fft_planner.hpp"

#include <fftw3.h>

#include <mutex>

namespace lumbra_engine {

void make_fft_planner_thread_safe() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

}  // namespace lumbra_engine
