// Track records and the user's per-track edits.

#include <algorithm>
#include <charconv>

#include "lumbra_common/text.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"
#include "track_query.hpp"

namespace lumbra_library {
namespace {

constexpr char kListSeparator = '\x1f';
constexpr char kRankSeparator = '\x1e';

std::vector<std::string> split_list(std::string_view joined) {
    const auto pieces = lumbra_common::split(joined, kListSeparator);
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

std::vector<std::string> read_tags(const std::optional<std::string>& joined) {
    if (!joined) return {};
    auto tags = split_list(*joined);
    std::sort(tags.begin(), tags.end());  // byte order
    return tags;
}

std::vector<std::string> read_styles(const std::optional<std::string>& joined) {
    if (!joined) return {};
    std::vector<std::pair<std::int64_t, std::string>> ranked;
    for (auto& item : split_list(*joined)) {
        const std::size_t cut = item.find(kRankSeparator);
        std::int64_t rank = 0;
        std::from_chars(item.data(), item.data() + cut, rank);
        ranked.emplace_back(rank, item.substr(cut + 1));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> styles;
    styles.reserve(ranked.size());
    for (auto& [rank, style] : ranked) styles.push_back(std::move(style));
    return styles;
}

// Reads one column into a field; returns the error of the first column that fails.
#define LUMBRA_READ(field, expr)                             \
    do {                                                     \
        auto value_ = (expr);                                \
        if (!value_) return std::unexpected(value_.error()); \
        field = std::move(*value_);                          \
    } while (0)

Result<TrackInfo> read_track(const sql::Query& q) {
    TrackInfo t;
    std::optional<std::string> tags, styles;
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
    LUMBRA_READ(tags, q.opt_text(10));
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
    LUMBRA_READ(styles, q.opt_text(27));
    LUMBRA_READ(t.bright, q.opt_f64(28));
    LUMBRA_READ(t.arousal, q.opt_f64(29));
    t.tags = read_tags(tags);
    t.styles = read_styles(styles);
    t.missing = missing != 0;
    t.analyzed = analyzed != 0;
    t.played = played != 0;
    t.cleared = cleared != 0;
    return t;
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
    auto q = query(kTracksSql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, ANALYSIS_VERSION).bind(2, EMBED_MODEL).bind(3, EMBED_VERSION);
    std::vector<std::pair<std::int64_t, TrackInfo>> rows;  // (added_at, track)
    for (;;) {
        auto row = q->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto track = read_track(*q);
        if (!track) return std::unexpected(track.error());
        auto added_at = q->i64(30);
        if (!added_at) return std::unexpected(added_at.error());
        rows.emplace_back(*added_at, std::move(*track));
    }
    // Oldest first, ties by path in byte order (paths are unique).
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.path < b.second.path;
    });
    std::vector<TrackInfo> tracks;
    tracks.reserve(rows.size());
    for (auto& [added_at, track] : rows) tracks.push_back(std::move(track));
    return tracks;
}

Result<std::array<std::optional<double>, 4>> Library::cues(std::int64_t track_id) {
    auto q = query("SELECT slot, position FROM cues WHERE track_id = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, track_id);
    std::array<std::optional<double>, 4> cues;
    for (;;) {
        auto row = q->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto slot = q->i64(0);
        if (!slot) return std::unexpected(slot.error());
        auto position = q->f64(1);
        if (!position) return std::unexpected(position.error());
        if (*slot >= 1 && *slot <= 4) cues[static_cast<std::size_t>(*slot - 1)] = *position;
    }
    return cues;
}

Result<std::optional<TrackPath>> Library::track_path(std::int64_t track_id) {
    auto q = query(
        "SELECT t.path, a.duration FROM tracks t LEFT JOIN analysis a ON a.track_id = t.id "
        "WHERE t.id = ?1");
    if (q) q->bind(1, track_id);
    return single_row(std::move(q), [](sql::Query& row) -> Result<TrackPath> {
        auto path = row.text(0);
        if (!path) return std::unexpected(path.error());
        auto duration = row.opt_f64(1);
        if (!duration) return std::unexpected(duration.error());
        return TrackPath{std::move(*path), *duration};
    });
}

Result<std::optional<TrackTitle>> Library::track_title(std::int64_t track_id) {
    auto q = query("SELECT title, artist FROM tracks WHERE id = ?1");
    if (q) q->bind(1, track_id);
    return single_row(std::move(q), [](sql::Query& row) -> Result<TrackTitle> {
        auto title = row.text(0);
        if (!title) return std::unexpected(title.error());
        auto artist = row.text(1);
        if (!artist) return std::unexpected(artist.error());
        return TrackTitle{std::move(*title), std::move(*artist)};
    });
}

Result<OverviewWaveform> Library::waveform(std::int64_t track_id) {
    auto q = query("SELECT peaks, envelope FROM analysis WHERE track_id = ?1");
    if (q) q->bind(1, track_id);
    auto found = single_row(std::move(q), [](sql::Query& row) -> Result<OverviewWaveform> {
        auto peaks = row.blob(0);
        if (!peaks) return std::unexpected(peaks.error());
        auto envelope = row.opt_blob(1);
        if (!envelope) return std::unexpected(envelope.error());
        return OverviewWaveform{std::move(*peaks), std::move(*envelope)};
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
        auto peaks = row.blob(1);
        if (!peaks) return std::unexpected(peaks.error());
        auto envelope = row.blob(2);
        if (!envelope) return std::unexpected(envelope.error());
        return DetailWaveform{static_cast<std::uint32_t>(*per_second), std::move(*peaks),
                              std::move(*envelope)};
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
