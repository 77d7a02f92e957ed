// Stored embeddings and the similarity search over them.
//
// The search must give the same bits on every machine and every run: each sum runs strictly in
// index order in single precision, and the build keeps -ffp-contract=off so no multiply and add
// are fused. Only independent sums (different rows) are ever interleaved.

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "f32_blob.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"
#include "work_list.hpp"

namespace lumbra_library {

// The rows of the last search, decoded and centred, with the state of the catalogue they were
// read from. Valid while neither another connection's commit (data version) nor a write of
// this connection (total changes) has happened since.
class SimilarityCache {
  public:
    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;
    std::vector<std::int64_t> ids;    // read order
    std::vector<std::string> keys;    // lower(artist) "|" lower(title)
    std::vector<std::size_t> starts;  // row r's unit vector is units[starts[r] .. starts[r + 1])
    std::vector<float> units;

    std::size_t rows() const { return ids.size(); }
    std::size_t length(std::size_t r) const { return starts[r + 1] - starts[r]; }
    const float* unit(std::size_t r) const { return units.data() + starts[r]; }
};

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

constexpr const char* kEmbeddedTracksSql =
    "SELECT t.id, lower(t.artist) || '|' || lower(t.title), e.vector FROM track_embeddings e "
    "JOIN tracks t ON t.id = e.track_id\n"
    "    WHERE e.model = ?1 AND e.version = ?2 AND t.missing = 0";

// d = v - m over the shorter length, then d / sqrt(s) with s the sum of squares from -0.0 in
// index order, when s > 0. `out` may be `v`. Returns the length written.
std::size_t centre_unit_into(const float* v, std::size_t v_len, const float* m, std::size_t m_len,
                             float* out) {
    const std::size_t n = std::min(v_len, m_len);
    float s = -0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = v[i] - m[i];
        out[i] = d;
        s += d * d;
    }
    if (s > 0.0f) {
        const float norm = std::sqrt(s);
        for (std::size_t i = 0; i < n; ++i) out[i] = out[i] / norm;
    }
    return n;
}

float dot_in_order(const float* a, const float* b, std::size_t n) {
    float dot = -0.0f;
    for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
    return dot;
}

// The dot products of `count` rows of length n with q, the rows interleaved so that their
// independent sums overlap; each sum still runs in index order from -0.0.
template <std::size_t kRows>
void dots_interleaved(const float* const* rows, const float* q, std::size_t n, float* out) {
    float acc[kRows];
    for (std::size_t j = 0; j < kRows; ++j) acc[j] = -0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float qi = q[i];
        for (std::size_t j = 0; j < kRows; ++j) acc[j] += rows[j][i] * qi;
    }
    for (std::size_t j = 0; j < kRows; ++j) out[j] = acc[j];
}

// Percent with one decimal: (dot * 100) * 10, each product in single precision, rounded half
// away from zero, divided by 10.
float score_of(float dot) {
    const float percent = dot * 100.0f;
    const float tenths = percent * 10.0f;
    return std::round(tenths) / 10.0f;
}

// A key whose unsigned order is the IEEE 754 total order of the float.
std::uint32_t total_order_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

bool all_finite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float x) { return std::isfinite(x); });
}

// Reads every current embedding of a present track in read order, with their mean, and turns
// each vector into its centred unit vector.
Result<void> fill_cache(sql::Query& q, SimilarityCache& cache) {
    std::vector<float> mean(EMBEDDING_DIMS, 0.0f);
    cache.starts.push_back(0);
    for (;;) {
        auto row = q.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = q.i64(0);
        if (!id) return std::unexpected(id.error());
        auto key = q.text(1);
        if (!key) return std::unexpected(key.error());
        auto bytes = q.blob(2);
        if (!bytes) return std::unexpected(bytes.error());
        const std::size_t start = cache.units.size();
        cache.units.resize(start + bytes->size() / 4);
        blob::to_floats(*bytes, cache.units.data() + start);
        cache.ids.push_back(*id);
        cache.keys.push_back(std::move(*key));
        cache.starts.push_back(cache.units.size());
    }
    // Every row counts in N; each quotient is rounded before it is added.
    const auto n = static_cast<float>(cache.rows());
    for (std::size_t r = 0; r < cache.rows(); ++r) {
        const float* v = cache.unit(r);
        const std::size_t len = std::min(cache.length(r), EMBEDDING_DIMS);
        for (std::size_t i = 0; i < len; ++i) mean[i] += v[i] / n;
    }
    // Each unit vector is as long as the shorter of its row and the mean. Centred in place,
    // packed forward: a row's output never overtakes the input still to be read.
    std::size_t packed = 0;
    for (std::size_t r = 0; r < cache.rows(); ++r) {
        const std::size_t start = cache.starts[r];
        const std::size_t length = cache.length(r);
        cache.starts[r] = packed;
        packed += centre_unit_into(cache.units.data() + start, length, mean.data(), mean.size(),
                                   cache.units.data() + packed);
    }
    cache.starts[cache.rows()] = packed;
    cache.units.resize(packed);
    return {};
}

std::vector<Similar> search(const SimilarityCache& cache, std::int64_t track_id,
                            std::size_t limit) {
    std::size_t query_row = cache.rows();
    for (std::size_t r = 0; r < cache.rows(); ++r) {
        if (cache.ids[r] == track_id) {
            query_row = r;
            break;
        }
    }
    if (query_row == cache.rows()) return {};
    const float* q = cache.unit(query_row);
    const std::size_t q_len = cache.length(query_row);
    const std::string& key = cache.keys[query_row];

    std::vector<std::size_t> candidates;
    candidates.reserve(cache.rows());
    for (std::size_t r = 0; r < cache.rows(); ++r) {
        if (cache.ids[r] != track_id && cache.keys[r] != key) candidates.push_back(r);
    }

    constexpr std::size_t kBatch = 8;
    std::vector<float> dots(candidates.size());
    std::size_t c = 0;
    while (c < candidates.size()) {
        // Rows as long as the query (the usual case) go eight at a time.
        const float* rows[kBatch];
        std::size_t batch = 0;
        while (batch < kBatch && c + batch < candidates.size() &&
               cache.length(candidates[c + batch]) == q_len) {
            rows[batch] = cache.unit(candidates[c + batch]);
            ++batch;
        }
        if (batch == kBatch) {
            dots_interleaved<kBatch>(rows, q, q_len, dots.data() + c);
            c += kBatch;
            continue;
        }
        const std::size_t r = candidates[c];
        dots[c] = dot_in_order(cache.unit(r), q, std::min(cache.length(r), q_len));
        ++c;
    }

    std::vector<Similar> found;
    found.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        found.push_back(Similar{cache.ids[candidates[i]], score_of(dots[i])});
    }
    std::stable_sort(found.begin(), found.end(), [](const Similar& a, const Similar& b) {
        return total_order_key(a.score) > total_order_key(b.score);
    });
    if (found.size() > limit) found.resize(limit);
    return found;
}

}  // namespace

std::vector<float> centre_unit(const std::vector<float>& v, const std::vector<float>& mean) {
    std::vector<float> out(std::min(v.size(), mean.size()));
    centre_unit_into(v.data(), v.size(), mean.data(), mean.size(), out.data());
    return out;
}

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
    return read_work_list(*q);
}

Result<std::vector<Similar>> Library::similar_tracks(std::int64_t track_id, std::size_t limit) {
    // The data version is read before the rows: a commit in between only makes the next call
    // read again, never keeps stale rows.
    auto version = data_version();
    if (!version) return std::unexpected(version.error());
    const std::int64_t changes = sqlite3_total_changes64(db_);
    if (!similarity_cache_ || similarity_cache_->data_version != *version ||
        similarity_cache_->total_changes != changes) {
        similarity_cache_.reset();
        auto q = query(kEmbeddedTracksSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, EMBED_MODEL).bind(2, EMBED_VERSION);
        auto cache = std::make_shared<SimilarityCache>();
        if (auto r = fill_cache(*q, *cache); !r) return std::unexpected(r.error());
        cache->data_version = *version;
        cache->total_changes = changes;
        similarity_cache_ = std::move(cache);
    }
    return search(*similarity_cache_, track_id, limit);
}

}  // namespace lumbra_library
