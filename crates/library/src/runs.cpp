/*
 * Runs per-file audio computations over a list of tracks and stores each result in the library
 * database. Every entry point builds a Job from a name, a function that computes a result from a
 * path, and a function that stores that result under a track id, then leaves scheduling, progress
 * and stopping to jobs::run. The remaining functions supply what such a run needs around it: a
 * worker count fitted to the machine, a lower thread priority, and a lock path derived from the
 * database path.
 */
#include "lumbra_library/runs.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "job_runner.hpp"
#include "lumbra_engine/analyze.hpp"
#include "lumbra_engine/embedder.hpp"
#include "lumbra_engine/waveform.hpp"

namespace lumbra_library {

// Allows one worker per 4 cores and per 8 GiB (the shift by 33), whichever gives fewer, kept
// within 1 to 4. With 16 cores and 15.5 GiB reported, memory rounds up to 16 GiB and gives 2,
// cores give 4, so the result is 2. Zero means unknown for either argument and ends in a single
// worker.
unsigned analysis_workers_for(unsigned cores, std::uint64_t memory_bytes) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    const std::uint64_t cores_known = cores == 0 ? 2 : cores;
    // The kernel reports a little less than the installed memory; round up to whole GiB.
    const std::uint64_t memory =
        memory_bytes == 0 ? 1 : ((memory_bytes + kGiB - 1) / kGiB * kGiB) >> 33;
    const std::uint64_t workers = std::min(cores_known / 4, memory);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(workers, 1, 4));
}

unsigned analysis_workers() {
    cpu_set_t set;
    unsigned cores = 0;
    // Counts the CPUs this thread may run on, not those installed, so a restricted affinity mask
    // lowers the result. On failure cores stays 0, which analysis_workers_for takes as unknown.
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t memory =
        pages > 0 && page_size > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
            : 0;
    return analysis_workers_for(cores, memory);
}

// Must be called on the thread to be slowed, since gettid names the caller. The result is dropped:
// if the call fails, the thread keeps its priority.
void lower_priority() {
    // On Linux a nice value set for a thread id applies to that thread alone.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

// Replaces only the last extension: "music.db" gives "music.analysis.lock" in the same folder.
std::filesystem::path analysis_lock_path(const std::filesystem::path& db_path) {
    std::filesystem::path lock = db_path;
    lock.replace_extension("analysis.lock");
    return lock;
}

Result<RunOutcome> analyze_pending(const std::filesystem::path& db_path, WorkList list,
                                   unsigned workers, const Progress& progress,
                                   std::stop_token stop) {
    const jobs::Job<lumbra_engine::Analysis> job{
        "analysis", [](const std::string& path) { return lumbra_engine::analyze_file(path); },
        [](Library& library, std::int64_t id, lumbra_engine::Analysis&& analysis) {
            return library.store_analysis(id, analysis);
        }};
    return jobs::run(db_path, std::move(list), workers, job, progress, std::move(stop));
}

Result<RunOutcome> backfill_extras(const std::filesystem::path& db_path, WorkList list,
                                   unsigned workers, std::stop_token stop,
                                   const Progress& progress) {
    const jobs::Job<lumbra_engine::Extras> job{
        "extras", [](const std::string& path) { return lumbra_engine::extras_of_file(path); },
        [](Library& library, std::int64_t id, lumbra_engine::Extras&& extras) {
            // Flattens the engine's nested values into the library's own Extras. The initializer
            // is positional, so its order must follow the fields of that struct.
            return library.store_extras(id,
                                        Extras{std::move(extras.envelope), extras.values.brightness,
                                               extras.values.onset_rate, extras.values.cutoff_hz});
        }};
    return jobs::run(db_path, std::move(list), workers, job, progress, std::move(stop));
}

Result<RunOutcome> backfill_embeddings(const std::filesystem::path& db_path, WorkList list,
                                       unsigned workers, const Progress& progress,
                                       std::stop_token stop) {
    // Returns before the embedder is requested, so a run without work succeeds even where the
    // embedder can't be had.
    if (list.empty()) return RunOutcome::done(0);
    if (auto embedder = lumbra_engine::embed::shared(); !embedder) {
        return std::unexpected(embedder.error());
    }
    const jobs::Job<lumbra_engine::Embedding> job{
        "embedding", [](const std::string& path) { return lumbra_engine::embedding_of_file(path); },
        [](Library& library, std::int64_t id, lumbra_engine::Embedding&& embedding) {
            return library.store_embedding(id, embedding);
        }};
    return jobs::run(db_path, std::move(list), workers, job, progress, std::move(stop));
}

Result<RunOutcome> backfill_fingerprints(const std::filesystem::path& db_path, WorkList list,
                                         unsigned workers, const Progress& progress,
                                         LandmarksOfFile per_file, std::stop_token stop) {
    using Landmarks = std::vector<lumbra_engine::fingerprint::Landmark>;
    if (!per_file) per_file = lumbra_engine::fingerprint::landmarks_of_file;
    // The lambda holds per_file by reference, so the job must not be used after this function
    // returns.
    const jobs::Job<Landmarks> job{"fingerprint",
                                   [&per_file](const std::string& path) { return per_file(path); },
                                   [](Library& library, std::int64_t id, Landmarks&& landmarks) {
                                       return library.store_fingerprint(id, landmarks);
                                   }};
    return jobs::run(db_path, std::move(list), workers, job, progress, std::move(stop));
}

}  // namespace lumbra_library
