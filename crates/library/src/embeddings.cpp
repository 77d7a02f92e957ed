// Storing embeddings with their style rows, and the list of tracks still without one.

#include <algorithm>
#include <cmath>
#include <string>

#include "f32_blob.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"
#include "work_list.hpp"

namespace lumbra_library {
namespace {

constexpr const char* kUpsertEmbeddingSql =
    "INSERT INTO track_embeddings (track_id, model, version, vector, styles, bright, arousal, "
    "computed_at)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "    ON CONFLICT(track_id, model) DO UPDATE SET\n"
    "    version = excluded.version, vector = excluded.vector, styles = excluded.styles,\n"
    "    bright = excluded.bright, arousal = excluded.arousal, computed_at = excluded.computed_at";

constexpr const char* kMissingEmbeddingsSql =
    "SELECT t.id, t.path FROM analysis a JOIN tracks t ON t.id = a.track_id\n"
    "    LEFT JOIN track_embeddings e ON e.track_id = t.id AND e.model = ?2 AND e.version = ?3\n"
    "    WHERE a.version = ?1 AND t.missing = 0 AND e.track_id IS NULL\n"
    "    ORDER BY t.added_at, t.path";

bool all_finite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float x) { return std::isfinite(x); });
}

}  // namespace

Result<void> Library::store_embedding(std::int64_t track_id,
                                      const lumbra_engine::Embedding& embedding) {
    if (embedding.vector.size() != EMBEDDING_DIMS) {
        return lumbra_common::fail("embedding has " + std::to_string(embedding.vector.size()) +
                                   " dims, not " + std::to_string(EMBEDDING_DIMS));
    }
    // One value that is not a number would make the mean, and so every score, NaN.
    if (!all_finite(embedding.vector)) {
        return lumbra_common::fail("embedding holds a value that is not finite");
    }
    const auto vector = blob::from_floats(embedding.vector);
    const auto styles = blob::from_floats(embedding.styles);
    const std::int64_t now = lumbra_common::now_unix();

    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    {
        auto q = query(kUpsertEmbeddingSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, track_id).bind(2, EMBED_MODEL).bind(3, EMBED_VERSION);
        q->bind_blob(4, vector).bind_blob(5, styles);
        const auto widened = [](float x) {
            return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
        };
        q->bind(6, widened(embedding.bright)).bind(7, widened(embedding.arousal)).bind(8, now);
        if (auto r = q->run(); !r) return r;
    }
    {
        auto q = query("DELETE FROM track_styles WHERE track_id = ?1");
        if (!q) return std::unexpected(q.error());
        if (auto r = q->bind(1, track_id).run(); !r) return r;
    }
    // `prob` is NOT NULL and SQLite stores a bound NaN as NULL: a style without a finite
    // probability is left out rather than failing the store on every back-fill.
    std::int64_t rank = 0;
    for (const auto& [style, prob] : embedding.top_styles()) {
        if (!std::isfinite(prob)) continue;
        auto q =
            query("INSERT INTO track_styles (track_id, style, rank, prob) VALUES (?1, ?2, ?3, ?4)");
        if (!q) return std::unexpected(q.error());
        q->bind(1, track_id).bind(2, style).bind(3, rank).bind(4, double{prob});
        if (auto r = q->run(); !r) return r;
        ++rank;
    }
    return tx->commit();
}

Result<WorkList> Library::missing_embeddings() {
    auto q = query(kMissingEmbeddingsSql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, ANALYSIS_VERSION).bind(2, EMBED_MODEL).bind(3, EMBED_VERSION);
    return under_root(read_work_list(*q));
}

}  // namespace lumbra_library
