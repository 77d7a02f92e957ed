// The fingerprint store and the recordings' tracklists.

#include "lumbra_library/tracklists.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>

#include "lumbra_common/time.hpp"
#include "lumbra_common/total_order.hpp"
#include "lumbra_engine/tracklist.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"
#include "work_list.hpp"

namespace lumbra_library {
namespace {

namespace fp = lumbra_engine::fingerprint;

constexpr float kTidyTolerance = 5.0f;

bool fits_engine_track(std::int64_t id) {
    return id >= 0 && id <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

Result<void> Library::store_fingerprint(std::int64_t track_id,
                                        std::span<const fp::Landmark> landmarks) {
    auto q = query(
        "INSERT OR REPLACE INTO track_fingerprints (track_id, version, landmarks, computed_at) "
        "VALUES (?1, ?2, ?3, ?4)");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, track_id)
        .bind(2, FINGERPRINT_VERSION)
        .bind_blob(3, fp::encode_landmarks(landmarks))
        .bind(4, lumbra_common::now_unix())
        .run();
}

Result<WorkList> Library::missing_fingerprints() {
    auto q = query(
        "SELECT t.id, t.path FROM tracks t LEFT JOIN track_fingerprints f ON f.track_id = t.id "
        "AND f.version = ?1\n"
        "WHERE t.missing = 0 AND f.track_id IS NULL ORDER BY t.added_at, t.path");
    if (!q) return std::unexpected(q.error());
    q->bind(1, FINGERPRINT_VERSION);
    return under_root(read_work_list(*q));
}

Result<FingerprintIndex> Library::fingerprint_index() {
    // The rows are read twice, as the build asks, both times from one state of the file, in
    // track order, which lets a search find a track's postings in a bucket by bisection.
    sql::ReadSnapshot snapshot(db_);
    if (auto r = snapshot.begin(); !r) return std::unexpected(r.error());
    std::size_t count = 0;
    bool first_reading = true;
    std::vector<fp::Landmark> landmarks;
    auto built = fp::Index::build_from([&](const fp::Index::TrackVisitor& take) -> Result<void> {
        auto q = query(
            "SELECT f.track_id, f.landmarks FROM track_fingerprints f JOIN tracks t ON t.id = "
            "f.track_id\n"
            "WHERE f.version = ?1 AND t.missing = 0 ORDER BY f.track_id");
        if (!q) return std::unexpected(q.error());
        q->bind(1, FINGERPRINT_VERSION);
        for (;;) {
            auto more = q->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto id_read = q->i64(0);
            if (!id_read) return std::unexpected(id_read.error());
            const std::int64_t id = *id_read;
            // The engine counts tracks in 32 bits: a larger id would be taken for another track.
            if (!fits_engine_track(id)) {
                if (first_reading) {
                    std::fprintf(stderr, "fingerprint of track %lld left out: id beyond 32 bits\n",
                                 static_cast<long long>(id));
                }
                continue;
            }
            // Read in place and decoded into one reused buffer: the whole library passes here
            // twice for every set matched.
            auto blob = q->blob_view(1);
            if (!blob) return std::unexpected(blob.error());
            fp::decode_landmarks(*blob, landmarks);
            if (first_reading) ++count;
            take(static_cast<std::uint32_t>(id), landmarks);
        }
        first_reading = false;
        return {};
    });
    if (!built) return std::unexpected(built.error());
    FingerprintIndex result{std::move(*built), count};
    return result;
}

Result<void> Library::save_tracklist(std::int64_t recording_id,
                                     const std::vector<fp::Found>& entries) {
    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    {
        auto q = query("DELETE FROM recording_tracks WHERE recording_id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, recording_id).run(); !r) return r;
    }
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const fp::Found& e = entries[n];
        auto q = query(
            "INSERT INTO recording_tracks (recording_id, position, track_id, heard_from, "
            "heard_until, leads_from, rate, track_at, votes)\n"
            "SELECT ?1, ?2, id, ?4, ?5, ?6, ?7, ?8, ?9 FROM tracks WHERE id = ?3");
        if (!q) return std::unexpected(q.error());
        q->bind(1, recording_id)
            .bind(2, static_cast<std::int64_t>(n))
            .bind(3, static_cast<std::int64_t>(e.track))
            .bind(4, static_cast<double>(e.start))
            .bind(5, static_cast<double>(e.end))
            .bind(7, static_cast<double>(e.speed))
            .bind(8, static_cast<double>(e.offset))
            .bind(9, static_cast<std::int64_t>(e.votes));
        if (e.strong_at) {
            q->bind(6, static_cast<double>(*e.strong_at));
        } else {
            q->bind_null(6);
        }
        if (auto r = q->run(); !r) return r;
    }
    {
        auto q = query("UPDATE recordings SET matched_at = ?2 WHERE id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, recording_id).bind(2, lumbra_common::now_unix()).run(); !r) {
            return r;
        }
    }
    return tx->commit();
}

namespace recordings {

std::vector<RecordingTrack> tidied(const std::vector<TracklistRow>& rows) {
    std::vector<fp::Found> found;
    std::vector<RecordingTrack> kept_as_is;
    for (const auto& row : rows) {
        const RecordingTrack& t = row.track;
        if (!t.track_id || !fits_engine_track(*t.track_id)) {
            kept_as_is.push_back(t);
            continue;
        }
        fp::Found f;
        if (t.leads_from) f.strong_at = static_cast<float>(*t.leads_from);
        f.track = static_cast<std::uint32_t>(*t.track_id);
        f.start = static_cast<float>(t.heard_from);
        f.end = static_cast<float>(t.heard_until);
        f.speed = static_cast<float>(t.rate.value_or(1.0));
        f.offset = static_cast<float>(t.track_at.value_or(0.0));
        f.votes = row.votes.value_or(0);
        found.push_back(f);
    }
    std::vector<RecordingTrack> shown;
    for (const fp::Found& f : fp::tidy(std::move(found), kTidyTolerance)) {
        RecordingTrack t;
        t.track_id = static_cast<std::int64_t>(f.track);
        t.heard_from = f.start;
        t.heard_until = f.end;
        if (f.strong_at) t.leads_from = *f.strong_at;
        t.rate = f.speed;
        t.track_at = f.offset;
        shown.push_back(t);
    }
    shown.insert(shown.end(), kept_as_is.begin(), kept_as_is.end());
    const auto key = [](const RecordingTrack& t) {
        return lumbra_common::total_order_key(t.leads_from.value_or(t.heard_from));
    };
    std::stable_sort(
        shown.begin(), shown.end(),
        [&](const RecordingTrack& a, const RecordingTrack& b) { return key(a) < key(b); });
    return shown;
}

}  // namespace recordings
}  // namespace lumbra_library
