// Folder sync: the track rows brought in line with the audio files under the music folder.

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <tuple>
#include <unordered_set>

#include "lumbra_common/text.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/tags.hpp"
#include "lumbra_library/library.hpp"
#include "root_prefix.hpp"
#include "sqlite.hpp"
#include "sync_fingerprint.hpp"
#include "sync_walk.hpp"

namespace lumbra_library {
namespace {

std::string file_stem(const std::filesystem::path& path) {
    return lumbra_common::lossy_utf8(path.stem().native());
}

std::int64_t mtime_seconds(const struct stat& st) {
    return st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
}

void print_skip(const std::filesystem::path& path, const Error& error) {
    std::fprintf(stderr, "skip %s: %s\n", lumbra_common::path_text(path).c_str(),
                 error.full().c_str());
}

}  // namespace

std::optional<RootProblem> root_problem(const std::filesystem::path& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        // A folder on the way that cannot be searched hides the root rather than removing it.
        return errno == EACCES ? RootProblem::unreadable : RootProblem::absent;
    }
    if (!S_ISDIR(st.st_mode)) return RootProblem::not_folder;
    if (::access(root.c_str(), R_OK | X_OK) != 0) return RootProblem::unreadable;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return RootProblem::unreadable;
    ::closedir(dir);
    return std::nullopt;
}

std::string root_problem_text(RootProblem problem, const std::filesystem::path& root) {
    const std::string folder = "music folder " + lumbra_common::path_text(root);
    switch (problem) {
        case RootProblem::absent:
            return folder + " is not there";
        case RootProblem::not_folder:
            return folder + " is not a folder";
        case RootProblem::unreadable:
            return folder + " cannot be read";
    }
    return folder + " cannot be read";
}

Result<void> Library::apply_tags(std::int64_t track_id, const std::filesystem::path& file) {
    // An unreadable tag is no tag: the file keeps its name as title.
    auto read = lumbra_engine::tags::read_tags(file);
    const lumbra_engine::tags::Tags tags = read ? std::move(*read) : lumbra_engine::tags::Tags{};
    const std::string title = tags.title ? *tags.title : file_stem(file);
    std::optional<double> bpm;
    if (tags.bpm) bpm = static_cast<double>(*tags.bpm);
    auto q = query(
        "UPDATE tracks SET title = ?2, artist = ?3, genre = ?4, comment = ?5, tag_bpm = ?6, "
        "tag_key = ?7 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, track_id)
        .bind(2, title)
        .bind(3, tags.artist.value_or(""))
        .bind(4, tags.genre)
        .bind(5, tags.comment)
        .bind(6, bpm)
        .bind(7, tags.key)
        .run();
}

Result<FileOutcome> Library::sync_file(const std::filesystem::path& file, const struct stat& st) {
    // The catalogue stores paths as text; a name that is not UTF-8 would come back as a path
    // that opens nothing.
    if (!lumbra_common::is_valid_utf8(file.native())) {
        return std::unexpected(Error("file name is not valid UTF-8"));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t mtime = mtime_seconds(st);
    const std::string& path = file.native();  // valid UTF-8: its own text

    using Stored = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    std::optional<Stored> stored;  // id, size, mtime, missing
    {
        auto known = query("SELECT id, size, mtime, missing FROM tracks WHERE path = ?1");
        if (!known) return std::unexpected(known.error());
        known->bind(1, path);
        auto found = known->row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>();
        if (!found) return std::unexpected(found.error());
        stored = std::move(*found);
    }
    if (stored) {
        const auto [track_id, stored_size, stored_mtime, missing] = *stored;
        if (stored_size == static_cast<std::int64_t>(size) && stored_mtime == mtime) {
            // A present file costs no write at all; one that came back is restored.
            if (missing == 0) return FileOutcome{track_id, FileOutcome::Kind::unchanged};
            auto restore = query("UPDATE tracks SET missing = 0 WHERE id = ?1 AND missing = 1");
            if (!restore) return std::unexpected(restore.error());
            if (auto r = restore->bind(1, track_id).run(); !r) return std::unexpected(r.error());
            return FileOutcome{track_id, FileOutcome::Kind::unchanged};
        }
        auto fingerprint = content_fingerprint(file, size);
        if (!fingerprint) return std::unexpected(fingerprint.error());
        if (auto r = apply_tags(track_id, file); !r) return std::unexpected(r.error());
        auto update = query(
            "UPDATE tracks SET size = ?2, mtime = ?3, fingerprint = ?4, missing = 0 WHERE id = ?1");
        if (!update) return std::unexpected(update.error());
        if (auto r = update->bind(1, track_id)
                         .bind(2, static_cast<std::int64_t>(size))
                         .bind(3, mtime)
                         .bind(4, *fingerprint)
                         .run();
            !r) {
            return std::unexpected(r.error());
        }
        // The analysis runs redo the track; cues, tags, crates and the rest stay.
        auto forget = query("DELETE FROM analysis WHERE track_id = ?1");
        if (!forget) return std::unexpected(forget.error());
        if (auto r = forget->bind(1, track_id).run(); !r) return std::unexpected(r.error());
        return FileOutcome{track_id, FileOutcome::Kind::changed};
    }
    auto fingerprint = content_fingerprint(file, size);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    std::optional<std::pair<std::int64_t, std::string>> twin;
    {
        auto same = query("SELECT id, path FROM tracks WHERE fingerprint = ?1");
        if (!same) return std::unexpected(same.error());
        same->bind(1, *fingerprint);
        auto row = same->row<std::int64_t, std::string>();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            auto& [id, old_path] = **row;
            twin.emplace(id, std::move(old_path));
        }
    }
    struct stat old_st {};
    if (twin && ::stat(twin->second.c_str(), &old_st) != 0) {
        // Its old file is gone: the row moves here, keeping tags, fingerprint and analysis.
        auto move =
            query("UPDATE tracks SET path = ?2, size = ?3, mtime = ?4, missing = 0 WHERE id = ?1");
        if (!move) return std::unexpected(move.error());
        if (auto r = move->bind(1, twin->first)
                         .bind(2, path)
                         .bind(3, static_cast<std::int64_t>(size))
                         .bind(4, mtime)
                         .run();
            !r) {
            return std::unexpected(r.error());
        }
        return FileOutcome{twin->first, FileOutcome::Kind::moved};
    }

    auto insert = query(
        "INSERT INTO tracks (path, size, mtime, fingerprint, title, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return std::unexpected(insert.error());
    if (auto r = insert->bind(1, path)
                     .bind(2, static_cast<std::int64_t>(size))
                     .bind(3, mtime)
                     .bind(4, *fingerprint)
                     .bind(5, file_stem(file))
                     .bind(6, lumbra_common::now_unix())
                     .run();
        !r) {
        return std::unexpected(r.error());
    }
    const std::int64_t track_id = sqlite3_last_insert_rowid(db_);
    if (auto r = apply_tags(track_id, file); !r) return std::unexpected(r.error());
    return FileOutcome{track_id, FileOutcome::Kind::added};
}

Result<SyncCounts> Library::sync(const std::filesystem::path& root) {
    // An empty root would make the prefix "/" and mark the whole catalogue missing.
    const std::string root_text = normal_root(root);
    if (root_text.empty()) return std::unexpected(Error("no music folder given"));
    // Checked before the walk, which passes over what it cannot read: a drive that is not
    // mounted would otherwise look like a folder whose every file was deleted.
    if (auto problem = root_problem(root_text))
        return lumbra_common::fail(root_problem_text(*problem, root_text));

    auto transaction = begin_write();
    if (!transaction) return std::unexpected(transaction.error());

    SyncCounts counts;
    std::unordered_set<std::int64_t> met;
    std::optional<Error> lost;  // the transaction ended under a per-file failure
    walk_entries(root_text, [&](const std::filesystem::path& file, const struct stat& st) {
        if (lost || !lumbra_engine::is_audio(file)) return;
        auto outcome = sync_file(file, st);
        if (!outcome) {
            print_skip(file, outcome.error());
            // Some SQLite failures roll the whole transaction back; going on would commit every
            // later file on its own and leave half a sync behind.
            if (sqlite3_get_autocommit(db_)) lost = outcome.error();
            return;
        }
        met.insert(outcome->track_id);
        ++counts.scanned;
        switch (outcome->kind) {
            case FileOutcome::Kind::added:
                ++counts.added;
                break;
            case FileOutcome::Kind::changed:
                ++counts.changed;
                break;
            case FileOutcome::Kind::moved:
                ++counts.moved;
                break;
            case FileOutcome::Kind::unchanged:
                break;
        }
    });
    if (lost) return std::unexpected(lost->context("sync undone"));

    // Rows under the root, matched byte for byte: a range over the path index instead of LIKE,
    // which folds ASCII case and reads "_" and "%" as wildcards.
    const std::string prefix = root_prefix(root);
    std::string past_prefix = prefix;
    past_prefix.back() = static_cast<char>('/' + 1);
    std::vector<std::int64_t> unmet;
    {
        auto q = query("SELECT id FROM tracks WHERE missing = 0 AND path >= ?1 AND path < ?2");
        if (!q) return std::unexpected(q.error());
        q->bind(1, prefix).bind(2, past_prefix);
        for (;;) {
            auto row = q->row<std::int64_t>();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            const std::int64_t id = std::get<0>(**row);
            if (!met.contains(id)) unmet.push_back(id);
        }
    }
    for (std::int64_t id : unmet) {
        auto q = query("UPDATE tracks SET missing = 1 WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, id).run(); !r) return std::unexpected(r.error());
    }
    counts.missing = unmet.size();
    if (auto r = transaction->commit(); !r) return std::unexpected(r.error());
    return counts;
}

}  // namespace lumbra_library
