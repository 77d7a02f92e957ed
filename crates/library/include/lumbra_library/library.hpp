#pragma once
// The catalogue: one SQLite database holding everything known about the music folder.
//
// Ownership and threading: a `Library` owns one connection and its statement cache. It is used by
// one thread at a time; it may move between threads but is never shared without a lock. The
// shell keeps one behind a mutex; every background job opens its own on the same path.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumbra_common/error.hpp"
#include "lumbra_library/versions.hpp"

struct sqlite3;
struct stat;

namespace lumbra_library {

using lumbra_common::Error;
using lumbra_common::Result;

namespace sql {
class Query;
class StatementCache;
class Transaction;
}  // namespace sql

// Pending work handed to the analysis runs: (track id, path text as stored).
using WorkList = std::vector<std::pair<std::int64_t, std::string>>;

// The default music folder: the home folder joined with "Music/vux-crates".
std::filesystem::path default_root();

// The catalogue file: "library.db" in the application-support folder.
std::filesystem::path default_db_path();

}  // namespace lumbra_library

#include "lumbra_library/analysis_rows.hpp"
#include "lumbra_library/crates.hpp"
#include "lumbra_library/embeddings.hpp"
#include "lumbra_library/recordings.hpp"
#include "lumbra_library/saved_sets.hpp"
#include "lumbra_library/set_import.hpp"
#include "lumbra_library/sync.hpp"
#include "lumbra_library/track_info.hpp"
#include "lumbra_library/tracklists.hpp"

namespace lumbra_library {

class Library {
  public:
    // Opens (creating when needed) and migrates the catalogue at `path`.
    static Result<Library> open(const std::filesystem::path& path);

    Library(Library&&) noexcept;
    Library& operator=(Library&&) noexcept;
    ~Library();

    const std::filesystem::path& path() const { return path_; }

    // Settings ------------------------------------------------------------------------------
    Result<std::optional<std::filesystem::path>> root();
    Result<void> set_root(const std::filesystem::path& root);
    // The stored root; else the default folder when it exists (stored first); else none.
    Result<std::optional<std::filesystem::path>> root_or_default();
    // Moves only when another connection commits a change to the file.
    Result<std::int64_t> data_version();

    // Tracks and per-track edits ------------------------------------------------------------
    Result<std::vector<TrackInfo>> tracks();
    Result<std::array<std::optional<double>, 4>> cues(std::int64_t track_id);
    Result<std::optional<TrackPath>> track_path(std::int64_t track_id);
    Result<std::optional<TrackTitle>> track_title(std::int64_t track_id);
    Result<OverviewWaveform> waveform(std::int64_t track_id);
    Result<std::optional<DetailWaveform>> detail_waveform(std::int64_t track_id);

    Result<void> set_cue(std::int64_t track_id, std::uint8_t slot, std::optional<double> position);
    Result<void> set_tag(std::int64_t track_id, std::string_view tag, bool on);
    Result<void> set_flag(std::int64_t track_id, std::optional<std::string_view> flag);
    Result<void> set_rating(std::int64_t track_id, std::optional<std::uint8_t> rating);
    Result<void> set_notes(std::int64_t track_id, std::string_view notes);
    Result<void> set_cleared(const std::vector<std::int64_t>& track_ids, bool cleared);
    Result<void> mark_played(std::int64_t track_id);
    Result<void> store_detail_waveform(std::int64_t track_id, std::uint32_t per_second,
                                       const std::vector<std::uint8_t>& peaks,
                                       const std::vector<std::uint8_t>& envelope);

    // Folder sync ----------------------------------------------------------------------------
    // Brings the track rows in line with the audio files under `root`, in one transaction: new
    // files are added, changed ones re-read, moved ones keep their row, and rows under the root
    // whose file was not met are marked missing (never deleted). A file that fails is reported
    // on standard error as "skip <path>: <error>" and the walk goes on.
    Result<SyncCounts> sync(const std::filesystem::path& root);

  private:
    // The per-file step of sync, inside its transaction; `st` is the file's metadata as the walk
    // read it (links followed).
    Result<FileOutcome> sync_file(const std::filesystem::path& file, const struct stat& st);
    // Writes the file's tags (or its name as title when it has none) into the track row.
    Result<void> apply_tags(std::int64_t track_id, const std::filesystem::path& file);

  public:

    // Crates, sections, folders and timelines ------------------------------------------------

    // Set-folder import ----------------------------------------------------------------------

    // Saved sets -----------------------------------------------------------------------------

    // Embeddings and similar tracks ----------------------------------------------------------

    // Analysis rows and work lists -----------------------------------------------------------

    // Recordings and recording folders -------------------------------------------------------

    // Recording tracklists and the fingerprint store ------------------------------------------

  private:
    Library(std::filesystem::path path, sqlite3* db);

    // A statement from the connection's cache, to bind and step.
    Result<sql::Query> query(std::string_view sql);
    // A statement compiled for this use only, outside the cache.
    Result<sql::Query> query_uncached(std::string_view sql);
    // Begins a write transaction (IMMEDIATE); it rolls back unless committed.
    Result<sql::Transaction> begin_write();

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<sql::StatementCache> cache_;
};

}  // namespace lumbra_library
