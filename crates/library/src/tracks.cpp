// Track records and the user's per-track edits.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "lumbra_common/text.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"
#include "track_query.hpp"

namespace lumbra_library {
namespace {

// Refused inside a tag: tag lists have been joined with it.
constexpr char kListSeparator = '\x1f';

// Reads one column into a field; returns the error of the first column that fails.
#define LUMBRA_READ(field, expr)                             \
    do {                                                     \
        auto value_ = (expr);                                \
        if (!value_) return std::unexpected(value_.error()); \
        field = std::move(*value_);                          \
    } while (0)

// Into a record in place: a record is large, and each move of one costs.
Result<void> read_track(const sql::Query& q, TrackInfo& t) {
    std::int64_t missing = 0, analyzed = 0, played = 0, cleared = 0;
    std::optional<std::int64_t> rating;
    LUMBRA_READ(t.id, q.i64(0));
    LUMBRA_READ(t.path, q.text(1));
    LUMBRA_READ(t.size, q.i64(2));
    LUMBRA_READ(t.title, q.text(3));
    LUMBRA_READ(t.artist, q.text(4));
    LUMBRA_READ(t.genre, q.opt_text(5));
    LUMBRA_READ(t.comment, q.opt_text(6));
    LUMBRA_READ(t.tag_bpm, q.opt_f64(7));
    LUMBRA_READ(t.tag_key, q.opt_text(8));
    LUMBRA_READ(t.notes, q.opt_text(9));
    LUMBRA_READ(missing, q.i64(11));
    LUMBRA_READ(analyzed, q.i64(12));
    LUMBRA_READ(t.duration, q.opt_f64(13));
    LUMBRA_READ(t.bpm, q.opt_f64(14));
    LUMBRA_READ(t.bpm_confidence, q.opt_f64(15));
    LUMBRA_READ(t.key, q.opt_text(16));
    LUMBRA_READ(t.key_confidence, q.opt_f64(17));
    LUMBRA_READ(t.lufs, q.opt_f64(18));
    LUMBRA_READ(t.brightness, q.opt_f64(19));
    LUMBRA_READ(t.onset_rate, q.opt_f64(20));
    LUMBRA_READ(t.cutoff_hz, q.opt_f64(21));
    LUMBRA_READ(t.first_downbeat, q.opt_f64(22));
    LUMBRA_READ(t.flag, q.opt_text(23));
    LUMBRA_READ(played, q.i64(24));
    LUMBRA_READ(cleared, q.i64(25));
    if (!q.is_null(26)) {
        LUMBRA_READ(rating, q.ranged(26, 0, 255));
        t.rating = static_cast<std::uint8_t>(*rating);
    }
    t.missing = missing != 0;
    t.analyzed = analyzed != 0;
    t.played = played != 0;
    t.cleared = cleared != 0;
    return {};
}

// Steps through every row of `q`, handing each to `row` (which returns Result<void>).
template <class F>
Result<void> each_row(sql::Query& q, F&& row) {
    for (;;) {
        auto more = q.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto r = row(q); !r) return r;
    }
}

#undef LUMBRA_READ

// Runs a statement that returns at most one row and maps it; none when it returns none.
template <class F>
auto single_row(Result<sql::Query> q, F&& map)
    -> Result<std::optional<typename std::invoke_result_t<F, sql::Query&>::value_type>> {
    using T = typename std::invoke_result_t<F, sql::Query&>::value_type;
    if (!q) return std::unexpected(q.error());
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>();
    auto value = map(*q);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

// Track id -> index of its record. The ids are rowids, as many as the tracks unless most were
// removed: a table indexed by id is then several times cheaper to fill and search than a hash.
class RowIndex {
  public:
    explicit RowIndex(const std::vector<std::pair<std::int64_t, TrackInfo>>& rows) {
        std::int64_t highest = 0;
        bool positive = true;
        for (const auto& [added_at, t] : rows) {
            highest = std::max(highest, t.id);
            positive = positive && t.id > 0;
        }
        dense_ = positive && static_cast<std::uint64_t>(highest) <= 4 * rows.size() + 1024;
        if (dense_) {
            slots_.assign(static_cast<std::size_t>(highest) + 1, kNone);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                slots_[static_cast<std::size_t>(rows[i].second.id)] = i;
            }
        } else {
            for (std::size_t i = 0; i < rows.size(); ++i) sparse_.emplace(rows[i].second.id, i);
        }
    }
    std::optional<std::size_t> find(std::int64_t id) const {
        if (dense_) {
            if (id < 0 || static_cast<std::uint64_t>(id) >= slots_.size()) return std::nullopt;
            const std::size_t at = slots_[static_cast<std::size_t>(id)];
            if (at == kNone) return std::nullopt;
            return at;
        }
        const auto found = sparse_.find(id);
        if (found == sparse_.end()) return std::nullopt;
        return found->second;
    }

  private:
    static constexpr std::size_t kNone = SIZE_MAX;
    bool dense_ = false;
    std::vector<std::size_t> slots_;
    std::unordered_map<std::int64_t, std::size_t> sparse_;
};

}  // namespace

Result<std::vector<TrackInfo>> Library::tracks() {
    sql::ReadSnapshot snapshot(db_);
    if (auto r = snapshot.begin(); !r) return std::unexpected(r.error());
    auto q = query(kTracksSql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, ANALYSIS_VERSION);
    std::vector<std::pair<std::int64_t, TrackInfo>> rows;  // (added_at, track)
    auto read = each_row(*q, [&](sql::Query& row) -> Result<void> {
        auto& [added_at, track] = rows.emplace_back();
        if (auto r = read_track(row, track); !r) return r;
        auto at = row.columns<std::int64_t>(30);
        if (!at) return std::unexpected(at.error());
        added_at = std::get<0>(*at);
        return {};
    });
    if (!read) return std::unexpected(read.error());
    const RowIndex row_of(rows);
    // The index in rows of the track a row names; none for a track not read (no such row can
    // be there: the tables' keys refer to tracks).
    auto index_of = [&](const sql::Query& row) -> Result<std::optional<std::size_t>> {
        auto id = row.i64(0);
        if (!id) return std::unexpected(id.error());
        return row_of.find(*id);
    };

    auto tags = query(kTrackTagsSql);
    if (!tags) return std::unexpected(tags.error());
    read = each_row(*tags, [&](sql::Query& row) -> Result<void> {
        auto at = index_of(row);
        if (!at) return std::unexpected(at.error());
        auto tag = row.columns<std::string>(1);
        if (!tag) return std::unexpected(tag.error());
        if (*at) rows[**at].second.tags.push_back(std::move(std::get<0>(*tag)));
        return {};
    });
    if (!read) return std::unexpected(read.error());

    // (rank, style) by track, put in rank order below.
    std::vector<std::vector<std::pair<std::int64_t, std::string>>> ranked(rows.size());
    auto styles = query(kTrackStylesSql);
    if (!styles) return std::unexpected(styles.error());
    read = each_row(*styles, [&](sql::Query& row) -> Result<void> {
        auto at = index_of(row);
        if (!at) return std::unexpected(at.error());
        auto style = row.columns<std::int64_t, std::string>(1);
        if (!style) return std::unexpected(style.error());
        if (*at) ranked[**at].emplace_back(std::get<0>(*style), std::move(std::get<1>(*style)));
        return {};
    });
    if (!read) return std::unexpected(read.error());

    auto timbre = query(kTrackTimbreSql);
    if (!timbre) return std::unexpected(timbre.error());
    timbre->bind(1, EMBED_MODEL).bind(2, EMBED_VERSION);
    read = each_row(*timbre, [&](sql::Query& row) -> Result<void> {
        auto at = index_of(row);
        if (!at) return std::unexpected(at.error());
        auto values = row.columns<std::optional<double>, std::optional<double>>(1);
        if (!values) return std::unexpected(values.error());
        if (*at) std::tie(rows[**at].second.bright, rows[**at].second.arousal) = *values;
        return {};
    });
    if (!read) return std::unexpected(read.error());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& t = rows[i].second;
        std::sort(t.tags.begin(), t.tags.end());  // byte order
        auto& by_rank = ranked[i];
        std::stable_sort(by_rank.begin(), by_rank.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        t.styles.reserve(by_rank.size());
        for (auto& [rank, style] : by_rank) t.styles.push_back(std::move(style));
    }
    // Oldest first, ties by path in byte order (paths are unique). The order is found on indices
    // and each record moved once: sorting the records themselves moved each a dozen times.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = rows[a];
        const auto& y = rows[b];
        return x.first != y.first ? x.first < y.first : x.second.path < y.second.path;
    });
    std::vector<TrackInfo> tracks;
    tracks.reserve(rows.size());
    for (const std::size_t i : order) tracks.push_back(std::move(rows[i].second));
    return tracks;
}

Result<std::array<std::optional<double>, 4>> Library::cues(std::int64_t track_id) {
    auto q = query("SELECT slot, position FROM cues WHERE track_id = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, track_id);
    std::array<std::optional<double>, 4> cues;
    for (;;) {
        auto row = q->row<std::int64_t, double>();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const auto [slot, position] = **row;
        if (slot >= 1 && slot <= 4) cues[static_cast<std::size_t>(slot - 1)] = position;
    }
    return cues;
}

Result<std::optional<TrackPath>> Library::track_path(std::int64_t track_id) {
    auto q = query(
        "SELECT t.path, a.duration FROM tracks t LEFT JOIN analysis a ON a.track_id = t.id "
        "WHERE t.id = ?1");
    if (q) q->bind(1, track_id);
    return single_row(std::move(q), [](sql::Query& row) -> Result<TrackPath> {
        auto values = row.columns<std::string, std::optional<double>>();
        if (!values) return std::unexpected(values.error());
        auto& [path, duration] = *values;
        return TrackPath{std::move(path), duration};
    });
}

Result<std::optional<TrackTitle>> Library::track_title(std::int64_t track_id) {
    auto q = query("SELECT title, artist FROM tracks WHERE id = ?1");
    if (q) q->bind(1, track_id);
    return single_row(std::move(q), [](sql::Query& row) -> Result<TrackTitle> {
        auto values = row.columns<std::string, std::string>();
        if (!values) return std::unexpected(values.error());
        auto& [title, artist] = *values;
        return TrackTitle{std::move(title), std::move(artist)};
    });
}

Result<OverviewWaveform> Library::waveform(std::int64_t track_id) {
    auto q = query("SELECT peaks, envelope FROM analysis WHERE track_id = ?1");
    if (q) q->bind(1, track_id);
    auto found = single_row(std::move(q), [](sql::Query& row) -> Result<OverviewWaveform> {
        auto values =
            row.columns<std::vector<std::uint8_t>, std::optional<std::vector<std::uint8_t>>>();
        if (!values) return std::unexpected(values.error());
        auto& [peaks, envelope] = *values;
        return OverviewWaveform{std::move(peaks), std::move(envelope)};
    });
    if (!found) return std::unexpected(found.error());
    return found->value_or(OverviewWaveform{});
}

Result<std::optional<DetailWaveform>> Library::detail_waveform(std::int64_t track_id) {
    auto q = query("SELECT per_second, peaks, envelope FROM detail_waveforms WHERE track_id = ?1");
    if (q) q->bind(1, track_id);
    return single_row(std::move(q), [](sql::Query& row) -> Result<DetailWaveform> {
        auto per_second = row.ranged(0, 0, UINT32_MAX);
        if (!per_second) return std::unexpected(per_second.error());
        auto blobs = row.columns<std::vector<std::uint8_t>, std::vector<std::uint8_t>>(1);
        if (!blobs) return std::unexpected(blobs.error());
        auto& [peaks, envelope] = *blobs;
        return DetailWaveform{static_cast<std::uint32_t>(*per_second), std::move(peaks),
                              std::move(envelope)};
    });
}

Result<void> Library::set_cue(std::int64_t track_id, std::uint8_t slot,
                              std::optional<double> position) {
    if (slot < 1 || slot > 4) return lumbra_common::fail("cue slot must be 1–4");
    if (auto known = require(Row::track, track_id); !known) return known;
    if (position) {
        auto q = query(
            "INSERT INTO cues (track_id, slot, position) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(track_id, slot) DO UPDATE SET position = excluded.position");
        if (!q) return std::unexpected(q.error());
        return q->bind(1, track_id).bind(2, int{slot}).bind(3, *position).run();
    }
    auto q = query("DELETE FROM cues WHERE track_id = ?1 AND slot = ?2");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, track_id).bind(2, int{slot}).run();
}

Result<void> Library::set_tag(std::int64_t track_id, std::string_view tag, bool on) {
    const std::string normalised = lumbra_common::to_lower_full(lumbra_common::trim_unicode(tag));
    if (normalised.empty() || normalised.find(kListSeparator) != std::string::npos) {
        return lumbra_common::fail("bad tag " + normalised);
    }
    if (auto known = require(Row::track, track_id); !known) return known;
    auto q = query(on ? "INSERT OR IGNORE INTO track_tags (track_id, tag) VALUES (?1, ?2)"
                      : "DELETE FROM track_tags WHERE track_id = ?1 AND tag = ?2");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, track_id).bind(2, normalised).run();
}

Result<void> Library::set_flag(std::int64_t track_id, std::optional<std::string_view> flag) {
    if (auto known = require(Row::track, track_id); !known) return known;
    auto q = query(
        "UPDATE tracks SET flag = ?2, flagged_at = CASE WHEN ?2 IS NULL THEN NULL ELSE ?3 END "
        "WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, track_id).bind(3, lumbra_common::now_unix());
    if (flag) {
        q->bind(2, lumbra_common::trim_unicode(*flag));
    } else {
        q->bind_null(2);
    }
    return q->run();
}

Result<void> Library::set_rating(std::int64_t track_id, std::optional<std::uint8_t> rating) {
    if (auto known = require(Row::track, track_id); !known) return known;
    auto q = query("UPDATE tracks SET rating = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, track_id);
    if (rating && *rating >= 1 && *rating <= 5) {
        q->bind(2, int{*rating});
    } else {
        q->bind_null(2);
    }
    return q->run();
}

Result<void> Library::set_notes(std::int64_t track_id, std::string_view notes) {
    if (auto known = require(Row::track, track_id); !known) return known;
    const std::string trimmed = lumbra_common::trim_unicode(notes);
    auto q = query("UPDATE tracks SET notes = ?2 WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, track_id);
    if (trimmed.empty()) {
        q->bind_null(2);
    } else {
        q->bind(2, trimmed);
    }
    return q->run();
}

Result<void> Library::set_cleared(const std::vector<std::int64_t>& track_ids, bool cleared) {
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    for (const std::int64_t id : track_ids) {
        if (auto known = require(Row::track, id); !known) return known;
        auto q = query("UPDATE tracks SET cleared_at = CASE WHEN ?2 THEN ?3 END WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        auto r = q->bind(1, id).bind(2, cleared ? 1 : 0).bind(3, lumbra_common::now_unix()).run();
        if (!r) return r;
    }
    return tx->commit();
}

Result<void> Library::mark_played(std::int64_t track_id) {
    if (auto known = require(Row::track, track_id); !known) return known;
    auto q = query("UPDATE tracks SET played_at = ?2 WHERE id = ?1 AND played_at IS NULL");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, track_id).bind(2, lumbra_common::now_unix()).run();
}

Result<void> Library::store_detail_waveform(std::int64_t track_id, std::uint32_t per_second,
                                            const std::vector<std::uint8_t>& peaks,
                                            const std::vector<std::uint8_t>& envelope) {
    auto q = query(
        "INSERT OR REPLACE INTO detail_waveforms (track_id, per_second, peaks, envelope) "
        "VALUES (?1, ?2, ?3, ?4)");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, track_id)
        .bind(2, static_cast<std::int64_t>(per_second))
        .bind_blob(3, peaks)
        .bind_blob(4, envelope)
        .run();
}

}  // namespace lumbra_library
