#pragma once
// FFTW's planner is process-global and not thread-safe, and the engine plans on several worker
// threads at once. Call this before creating or destroying any plan.

namespace lumbra_engine {

void make_fft_planner_thread_safe();

}  // namespace lumbra_engine
