// Recorded sets and the folders that sort them.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "lumbra_common/text.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library/tracklists.hpp"
#include "sqlite.hpp"

namespace lumbra_library {
namespace {

constexpr const char* kNoRow = "query returned no rows";

constexpr const char* kRecordingsSql =
    "SELECT id, path, duration, recorded_at, matched_at, folder_id, archived FROM recordings "
    "ORDER BY recorded_at DESC, id DESC";

constexpr const char* kTracklistSql =
    "SELECT track_id, heard_from, leads_from, heard_until, rate, track_at, votes FROM "
    "recording_tracks WHERE recording_id = ?1 ORDER BY position";

constexpr const char* kAddRecordingSql =
    "INSERT INTO recordings (path, duration, recorded_at) VALUES (?1, ?2, ?3)\n"
    "    ON CONFLICT(path) DO UPDATE SET duration = coalesce(excluded.duration, duration)";

bool file_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The file's modification time in whole Unix seconds; now when it cannot be read or lies
// before 1970.
std::int64_t recorded_time(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return lumbra_common::now_unix();
    return st.st_mtim.tv_sec;
}

// The file name without its extension; the whole path text when there is no file name.
std::string recording_name(const std::string& path_text) {
    const std::filesystem::path path(path_text);
    const auto file_name = path.filename();
    if (file_name.empty() || file_name == "." || file_name == "..") return path_text;
    return lumbra_common::path_text(path.stem());
}

Result<TracklistRow> read_tracklist_row(const sql::Query& q) {
    auto track = q.columns<std::optional<std::int64_t>, double, std::optional<double>, double,
                           std::optional<double>, std::optional<double>>();
    if (!track) return std::unexpected(track.error());
    TracklistRow row;  // the first six columns are RecordingTrack's fields in order
    row.track = std::make_from_tuple<RecordingTrack>(std::move(*track));
    if (!q.is_null(6)) {
        auto votes = q.ranged(6, 0, UINT32_MAX);
        if (!votes) return std::unexpected(votes.error());
        row.votes = static_cast<std::uint32_t>(*votes);
    }
    return row;
}

Result<Recording> read_recording(const sql::Query& q) {
    auto row = q.columns<std::int64_t, std::string, std::optional<double>, std::int64_t,
                         std::optional<std::int64_t>, std::optional<std::int64_t>, bool>();
    if (!row) return std::unexpected(row.error());
    auto& [id, path, duration, recorded_at, matched_at, folder_id, archived] = *row;
    Recording r;
    r.id = id;
    r.name = recording_name(path);
    r.path = std::move(path);
    r.duration = duration;
    r.recorded_at = recorded_at;
    r.matched_at = matched_at;
    r.folder_id = folder_id;
    r.archived = archived;
    return r;
}

// Renames `from` to `to` unless something exists at `to`, without the window between a test
// and the rename in which a file appearing at `to` would be replaced. Where the file system
// cannot rename without replacing, a hard link and an unlink do the same.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int error = errno;
    if (error == EEXIST)
        return lumbra_common::fail(lumbra_common::path_text(to) + " already exists");
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
        return lumbra_common::fail(lumbra_common::os_error(error));
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int link_error = errno;
        if (link_error == EEXIST)
            return lumbra_common::fail(lumbra_common::path_text(to) + " already exists");
        return lumbra_common::fail(lumbra_common::os_error(link_error));
    }
    if (::unlink(from.c_str()) != 0) {
        const int unlink_error = errno;
        ::unlink(to.c_str());
        return lumbra_common::fail(lumbra_common::os_error(unlink_error));
    }
    return {};
}

Result<std::string> path_of(sql::Query& q) {
    auto row = q.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return lumbra_common::fail(kNoRow);
    return q.text(0);
}

}  // namespace

Result<std::vector<Recording>> Library::recordings() {
    std::vector<Recording> list;
    {
        auto q = query(kRecordingsSql);
        if (!q) return std::unexpected(q.error());
        for (;;) {
            auto row = q->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto recording = read_recording(*q);
            if (!recording) return std::unexpected(recording.error());
            // A take deleted outside the program is not shown; its row stays.
            if (file_exists(recording->path)) list.push_back(std::move(*recording));
        }
    }
    for (Recording& recording : list) {
        auto q = query(kTracklistSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, recording.id);
        std::vector<TracklistRow> rows;
        for (;;) {
            auto row = q->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto stored = read_tracklist_row(*q);
            if (!stored) return std::unexpected(stored.error());
            rows.push_back(std::move(*stored));
        }
        recording.tracks = recordings::tidied(rows);
    }
    return list;
}

Result<std::optional<std::int64_t>> Library::recording_id(const std::filesystem::path& path) {
    auto q = query("SELECT id FROM recordings WHERE path = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, lumbra_common::path_text(path));
    auto row = q->row<std::int64_t>();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(std::get<0>(**row));
}

Result<std::int64_t> Library::add_recording(const std::filesystem::path& path,
                                            std::optional<double> duration) {
    {
        auto q = query(kAddRecordingSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, lumbra_common::path_text(path));
        // Not a number would be stored as NULL anyway; an infinity is no duration either.
        if (duration && std::isfinite(*duration)) {
            q->bind(2, *duration);
        } else {
            q->bind_null(2);
        }
        if (auto r = q->bind(3, recorded_time(path)).run(); !r) return std::unexpected(r.error());
    }
    auto id = recording_id(path);
    if (!id) return std::unexpected(id.error());
    if (!*id) return lumbra_common::fail(kNoRow);
    return **id;
}

Result<std::size_t> Library::register_recordings(std::span<const std::filesystem::path> paths) {
    std::vector<const std::filesystem::path*> unknown;
    for (const auto& path : paths) {
        auto known = recording_id(path);
        if (!known) return std::unexpected(known.error());
        if (!*known) unknown.push_back(&path);
    }
    if (unknown.empty()) return 0;
    // A folder of takes seen for the first time is one commit, not one per take.
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    for (const auto* path : unknown) {
        auto q = query(kAddRecordingSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, lumbra_common::path_text(*path)).bind_null(2);
        if (auto r = q->bind(3, recorded_time(*path)).run(); !r) return std::unexpected(r.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return unknown.size();
}

Result<void> Library::move_recording(std::int64_t recording_id,
                                     std::optional<std::int64_t> folder_id) {
    if (auto known = require(Row::recording, recording_id); !known) return known;
    if (folder_id) {
        if (auto known = require(Row::recording_folder, *folder_id); !known) return known;
    }
    auto q = query("UPDATE recordings SET folder_id = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, recording_id).bind(2, folder_id).run();
}

Result<void> Library::set_recording_archived(std::int64_t recording_id, bool archived) {
    if (auto known = require(Row::recording, recording_id); !known) return known;
    auto q = query("UPDATE recordings SET archived = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, recording_id).bind(2, archived ? 1 : 0).run();
}

Result<std::optional<RecordingPath>> Library::recording_path(std::int64_t recording_id) {
    auto q = query("SELECT path, duration FROM recordings WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, recording_id);
    auto row = q->row<std::string, std::optional<double>>();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<RecordingPath>();
    auto& [path, duration] = **row;
    return std::optional<RecordingPath>(RecordingPath{std::move(path), duration});
}

Result<std::string> Library::remove_recording(std::int64_t recording_id) {
    std::string path;
    {
        auto q = query("SELECT path FROM recordings WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        q->bind(1, recording_id);
        auto found = path_of(*q);
        if (!found) return std::unexpected(found.error());
        path = std::move(*found);
    }
    auto q = query("DELETE FROM recordings WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    if (auto r = q->bind(1, recording_id).run(); !r) return std::unexpected(r.error());
    return path;
}

Result<std::filesystem::path> Library::rename_recording(std::int64_t recording_id,
                                                        std::string_view name) {
    // A NUL would cut the path short in the rename and name another file.
    const std::string trimmed = lumbra_common::trim_unicode(name);
    if (trimmed.empty() ||
        trimmed.find_first_of(std::string_view("/:\0", 3)) != std::string::npos ||
        trimmed.front() == '.') {
        return lumbra_common::fail("not a usable file name");
    }
    if (auto known = require(Row::recording, recording_id); !known)
        return std::unexpected(known.error());
    std::filesystem::path current;
    {
        auto q = query("SELECT path FROM recordings WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        q->bind(1, recording_id);
        auto found = path_of(*q);
        if (!found) return std::unexpected(found.error());
        current = std::move(*found);
    }
    std::string extension = lumbra_common::path_text(current.extension());
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    if (extension.empty()) extension = "wav";
    std::filesystem::path target = current;
    target.replace_filename(trimmed + "." + extension);
    if (target == current) return current;
    // The rename itself refuses an existing target; this test only words the common case
    // before anything is attempted.
    if (file_exists(target))
        return lumbra_common::fail(lumbra_common::path_text(target) + " already exists");
    if (auto r = rename_no_replace(current, target); !r) return std::unexpected(r.error());

    auto updated = [&]() -> Result<void> {
        auto q = query("UPDATE recordings SET path = ?2 WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        return q->bind(1, recording_id).bind(2, lumbra_common::path_text(target)).run();
    }();
    if (!updated) {
        (void)rename_no_replace(target, current);  // best effort: the row names the old file
        return std::unexpected(updated.error());
    }
    return target;
}

Result<std::vector<RecordingFolder>> Library::recording_folders() {
    auto q = query("SELECT id, name FROM recording_folders ORDER BY name COLLATE NOCASE");
    if (!q) return std::unexpected(q.error());
    std::vector<RecordingFolder> folders;
    for (;;) {
        auto row = q->row<std::int64_t, std::string>();
        if (!row) return std::unexpected(row.error());
        if (!*row) return folders;
        auto& [id, name] = **row;
        folders.push_back(RecordingFolder{id, std::move(name)});
    }
}

Result<std::int64_t> Library::create_recording_folder(std::string_view name) {
    auto q = query("INSERT INTO recording_folders (name) VALUES (?1)");
    if (!q) return std::unexpected(q.error());
    if (auto r = q->bind(1, name).run(); !r) return std::unexpected(r.error());
    return sqlite3_last_insert_rowid(db_);
}

Result<void> Library::rename_recording_folder(std::int64_t folder_id, std::string_view name) {
    if (auto known = require(Row::recording_folder, folder_id); !known) return known;
    auto q = query("UPDATE recording_folders SET name = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, folder_id).bind(2, name).run();
}

Result<void> Library::delete_recording_folder(std::int64_t folder_id) {
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    if (auto known = require(Row::recording_folder, folder_id); !known) return known;
    {
        auto q = query("UPDATE recordings SET folder_id = NULL WHERE folder_id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, folder_id).run(); !r) return r;
    }
    {
        auto q = query("DELETE FROM recording_folders WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, folder_id).run(); !r) return r;
    }
    return tx->commit();
}

}  // namespace lumbra_library
