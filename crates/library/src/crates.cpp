// Crates, their sections and timelines, and crate folders.

#include <algorithm>

#include "clip_rows.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/catalogue_reads.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"

namespace lumbra_library {
namespace {

using lumbra_common::trim_unicode;

// The next place at the end of a crate's order.
constexpr const char* kNextPositionSql =
    "SELECT COALESCE(MAX(position) + 1, 0) FROM crate_tracks WHERE crate_id = ?1";

Result<std::int64_t> next_position(Result<sql::Query> q, std::int64_t crate_id) {
    if (!q) return std::unexpected(q.error());
    q->bind(1, crate_id);
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    return q->i64(0);
}

}  // namespace

Result<std::vector<Crate>> read_crates(sqlite3* db) {
    auto q = sql::prepare(db,
                          "SELECT id, name, source_path, folder_id, archived FROM crates "
                          "ORDER BY created_at, id");
    if (!q) return std::unexpected(q.error());
    std::vector<Crate> crates;
    for (;;) {
        auto row = q->row<std::int64_t, std::string, std::optional<std::string>,
                          std::optional<std::int64_t>, bool>();
        if (!row) return std::unexpected(row.error());
        if (!*row) return crates;
        auto& [id, name, source_path, folder_id, archived] = **row;
        Crate& crate = crates.emplace_back();
        crate.id = id;
        crate.name = std::move(name);
        crate.source_path = std::move(source_path);
        crate.folder_id = folder_id;
        crate.archived = archived;
    }
}

Result<std::vector<Section>> read_sections(sqlite3* db, std::int64_t crate_id) {
    auto q = sql::prepare(
        db, "SELECT id, name FROM crate_sections WHERE crate_id = ?1 ORDER BY position");
    if (!q) return std::unexpected(q.error());
    q->bind(1, crate_id);
    std::vector<Section> sections;
    for (;;) {
        auto row = q->row<std::int64_t, std::string>();
        if (!row) return std::unexpected(row.error());
        if (!*row) return sections;
        auto& [id, name] = **row;
        sections.push_back(Section{id, std::move(name), {}});
    }
}

Result<std::vector<Folder>> read_folders(sqlite3* db) {
    auto q =
        sql::prepare(db, "SELECT id, name FROM crate_folders ORDER BY name COLLATE NOCASE, id");
    if (!q) return std::unexpected(q.error());
    std::vector<Folder> folders;
    for (;;) {
        auto row = q->row<std::int64_t, std::string>();
        if (!row) return std::unexpected(row.error());
        if (!*row) return folders;
        auto& [id, name] = **row;
        folders.push_back(Folder{id, std::move(name)});
    }
}

Result<std::vector<Crate>> Library::crates() {
    auto crates = read_crates(db_);
    if (!crates) return crates;
    for (Crate& crate : *crates) {
        auto sections = read_sections(db_, crate.id);
        if (!sections) return std::unexpected(sections.error());
        crate.sections = std::move(*sections);
        {
            auto q = query(
                "SELECT track_id, section_id FROM crate_tracks WHERE crate_id = ?1 "
                "ORDER BY position");
            if (!q) return std::unexpected(q.error());
            q->bind(1, crate.id);
            for (;;) {
                auto row = q->row<std::int64_t, std::optional<std::int64_t>>();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                const auto [track_id, section_id] = **row;
                // A section of another crate counts as none.
                auto section = std::find_if(
                    crate.sections.begin(), crate.sections.end(),
                    [&](const Section& s) { return section_id && s.id == *section_id; });
                if (section != crate.sections.end()) {
                    section->track_ids.push_back(track_id);
                } else {
                    crate.loose.push_back(track_id);
                }
            }
        }
        {
            auto q = query(
                "SELECT track_id, mix_bars FROM crate_tracks WHERE crate_id = ?1 "
                "AND timeline_pos IS NOT NULL ORDER BY timeline_pos");
            if (!q) return std::unexpected(q.error());
            q->bind(1, crate.id);
            auto clips = read_clips(*q);
            if (!clips) return std::unexpected(clips.error());
            crate.timeline = std::move(*clips);
        }
    }
    return crates;
}

Result<std::vector<Folder>> Library::folders() {
    return read_folders(db_);
}

Result<std::int64_t> Library::create_crate(std::string_view name) {
    auto q = query("INSERT INTO crates (name, created_at) VALUES (?1, ?2)");
    if (!q) return std::unexpected(q.error());
    if (auto r = q->bind(1, trim_unicode(name)).bind(2, lumbra_common::now_unix()).run(); !r) {
        return std::unexpected(r.error());
    }
    return sqlite3_last_insert_rowid(db_);
}

Result<void> Library::rename_crate(std::int64_t id, std::string_view name) {
    if (auto known = require(Row::crate, id); !known) return known;
    auto q = query("UPDATE crates SET name = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, id).bind(2, trim_unicode(name)).run();
}

Result<void> Library::delete_crate(std::int64_t id) {
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    if (auto known = require(Row::crate, id); !known) return known;
    {
        auto q = query(
            "INSERT OR IGNORE INTO ignored_set_folders (source_path) "
            "SELECT source_path FROM crates WHERE id = ?1 AND source_path IS NOT NULL");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, id).run(); !r) return r;
    }
    {
        auto q = query("DELETE FROM crates WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, id).run(); !r) return r;
    }
    return tx->commit();
}

Result<void> Library::move_crate(std::int64_t id, std::optional<std::int64_t> folder_id) {
    if (auto known = require(Row::crate, id); !known) return known;
    if (folder_id) {
        if (auto known = require(Row::folder, *folder_id); !known) return known;
    }
    auto q = query("UPDATE crates SET folder_id = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, id).bind(2, folder_id).run();
}

Result<void> Library::set_crate_archived(std::int64_t id, bool archived) {
    if (auto known = require(Row::crate, id); !known) return known;
    auto q = query("UPDATE crates SET archived = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, id).bind(2, archived ? 1 : 0).run();
}

Result<std::int64_t> Library::create_folder(std::string_view name) {
    auto q = query("INSERT INTO crate_folders (name, created_at) VALUES (?1, ?2)");
    if (!q) return std::unexpected(q.error());
    if (auto r = q->bind(1, trim_unicode(name)).bind(2, lumbra_common::now_unix()).run(); !r) {
        return std::unexpected(r.error());
    }
    return sqlite3_last_insert_rowid(db_);
}

Result<void> Library::rename_folder(std::int64_t id, std::string_view name) {
    if (auto known = require(Row::folder, id); !known) return known;
    auto q = query("UPDATE crate_folders SET name = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, id).bind(2, trim_unicode(name)).run();
}

Result<void> Library::delete_folder(std::int64_t id) {
    if (auto known = require(Row::folder, id); !known) return known;
    auto q = query("DELETE FROM crate_folders WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, id).run();
}

Result<void> Library::set_membership(std::int64_t track_id, std::int64_t crate_id,
                                     std::optional<std::int64_t> section_id, bool member) {
    if (auto known = require(Row::track, track_id); !known) return known;
    if (auto known = require(Row::crate, crate_id); !known) return known;
    if (member && section_id) {
        // A section of another crate is no section of this one.
        auto q = query("SELECT 1 FROM crate_sections WHERE id = ?1 AND crate_id = ?2");
        if (!q) return std::unexpected(q.error());
        auto found = q->bind(1, *section_id).bind(2, crate_id).step();
        if (!found) return std::unexpected(found.error());
        if (!*found) {
            return lumbra_common::fail("no section " + std::to_string(*section_id) + " in crate " +
                                       std::to_string(crate_id));
        }
    }
    if (!member) {
        auto q = query("DELETE FROM crate_tracks WHERE crate_id = ?1 AND track_id = ?2");
        if (!q) return std::unexpected(q.error());
        return q->bind(1, crate_id).bind(2, track_id).run();
    }
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    auto position = next_position(query(kNextPositionSql), crate_id);
    if (!position) return std::unexpected(position.error());
    {
        auto q = query(
            "INSERT INTO crate_tracks (crate_id, section_id, track_id, position, added_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5)\n"
            "ON CONFLICT(crate_id, track_id) DO UPDATE SET section_id = excluded.section_id");
        if (!q) return std::unexpected(q.error());
        auto r = q->bind(1, crate_id)
                     .bind(2, section_id)
                     .bind(3, track_id)
                     .bind(4, *position)
                     .bind(5, lumbra_common::now_unix())
                     .run();
        if (!r) return r;
    }
    return tx->commit();
}

Result<void> Library::set_timeline(std::int64_t crate_id, const std::vector<TimelineClip>& clips) {
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    if (auto known = require(Row::crate, crate_id); !known) return known;
    if (auto known = require_tracks(clips); !known) return known;
    {
        auto q = query(
            "UPDATE crate_tracks SET timeline_pos = NULL, mix_bars = NULL WHERE crate_id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, crate_id).run(); !r) return r;
    }
    auto position = next_position(query(kNextPositionSql), crate_id);
    if (!position) return std::unexpected(position.error());
    std::int64_t p = *position;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const TimelineClip& clip = clips[i];
        {
            auto q = query(
                "INSERT OR IGNORE INTO crate_tracks (crate_id, track_id, position, added_at) "
                "VALUES (?1, ?2, ?3, ?4)");
            if (!q) return std::unexpected(q.error());
            auto r = q->bind(1, crate_id)
                         .bind(2, clip.track_id)
                         .bind(3, p)
                         .bind(4, lumbra_common::now_unix())
                         .run();
            if (!r) return r;
            p += q->changes();
        }
        {
            auto q = query(
                "UPDATE crate_tracks SET timeline_pos = ?3, mix_bars = ?4 "
                "WHERE crate_id = ?1 AND track_id = ?2");
            if (!q) return std::unexpected(q.error());
            auto r = q->bind(1, crate_id)
                         .bind(2, clip.track_id)
                         .bind(3, static_cast<std::int64_t>(i))
                         .bind(4, clip.mix_bars)
                         .run();
            if (!r) return r;
        }
    }
    return tx->commit();
}

}  // namespace lumbra_library
