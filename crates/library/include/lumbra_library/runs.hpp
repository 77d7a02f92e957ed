#pragma once
// The background runs that fill the catalogue through the audio engine: analyse pending tracks,
// back-fill extras, embeddings and fingerprints.
//
// Threading: a run blocks its calling thread, which does every store and every progress call;
// the per-file work runs on 1 to 4 pool threads at low priority, all joined before the run
// returns. A lock file beside the database ("<name>.analysis.lock") lets one run at a time work
// on a catalogue, across processes too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "lumbra_common/error.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_library/library.hpp"

namespace lumbra_library {

// What a run that did not fail reports.
struct RunOutcome {
    enum class Kind { Busy, Done };
    Kind kind = Kind::Done;
    std::uint64_t stored = 0;  // results stored, for Done

    static RunOutcome busy() { return {Kind::Busy, 0}; }
    static RunOutcome done(std::uint64_t stored) { return {Kind::Done, stored}; }
    bool operator==(const RunOutcome&) const = default;
};

// (done, total), called on the run's calling thread after every result.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The number of worker threads for analysis work: one per four processors and per 8 GiB of
// memory, between 1 and 4.
unsigned analysis_workers();
// The same rule over given figures (`memory_bytes` 0 when unknown, `cores` 0 when unknown).
unsigned analysis_workers_for(unsigned cores, std::uint64_t memory_bytes);

// Lowers the calling thread to background priority (nice 10). A failure is ignored.
void lower_priority();

// The lock file of the catalogue at `db_path`: its extension replaced by "analysis.lock".
std::filesystem::path analysis_lock_path(const std::filesystem::path& db_path);

// Every run below: an empty list is Done(0) at once, with no lock file and no connection; a lock
// held elsewhere is Busy at once; otherwise each file's result is stored on this thread through
// the run's own connection, and a file that fails is left for the next list with one line on
// standard error. `stop` ends a run between files; what was stored by then counts.

// Analyses each file (`lumbra_engine::analyze_file`) and stores its analysis row.
Result<RunOutcome> analyze_pending(const std::filesystem::path& db_path, WorkList list,
                                   unsigned workers, const Progress& progress,
                                   std::stop_token stop = {});

// Completes older analysis rows with the overview envelope and the spectral values.
Result<RunOutcome> backfill_extras(const std::filesystem::path& db_path, WorkList list,
                                   unsigned workers, std::stop_token stop = {},
                                   const Progress& progress = {});

// Embeds each file with the shared embedder. The embedder is loaded first, and its failure
// ("embedding models unavailable: ...") is the run's error, whether or not the lock is free.
Result<RunOutcome> backfill_embeddings(const std::filesystem::path& db_path, WorkList list,
                                       unsigned workers, const Progress& progress,
                                       std::stop_token stop = {});

// The landmarks of one file, as the fingerprint back-fill computes them.
using LandmarksOfFile = std::function<Result<std::vector<lumbra_engine::fingerprint::Landmark>>(
    const std::filesystem::path& path)>;

// Fingerprints each file with `per_file` (the engine's landmarks_of_file when not given).
Result<RunOutcome> backfill_fingerprints(const std::filesystem::path& db_path, WorkList list,
                                         unsigned workers, const Progress& progress = {},
                                         LandmarksOfFile per_file = {}, std::stop_token stop = {});

}  // namespace lumbra_library
