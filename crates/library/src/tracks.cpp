// Track records and the user's per-track edits.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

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

// One row of kTracksSql as a view; the columns are checked as the typed reads check them.
Result<void> read_track(const sql::Query& q, TrackRowView& t) {
    std::int64_t missing = 0, analyzed = 0, played = 0, cleared = 0;
    std::optional<std::int64_t> rating;
    LUMBRA_READ(t.id, q.i64(0));
    LUMBRA_READ(t.path, q.text_view(1));
    LUMBRA_READ(t.size, q.i64(2));
    LUMBRA_READ(t.title, q.text_view(3));
    LUMBRA_READ(t.artist, q.text_view(4));
    LUMBRA_READ(t.genre, q.opt_text_view(5));
    LUMBRA_READ(t.comment, q.opt_text_view(6));
    LUMBRA_READ(t.tag_bpm, q.opt_f64(7));
    LUMBRA_READ(t.tag_key, q.opt_text_view(8));
    LUMBRA_READ(t.notes, q.opt_text_view(9));
    LUMBRA_READ(missing, q.i64(11));
    LUMBRA_READ(analyzed, q.i64(12));
    LUMBRA_READ(t.duration, q.opt_f64(13));
    LUMBRA_READ(t.bpm, q.opt_f64(14));
    LUMBRA_READ(t.bpm_confidence, q.opt_f64(15));
    LUMBRA_READ(t.key, q.opt_text_view(16));
    LUMBRA_READ(t.key_confidence, q.opt_f64(17));
    LUMBRA_READ(t.lufs, q.opt_f64(18));
    LUMBRA_READ(t.brightness, q.opt_f64(19));
    LUMBRA_READ(t.onset_rate, q.opt_f64(20));
    LUMBRA_READ(t.cutoff_hz, q.opt_f64(21));
    LUMBRA_READ(t.first_downbeat, q.opt_f64(22));
    LUMBRA_READ(t.flag, q.opt_text_view(23));
    LUMBRA_READ(played, q.i64(24));
    LUMBRA_READ(cleared, q.i64(25));
    t.rating.reset();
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

std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

TrackInfo record_of(const TrackRowView& v) {
    TrackInfo t;
    t.id = v.id;
    t.path = v.path;
    t.size = v.size;
    t.title = v.title;
    t.artist = v.artist;
    t.genre = owned(v.genre);
    t.comment = owned(v.comment);
    t.tag_bpm = v.tag_bpm;
    t.tag_key = owned(v.tag_key);
    t.notes = owned(v.notes);
    t.tags.assign(v.tags.begin(), v.tags.end());
    t.missing = v.missing;
    t.analyzed = v.analyzed;
    t.duration = v.duration;
    t.bpm = v.bpm;
    t.bpm_confidence = v.bpm_confidence;
    t.key = owned(v.key);
    t.key_confidence = v.key_confidence;
    t.lufs = v.lufs;
    t.brightness = v.brightness;
    t.onset_rate = v.onset_rate;
    t.cutoff_hz = v.cutoff_hz;
    t.first_downbeat = v.first_downbeat;
    t.flag = owned(v.flag);
    t.played = v.played;
    t.cleared = v.cleared;
    t.rating = v.rating;
    t.styles.assign(v.styles.begin(), v.styles.end());
    t.bright = v.bright;
    t.arousal = v.arousal;
    return t;
}

// The strings of one per-track table (tags, styles), stepped beside the tracks: both are read
// in track order, so each track's strings are the rows at the cursor. Gathering each table whole,
// sorting it and looking every track up in it cost more.
class ListCursor {
  public:
    // `q` returns (track_id, rank, text), or (track_id, text) without a rank, by track id.
    ListCursor(sql::Query q, bool ranked) : q_(std::move(q)), ranked_(ranked) {}
    Result<void> start() { return advance(); }
    // Track `id`'s strings, by rank with equal ranks in the table's order, or in byte order when
    // unranked; valid until the next call. Rows of ids not asked for are passed over.
    Result<std::span<const std::string_view>> of(std::int64_t id) {
        entries_.clear();
        arena_.clear();
        views_.clear();
        while (!done_ && id_ < id) {
            if (auto r = advance(); !r) return std::unexpected(r.error());
        }
        while (!done_ && id_ == id) {
            std::int64_t rank = 0;
            if (ranked_) {
                auto read = q_.i64(1);
                if (!read) return std::unexpected(read.error());
                rank = *read;
            }
            auto value = q_.text_view(ranked_ ? 2 : 1);
            if (!value) return std::unexpected(value.error());
            entries_.push_back({rank, arena_.size(), value->size()});
            arena_.append(*value);
            if (auto r = advance(); !r) return std::unexpected(r.error());
        }
        // Byte order is the query's already; sorting the few strings again keeps it whatever the
        // plan. Insertion keeps equal ranks in order without the buffer std::stable_sort takes.
        auto text = [&](const Entry& e) { return std::string_view(arena_).substr(e.at, e.size); };
        auto before = [&](const Entry& a, const Entry& b) {
            return ranked_ ? a.rank < b.rank : text(a) < text(b);
        };
        for (std::size_t i = 1; i < entries_.size(); ++i) {
            for (std::size_t k = i; k > 0 && before(entries_[k], entries_[k - 1]); --k) {
                std::swap(entries_[k], entries_[k - 1]);
            }
        }
        for (const auto& e : entries_) {
            views_.push_back(text(e));
        }
        return std::span<const std::string_view>(views_);
    }

  private:
    Result<void> advance() {
        auto more = q_.step();
        if (!more) return std::unexpected(more.error());
        done_ = !*more;
        if (done_) return {};
        auto id = q_.i64(0);
        if (!id) return std::unexpected(id.error());
        id_ = *id;
        return {};
    }

    struct Entry {
        std::int64_t rank;
        std::size_t at;
        std::size_t size;
    };
    sql::Query q_;
    bool ranked_;
    bool done_ = false;
    std::int64_t id_ = 0;  // the current row's track
    std::vector<Entry> entries_;
    std::string arena_;
    std::vector<std::string_view> views_;
};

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

}  // namespace

Result<std::vector<TrackInfo>> Library::tracks() {
    std::vector<TrackInfo> read;
    auto order = visit_tracks([&](const TrackRowView& track) -> Result<void> {
        read.push_back(record_of(track));
        return {};
    });
    if (!order) return std::unexpected(order.error());
    std::vector<TrackInfo> tracks;
    tracks.reserve(read.size());
    for (const std::uint32_t i : *order) tracks.push_back(std::move(read[i]));
    return tracks;
}

Result<std::vector<std::uint32_t>> Library::visit_tracks(
    const std::function<Result<void>(const TrackRowView&)>& each) {
    return visit_rows(std::nullopt, each);
}

Result<void> Library::visit_tracks(std::span<const std::int64_t> ids,
                                   const std::function<Result<void>(const TrackRowView&)>& each) {
    sql::ReadSnapshot snapshot(db_);
    if (auto r = snapshot.begin(); !r) return std::unexpected(r.error());
    for (const std::int64_t id : ids) {
        if (auto r = visit_rows(id, each); !r) return std::unexpected(r.error());
    }
    return {};
}

// The lists are stepped beside the tracks, all in track order, so that each track's row can be
// handed on whole as it is stepped. The orders are the tables' own (rowid, primary keys and the
// timbre index): SQLite sorts nothing.
Result<std::vector<std::uint32_t>> Library::visit_rows(
    std::optional<std::int64_t> only,
    const std::function<Result<void>(const TrackRowView&)>& each) {
    sql::ReadSnapshot snapshot(db_);
    if (auto r = snapshot.begin(); !r) return std::unexpected(r.error());
    static const std::string all_tracks = std::string(kTracksSql) + " ORDER BY t.id";
    static const std::string all_tags = std::string(kTrackTagsSql) + " ORDER BY track_id, tag";
    static const std::string all_styles = std::string(kTrackStylesSql) + " ORDER BY track_id";
    static const std::string all_timbre = std::string(kTrackTimbreSql) + " ORDER BY track_id";
    // One track's rows, found by its id: ?3 below, ?2 in the main query.
    static const std::string one_track = std::string(kTracksSql) + " WHERE t.id = ?2";
    static const std::string one_tags =
        std::string(kTrackTagsSql) + " WHERE track_id = ?3 ORDER BY tag";
    static const std::string one_styles = std::string(kTrackStylesSql) + " WHERE track_id = ?3";
    static const std::string one_timbre = std::string(kTrackTimbreSql) + " AND track_id = ?3";
    auto find = [&](Result<sql::Query> q) {
        if (q && only) q->bind(3, *only);
        return q;
    };

    auto tag_rows = find(only ? query(one_tags) : query(all_tags));
    if (!tag_rows) return std::unexpected(tag_rows.error());
    ListCursor tags(std::move(*tag_rows), false);  // byte order
    if (auto r = tags.start(); !r) return std::unexpected(r.error());

    auto style_rows = find(only ? query(one_styles) : query(all_styles));
    if (!style_rows) return std::unexpected(style_rows.error());
    ListCursor styles(std::move(*style_rows), true);
    if (auto r = styles.start(); !r) return std::unexpected(r.error());

    auto timbre_rows = find(only ? query(one_timbre) : query(all_timbre));
    if (!timbre_rows) return std::unexpected(timbre_rows.error());
    timbre_rows->bind(1, EMBED_MODEL).bind(2, EMBED_VERSION);
    bool timbre_done = false;
    std::int64_t timbre_id = 0;
    auto next_timbre = [&]() -> Result<void> {
        auto more = timbre_rows->step();
        if (!more) return std::unexpected(more.error());
        timbre_done = !*more;
        if (timbre_done) return {};
        auto id = timbre_rows->i64(0);
        if (!id) return std::unexpected(id.error());
        timbre_id = *id;
        return {};
    };
    if (auto r = next_timbre(); !r) return std::unexpected(r.error());

    // What the list is ordered by, for each track handed on; the paths in one arena.
    struct Place {
        std::int64_t added_at;
        std::size_t path_at;
        std::size_t path_size;
    };
    std::vector<Place> places;
    std::string paths;
    auto q = only ? query(one_track) : query(all_tracks);
    if (!q) return std::unexpected(q.error());
    q->bind(1, ANALYSIS_VERSION);
    if (only) q->bind(2, *only);
    TrackRowView track;
    auto read = each_row(*q, [&](sql::Query& row) -> Result<void> {
        if (auto r = read_track(row, track); !r) return r;
        auto at = row.columns<std::int64_t>(30);
        if (!at) return std::unexpected(at.error());
        auto track_tags = tags.of(track.id);
        if (!track_tags) return std::unexpected(track_tags.error());
        track.tags = *track_tags;
        auto track_styles = styles.of(track.id);
        if (!track_styles) return std::unexpected(track_styles.error());
        track.styles = *track_styles;
        // The last of a track's embeddings, as reading them in the table's order kept it.
        track.bright.reset();
        track.arousal.reset();
        while (!timbre_done && timbre_id <= track.id) {
            if (timbre_id == track.id) {
                auto values = timbre_rows->columns<std::optional<double>, std::optional<double>>(1);
                if (!values) return std::unexpected(values.error());
                track.bright = std::get<0>(*values);
                track.arousal = std::get<1>(*values);
            }
            if (auto r = next_timbre(); !r) return r;
        }
        places.push_back({std::get<0>(*at), paths.size(), track.path.size()});
        paths.append(track.path);
        return each(track);
    });
    if (!read) return std::unexpected(read.error());

    // Oldest first, ties by path in byte order (paths are unique).
    const std::string_view all_paths(paths);
    std::vector<std::uint32_t> order(places.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto& x = places[a];
        const auto& y = places[b];
        if (x.added_at != y.added_at) return x.added_at < y.added_at;
        return all_paths.substr(x.path_at, x.path_size) < all_paths.substr(y.path_at, y.path_size);
    });
    return order;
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
