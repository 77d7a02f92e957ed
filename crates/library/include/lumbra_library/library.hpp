#pragma once
// The catalogue: one SQLite database holding everything known about the music folder.
//
// Ownership and threading: a `Library` owns one connection and its statement cache. It is used by
// one thread at a time; it may move between threads but is never shared without a lock. The
// shell keeps one behind a mutex; every background job opens its own on the same path.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumbra_common/error.hpp"
#include "lumbra_engine/tracklist.hpp"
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
    // Differs from an earlier stamp whenever the catalogue may have changed since: another
    // connection committed, or this one wrote a row (a write rolled back counts too). `tracks`
    // is the latest of the stamps writes leave on the tracks whose listed values they changed.
    struct ChangeStamp {
        std::int64_t data_version = -1;
        std::int64_t own_changes = -1;
        std::int64_t tracks = -1;
        bool operator==(const ChangeStamp&) const = default;
    };
    Result<ChangeStamp> change_stamp();
    // The tracks whose listed values (their row, current analysis, tags, styles, timbre) were
    // written since `then` by any connection, in id order, when no track came, went or moved in
    // the list's order since. None when one did, or when `then` is not known.
    Result<std::optional<std::vector<std::int64_t>>> tracks_changed_since(const ChangeStamp& then);

    // Tracks and per-track edits ------------------------------------------------------------
    Result<std::vector<TrackInfo>> tracks();
    // The same tracks without records: `each` is handed every track in the table's order, and
    // the answer is the list's order (as tracks() gives it) as indices into those calls. An error
    // from `each` ends the read with it.
    Result<std::vector<std::uint32_t>> visit_tracks(
        const std::function<Result<void>(const TrackRowView&)>& each);
    // The same for the given tracks only, in no set order; an id with no track is passed over.
    Result<void> visit_tracks(std::span<const std::int64_t> ids,
                              const std::function<Result<void>(const TrackRowView&)>& each);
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
    // on standard error as "skip <path>: <error>" and the walk goes on. A root that is not
    // there, not a folder or unreadable fails with `root_problem_text` and changes nothing.
    Result<SyncCounts> sync(const std::filesystem::path& root);

  private:
    // The per-file step of sync, inside its transaction; `st` is the file's metadata as the walk
    // read it (links followed).
    Result<FileOutcome> sync_file(const std::filesystem::path& file, const struct stat& st);
    // Writes the file's tags (or its name as title when it has none) into the track row.
    Result<void> apply_tags(std::int64_t track_id, const std::filesystem::path& file);

  public:
    // Crates, sections, folders and timelines ------------------------------------------------
    // Every crate, archived ones included, in creation order, with sections and timeline.
    Result<std::vector<Crate>> crates();
    // By name (ASCII letters folded), then id.
    Result<std::vector<Folder>> folders();
    // Crate and folder names are trimmed of Unicode white space; empty names are kept.
    Result<std::int64_t> create_crate(std::string_view name);
    Result<void> rename_crate(std::int64_t id, std::string_view name);
    // An imported crate's set folder is remembered so the import never makes it again.
    Result<void> delete_crate(std::int64_t id);
    Result<void> move_crate(std::int64_t id, std::optional<std::int64_t> folder_id);
    Result<void> set_crate_archived(std::int64_t id, bool archived);
    Result<std::int64_t> create_folder(std::string_view name);
    Result<void> rename_folder(std::int64_t id, std::string_view name);
    // Its crates move to the top level.
    Result<void> delete_folder(std::int64_t id);
    // A new member joins at the end of the crate order; an existing one only changes section
    // (none: loose). Removing it takes it off the crate's timeline too.
    Result<void> set_membership(std::int64_t track_id, std::int64_t crate_id,
                                std::optional<std::int64_t> section_id, bool member);
    // Replaces the timeline; a clip's track joins the crate, loose, when it is not a member.
    Result<void> set_timeline(std::int64_t crate_id, const std::vector<TimelineClip>& clips);

    // Set-folder import ----------------------------------------------------------------------
    // Makes a crate, once, of every folder in `root`/sets, with a section per subfolder.
    Result<ImportCounts> import_set_folders(const std::filesystem::path& root);

    // Saved sets -----------------------------------------------------------------------------
    // In creation order, each with its clips in running order.
    Result<std::vector<SavedSet>> saved_sets();
    // Fails with "nothing on the timeline" for an empty list. The name is kept unchanged.
    Result<std::int64_t> save_set(std::string_view name, std::optional<std::int64_t> crate_id,
                                  const std::vector<TimelineClip>& clips);
    Result<void> set_saved_set_clips(std::int64_t id, const std::vector<TimelineClip>& clips);
    Result<void> rename_saved_set(std::int64_t id, std::string_view name);
    Result<void> delete_saved_set(std::int64_t id);

    // Embeddings and similar tracks ----------------------------------------------------------
    // Replaces the track's embedding row and style rows in one transaction. Refuses a vector
    // that is not 1280 values long or that holds a value that is not finite.
    Result<void> store_embedding(std::int64_t track_id, const lumbra_engine::Embedding& embedding);
    // Present tracks under the music folder analysed at the current version without a current
    // embedding. Tracks of a folder set aside keep their rows and wait until it is the music
    // folder again; so for the other work lists.
    Result<WorkList> missing_embeddings();
    // The tracks that sound most like `track_id`, best first, at most `limit`. Decoded vectors
    // are kept between calls and brought up to date when the catalogue changes; results are
    // those of a fresh read.
    Result<std::vector<Similar>> similar_tracks(std::int64_t track_id, std::size_t limit);

    // Analysis rows and work lists -----------------------------------------------------------
    // Writes the analysis row (replacing every value column), then the embedding, then the
    // long-file flag where the track has none. Separate steps: what an earlier one wrote stays.
    Result<void> store_analysis(std::int64_t track_id, const lumbra_engine::Analysis& analysis);
    // Present tracks under the music folder without an analysis row of the current version.
    Result<WorkList> pending_analysis();
    // Present tracks under the music folder whose current analysis lacks its envelope,
    // brightness or cut-off.
    Result<WorkList> missing_extras();
    // Completes an analysis row with freshly computed extras; no row, no change.
    Result<void> store_extras(std::int64_t track_id, const Extras& extras);

    // Recordings and recording folders -------------------------------------------------------
    // Recordings whose file exists, newest first, each with its tracklist as shown.
    Result<std::vector<Recording>> recordings();
    Result<std::optional<std::int64_t>> recording_id(const std::filesystem::path& path);
    // Adds a recording, or gives a new duration to the one with that path; returns its id.
    Result<std::int64_t> add_recording(const std::filesystem::path& path,
                                       std::optional<double> duration);
    // Adds, without a duration, every path no recording has yet, all in one transaction (taken
    // only when there is one to add); answers how many it did not know.
    Result<std::size_t> register_recordings(std::span<const std::filesystem::path> paths);
    Result<void> move_recording(std::int64_t recording_id, std::optional<std::int64_t> folder_id);
    Result<void> set_recording_archived(std::int64_t recording_id, bool archived);
    Result<std::optional<RecordingPath>> recording_path(std::int64_t recording_id);
    // Deletes the row (the file stays) and returns the path it had.
    Result<std::string> remove_recording(std::int64_t recording_id);
    // Renames the file within its folder, keeping its extension, never replacing another file;
    // returns the new path.
    Result<std::filesystem::path> rename_recording(std::int64_t recording_id,
                                                   std::string_view name);
    Result<std::vector<RecordingFolder>> recording_folders();
    Result<std::int64_t> create_recording_folder(std::string_view name);
    Result<void> rename_recording_folder(std::int64_t folder_id, std::string_view name);
    // Moves the folder's recordings to no folder and deletes it, in one transaction.
    Result<void> delete_recording_folder(std::int64_t folder_id);

    // Recording tracklists and the fingerprint store ------------------------------------------
    Result<void> store_fingerprint(std::int64_t track_id,
                                   std::span<const lumbra_engine::fingerprint::Landmark> landmarks);
    // Present tracks under the music folder without a fingerprint of the current version,
    // oldest first.
    Result<WorkList> missing_fingerprints();
    Result<FingerprintIndex> fingerprint_index();
    // Replaces the recording's tracklist with `entries` and stamps it matched, in one transaction.
    Result<void> save_tracklist(std::int64_t recording_id,
                                const std::vector<lumbra_engine::fingerprint::Found>& entries);

  private:
    Library(std::filesystem::path path, sqlite3* db);

    // A statement from the connection's cache, to bind and step.
    Result<sql::Query> query(std::string_view sql);
    // A statement compiled for this use only, outside the cache.
    Result<sql::Query> query_uncached(std::string_view sql);
    // Begins a write transaction (IMMEDIATE); it rolls back unless committed.
    Result<sql::Transaction> begin_write();

    // The rows an edit can name by id. An edit of a row that does not exist fails with "no
    // {kind} {id}" ("no crate 12345") instead of changing nothing and passing for done.
    enum class Row { track, crate, folder, section, saved_set, recording, recording_folder };
    Result<void> require(Row row, std::int64_t id);
    // Every clip's track exists ("no track {id}" for the first that does not).
    Result<void> require_tracks(const std::vector<TimelineClip>& clips);
    // The entries of `list` below the stored music folder (all of them when none is stored).
    Result<WorkList> under_root(Result<WorkList> list);

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<sql::StatementCache> cache_;
    std::shared_ptr<SimilarityCache> similarity_cache_;  // built by the first similar_tracks

    // Reads every track, or the one track `only`.
    Result<std::vector<std::uint32_t>> visit_rows(
        std::optional<std::int64_t> only,
        const std::function<Result<void>(const TrackRowView&)>& each);
};

}  // namespace lumbra_library
