// Analysis rows: storing what the engine measured, and the work lists of tracks still to do.
//
// SQLite stores a bound NaN as NULL. A value from the engine that is not finite would then
// either break a NOT NULL column (the store fails, and the track is decoded again at every
// refresh) or leave a column NULL that puts the track back on a work list (the same loop). So
// every value is made finite before it is bound: 0 in those columns, NULL only in the nullable
// columns that no work list looks at.

#include <cmath>
#include <cstdio>
#include <string>

#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"
#include "work_list.hpp"

namespace lumbra_library {
namespace {

constexpr const char* kStoreAnalysisSql =
    "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
    "key_confidence, key_clarity, grid_stability, first_downbeat, lufs, peaks, analyzed_at, "
    "envelope, brightness, onset_rate, cutoff_hz)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)\n"
    "    ON CONFLICT(track_id) DO UPDATE SET version = excluded.version, "
    "duration = excluded.duration, bpm = excluded.bpm, bpm_confidence = excluded.bpm_confidence, "
    "key = excluded.key, key_confidence = excluded.key_confidence, "
    "key_clarity = excluded.key_clarity, grid_stability = excluded.grid_stability, "
    "first_downbeat = excluded.first_downbeat, lufs = excluded.lufs, peaks = excluded.peaks, "
    "analyzed_at = excluded.analyzed_at, envelope = excluded.envelope, "
    "brightness = excluded.brightness, onset_rate = excluded.onset_rate, "
    "cutoff_hz = excluded.cutoff_hz";

constexpr const char* kPendingAnalysisSql =
    "SELECT t.id, t.path FROM tracks t LEFT JOIN analysis a ON a.track_id = t.id AND "
    "a.version = ?1\n"
    "    WHERE a.track_id IS NULL AND t.missing = 0 ORDER BY t.added_at, t.path";

constexpr const char* kMissingExtrasSql =
    "SELECT t.id, t.path FROM analysis a JOIN tracks t ON t.id = a.track_id\n"
    "    WHERE (a.envelope IS NULL OR a.brightness IS NULL OR a.cutoff_hz IS NULL) AND "
    "a.version = ?1 AND t.missing = 0\n"
    "    ORDER BY t.added_at, t.path";

constexpr const char* kStoreExtrasSql =
    "UPDATE analysis SET envelope = ?2, brightness = ?3, onset_rate = ?4, cutoff_hz = ?5 "
    "WHERE track_id = ?1";

// An f32 widened exactly; 0 when it is not finite.
double finite_or_zero(float value) {
    return std::isfinite(value) ? double{value} : 0.0;
}

// An f32 widened exactly; none when it is absent or not finite.
std::optional<double> finite_or_null(std::optional<float> value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return double{*value};
}

std::optional<double> finite_or_null(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// "long file (67 min): tempo/key from the middle": minutes computed in single precision, printed
// without decimals (an exact half goes to the even neighbour).
std::string long_file_flag(float duration) {
    const float minutes = duration / 60.0f;
    char text[64];
    std::snprintf(text, sizeof text, "long file (%.0f min): tempo/key from the middle",
                  double{minutes});
    return text;
}

}  // namespace

Result<void> Library::store_analysis(std::int64_t track_id,
                                     const lumbra_engine::Analysis& analysis) {
    {
        auto q = query(kStoreAnalysisSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, track_id).bind(2, ANALYSIS_VERSION);
        q->bind(3, finite_or_zero(analysis.duration)).bind(4, finite_or_zero(analysis.bpm));
        q->bind(5, finite_or_zero(analysis.bpm_confidence)).bind(6, analysis.key);
        q->bind(7, finite_or_zero(analysis.key_confidence));
        q->bind(8, finite_or_zero(analysis.key_clarity));
        q->bind(9, finite_or_zero(analysis.grid_stability));
        q->bind(10, finite_or_null(analysis.first_downbeat))
            .bind(11, finite_or_null(analysis.lufs));
        q->bind_blob(12, analysis.peaks).bind(13, lumbra_common::now_unix());
        q->bind_blob(14, analysis.envelope);
        // A NULL brightness or cut-off would put the track on the extras list for ever.
        q->bind(15, finite_or_zero(analysis.brightness));
        q->bind(16, finite_or_null(std::optional<float>(analysis.onset_rate)));
        q->bind(17, finite_or_zero(analysis.cutoff_hz));
        if (auto r = q->run(); !r) return r;
    }
    if (analysis.embedding) {
        if (auto r = store_embedding(track_id, *analysis.embedding); !r) return r;
    }
    if (analysis.long_file) {
        auto q =
            query("UPDATE tracks SET flag = ?2, flagged_at = ?3 WHERE id = ?1 AND flag IS NULL");
        if (!q) return std::unexpected(q.error());
        q->bind(1, track_id)
            .bind(2, long_file_flag(static_cast<float>(finite_or_zero(analysis.duration))));
        if (auto r = q->bind(3, lumbra_common::now_unix()).run(); !r) return r;
    }
    return {};
}

Result<WorkList> Library::pending_analysis() {
    auto q = query(kPendingAnalysisSql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, ANALYSIS_VERSION);
    return under_root(read_work_list(*q));
}

Result<WorkList> Library::missing_extras() {
    auto q = query(kMissingExtrasSql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, ANALYSIS_VERSION);
    return under_root(read_work_list(*q));
}

Result<void> Library::store_extras(std::int64_t track_id, const Extras& extras) {
    auto q = query(kStoreExtrasSql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, track_id).bind_blob(2, extras.envelope);
    q->bind(3, finite_or_zero(extras.brightness));
    q->bind(4, finite_or_null(std::optional<float>(extras.onset_rate)));
    return q->bind(5, finite_or_zero(extras.cutoff_hz)).run();
}

}  // namespace lumbra_library
