// Saved sets: named copies of a timeline.

#include "clip_rows.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/catalogue_reads.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"

namespace lumbra_library {
namespace {

// Compiled once per call, outside the statement cache, and run once per clip; the key
// (set, position) lets one track stand in a set more than once.
Result<void> write_clips(sqlite3* db, std::int64_t set_id, const std::vector<TimelineClip>& clips) {
    auto insert =
        sql::compile(db,
                     "INSERT INTO saved_set_tracks (set_id, position, track_id, mix_bars) "
                     "VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(insert.error());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        sql::Query q(*insert);  // resets the statement when it ends, ready for the next clip
        // The vector index becomes the position, so clips are numbered from 0 without gaps in
        // timeline order.
        auto r = q.bind(1, set_id)
                     .bind(2, static_cast<std::int64_t>(i))
                     .bind(3, clips[i].track_id)
                     .bind(4, clips[i].mix_bars)
                     .run();
        // Rows inserted before the failure remain in the caller's open transaction, which the
        // caller then leaves uncommitted.
        if (!r) return r;
    }
    return {};
}

}  // namespace

// Reads the sets alone and leaves clips empty; Library::saved_sets fills them in. Sets with equal
// created_at are ordered by id, which keeps the list order stable.
Result<std::vector<SavedSet>> read_saved_sets(sqlite3* db) {
    auto q = sql::prepare(
        db, "SELECT id, name, crate_id, created_at FROM saved_sets ORDER BY created_at, id");
    if (!q) return std::unexpected(q.error());
    std::vector<SavedSet> sets;
    for (;;) {
        auto row = q->row<std::int64_t, std::string, std::optional<std::int64_t>, std::int64_t>();
        if (!row) return std::unexpected(row.error());
        // A row result has two layers: the outer one carries an error, the inner one is empty once
        // the rows have run out.
        if (!*row) return sets;
        auto& [id, name, crate_id, created_at] = **row;
        sets.push_back(SavedSet{id, std::move(name), crate_id, created_at, {}});
    }
}

// Runs one clip query per set on top of the list query. A set without clip rows still appears in
// the result.
Result<std::vector<SavedSet>> Library::saved_sets() {
    auto sets = read_saved_sets(db_);
    if (!sets) return sets;
    for (SavedSet& set : *sets) {
        auto q = query(
            "SELECT track_id, mix_bars FROM saved_set_tracks WHERE set_id = ?1 ORDER BY position");
        if (!q) return std::unexpected(q.error());
        q->bind(1, set.id);
        auto clips = read_clips(*q);
        if (!clips) return std::unexpected(clips.error());
        set.clips = std::move(*clips);
    }
    return sets;
}

// Checks the crate and the tracks inside the write transaction, so no other connection can delete
// them between check and insert. Any early return skips the commit, so a set is never stored
// without its clips.
Result<std::int64_t> Library::save_set(std::string_view name, std::optional<std::int64_t> crate_id,
                                       const std::vector<TimelineClip>& clips) {
    if (clips.empty()) return lumbra_common::fail("nothing on the timeline");
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    if (crate_id) {
        if (auto known = require(Row::crate, *crate_id); !known)
            return std::unexpected(known.error());
    }
    if (auto known = require_tracks(clips); !known) return std::unexpected(known.error());
    std::int64_t id = 0;
    {
        auto q = query("INSERT INTO saved_sets (name, crate_id, created_at) VALUES (?1, ?2, ?3)");
        if (!q) return std::unexpected(q.error());
        auto r = q->bind(1, name).bind(2, crate_id).bind(3, lumbra_common::now_unix()).run();
        if (!r) return std::unexpected(r.error());
        // The rowid belongs to this connection's latest insert, and write_clips needs it as the
        // set_id of its rows.
        id = sqlite3_last_insert_rowid(db_);
    }
    if (auto r = write_clips(db_, id, clips); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return id;
}

// Replaces the whole clip list. The old rows must go first, because the new ones are numbered from
// 0 again and would collide on the key (set_id, position). Unlike save_set, it accepts an empty
// list, which leaves the set in place without clips.
Result<void> Library::set_saved_set_clips(std::int64_t id, const std::vector<TimelineClip>& clips) {
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    if (auto known = require(Row::saved_set, id); !known) return known;
    if (auto known = require_tracks(clips); !known) return known;
    {
        auto q = query("DELETE FROM saved_set_tracks WHERE set_id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, id).run(); !r) return r;
    }
    if (auto r = write_clips(db_, id, clips); !r) return r;
    return tx->commit();
}

Result<void> Library::rename_saved_set(std::int64_t id, std::string_view name) {
    // An UPDATE that matches no row still succeeds in SQLite, so an unknown id has to be caught
    // here.
    if (auto known = require(Row::saved_set, id); !known) return known;
    auto q = query("UPDATE saved_sets SET name = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, id).bind(2, name).run();
}

Result<void> Library::delete_saved_set(std::int64_t id) {
    if (auto known = require(Row::saved_set, id); !known) return known;
    // The clip rows go through ON DELETE CASCADE on saved_set_tracks, which SQLite applies only
    // while foreign keys are enabled on the connection.
    auto q = query("DELETE FROM saved_sets WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, id).run();
}

}  // namespace lumbra_library
