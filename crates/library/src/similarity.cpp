// The similarity search: which tracks sound like a given one, by the cosine of their centred
// embedding vectors.
//
// The search must give the same bits on every machine and every run: each sum runs strictly in
// index order in single precision, and the build keeps -ffp-contract=off so that no multiply
// and add are fused. Only independent sums (those of different rows) are ever interleaved.
//
// Reading and centring every stored vector costs seconds on a large catalogue, and the page
// searches on every selection while holding the catalogue lock, so the centred vectors are kept
// until the catalogue changes. The cached search reproduces the fresh one exactly: the same
// rows in the same read order, the same mean, the same sums.

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>

#include "f32_blob.hpp"
#include "lumbra_common/total_order.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"

namespace lumbra_library {

// The rows of the last search, centred, in read order, with the state of the catalogue they
// were read from. Valid while neither a commit of another connection (the data version) nor a
// write of this connection (its total changes) has happened since.
//
// Rows of 1280 values (the only length the store accepts) are kept in blocks of eight,
// value-major: value i of the block's row j lies at [i * 8 + j], so that eight rows' sums
// advance together while each still runs in index order. Rows of other lengths, which only
// damaged or foreign data can give, are kept apart and summed one by one.
class SimilarityCache {
  public:
    static constexpr std::size_t kLanes = 8;
    using Block = std::unique_ptr<float[]>;

    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;

    std::vector<std::int64_t> ids;  // read order
    std::vector<std::string> keys;  // lower(artist) "|" lower(title)
    // Where row r lies: >= 0 is its place among the full rows; < 0 is -(its place among the
    // short rows) - 1.
    std::vector<std::int64_t> places;
    std::vector<Block> blocks;  // full rows, eight to a block
    std::size_t full_rows = 0;
    std::vector<float> short_values;  // short row k is [short_starts[k], short_starts[k + 1])
    std::vector<std::size_t> short_starts{0};

    std::size_t rows() const { return ids.size(); }

    std::size_t length(std::size_t r) const {
        if (places[r] >= 0) return EMBEDDING_DIMS;
        const auto k = static_cast<std::size_t>(-places[r] - 1);
        return short_starts[k + 1] - short_starts[k];
    }

    // Appends a row of `values` (at most 1280 of them are kept, as nothing reads further),
    // reusing the blocks of `spare` before allocating.
    void append(std::int64_t id, std::string key, const std::vector<float>& values,
                std::vector<Block>& spare) {
        ids.push_back(id);
        keys.push_back(std::move(key));
        if (values.size() >= EMBEDDING_DIMS) {
            if (full_rows % kLanes == 0) {
                if (!spare.empty()) {
                    blocks.push_back(std::move(spare.back()));
                    spare.pop_back();
                } else {
                    blocks.push_back(
                        std::make_unique_for_overwrite<float[]>(kLanes * EMBEDDING_DIMS));
                }
                std::fill_n(blocks.back().get(), kLanes * EMBEDDING_DIMS, 0.0f);
            }
            places.push_back(static_cast<std::int64_t>(full_rows));
            ++full_rows;
            write(rows() - 1, values.data());
        } else {
            places.push_back(-static_cast<std::int64_t>(short_starts.size() - 1) - 1);
            short_values.insert(short_values.end(), values.begin(), values.end());
            short_starts.push_back(short_values.size());
        }
    }

    void read(std::size_t r, float* out) const {
        if (places[r] < 0) {
            const auto k = static_cast<std::size_t>(-places[r] - 1);
            std::copy(short_values.begin() + static_cast<std::ptrdiff_t>(short_starts[k]),
                      short_values.begin() + static_cast<std::ptrdiff_t>(short_starts[k + 1]), out);
            return;
        }
        const auto slot = static_cast<std::size_t>(places[r]);
        const float* block = blocks[slot / kLanes].get();
        for (std::size_t i = 0; i < EMBEDDING_DIMS; ++i) out[i] = block[i * kLanes + slot % kLanes];
    }

    void write(std::size_t r, const float* values) {
        if (places[r] < 0) {
            const auto k = static_cast<std::size_t>(-places[r] - 1);
            std::copy(values, values + length(r),
                      short_values.begin() + static_cast<std::ptrdiff_t>(short_starts[k]));
            return;
        }
        const auto slot = static_cast<std::size_t>(places[r]);
        float* block = blocks[slot / kLanes].get();
        for (std::size_t i = 0; i < EMBEDDING_DIMS; ++i)
            block[i * kLanes + slot % kLanes] = values[i];
    }
};

namespace {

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

// The dot products of a block's eight rows with q over the first n values; lane j's sum runs
// in index order from -0.0 exactly as `dot_in_order` would run it.
void block_dots(const float* block, const float* q, std::size_t n, float* out) {
    constexpr std::size_t kLanes = SimilarityCache::kLanes;
    float acc[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) acc[j] = -0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float qi = q[i];
        for (std::size_t j = 0; j < kLanes; ++j) acc[j] += block[i * kLanes + j] * qi;
    }
    std::copy(acc, acc + kLanes, out);
}

// Percent with one decimal: (dot * 100) * 10, each product in single precision, rounded half
// away from zero, divided by 10.
float score_of(float dot) {
    const float percent = dot * 100.0f;
    const float tenths = percent * 10.0f;
    return std::round(tenths) / 10.0f;
}

// Reads every current embedding of a present track in read order, takes their mean and
// replaces each vector by its centred unit vector.
Result<void> fill(sql::Query& q, SimilarityCache& cache,
                  std::vector<SimilarityCache::Block> spare) {
    std::vector<float> values;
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
        values.resize(bytes->size() / 4);
        blob::to_floats(*bytes, values.data());
        cache.append(*id, std::move(*key), values, spare);
    }

    // Every row counts in N; rows add to the mean in read order, each quotient rounded before
    // it is added.
    std::vector<float> mean(EMBEDDING_DIMS, 0.0f);
    const auto n = static_cast<float>(cache.rows());
    values.resize(EMBEDDING_DIMS);
    for (std::size_t r = 0; r < cache.rows(); ++r) {
        cache.read(r, values.data());
        const std::size_t len = cache.length(r);
        for (std::size_t i = 0; i < len; ++i) mean[i] += values[i] / n;
    }
    for (std::size_t r = 0; r < cache.rows(); ++r) {
        cache.read(r, values.data());
        centre_unit_into(values.data(), cache.length(r), mean.data(), mean.size(), values.data());
        cache.write(r, values.data());
    }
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
    std::vector<float> q(EMBEDDING_DIMS);
    cache.read(query_row, q.data());
    const std::size_t q_len = cache.length(query_row);
    const std::string& key = cache.keys[query_row];

    // Every full row is summed with the query over min(1280, query length) values.
    std::vector<float> full_dots(cache.blocks.size() * SimilarityCache::kLanes);
    for (std::size_t b = 0; b < cache.blocks.size(); ++b) {
        block_dots(cache.blocks[b].get(), q.data(), q_len,
                   full_dots.data() + b * SimilarityCache::kLanes);
    }

    std::vector<Similar> found;
    found.reserve(cache.rows());
    std::vector<float> row(EMBEDDING_DIMS);
    for (std::size_t r = 0; r < cache.rows(); ++r) {
        if (cache.ids[r] == track_id || cache.keys[r] == key) continue;
        float dot;
        if (cache.places[r] >= 0) {
            dot = full_dots[static_cast<std::size_t>(cache.places[r])];
        } else {
            cache.read(r, row.data());
            dot = dot_in_order(row.data(), q.data(), std::min(cache.length(r), q_len));
        }
        found.push_back(Similar{cache.ids[r], score_of(dot)});
    }
    std::stable_sort(found.begin(), found.end(), [](const Similar& a, const Similar& b) {
        return lumbra_common::total_order_key(a.score) > lumbra_common::total_order_key(b.score);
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

Result<std::vector<Similar>> Library::similar_tracks(std::int64_t track_id, std::size_t limit) {
    // The data version is read before the rows: a commit in between only makes the next call
    // read again, never keeps rows older than the version they are stored with.
    auto version = data_version();
    if (!version) return std::unexpected(version.error());
    const std::int64_t changes = sqlite3_total_changes64(db_);
    if (!similarity_cache_ || similarity_cache_->data_version != *version ||
        similarity_cache_->total_changes != changes) {
        // The old blocks are reused: a large catalogue's vectors are then not allocated and
        // faulted in again after every change.
        std::vector<SimilarityCache::Block> spare;
        if (similarity_cache_) spare = std::move(similarity_cache_->blocks);
        similarity_cache_.reset();
        auto q = query(kEmbeddedTracksSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, EMBED_MODEL).bind(2, EMBED_VERSION);
        auto cache = std::make_shared<SimilarityCache>();
        if (auto r = fill(*q, *cache, std::move(spare)); !r) return std::unexpected(r.error());
        cache->data_version = *version;
        cache->total_changes = changes;
        similarity_cache_ = std::move(cache);
    }
    return search(*similarity_cache_, track_id, limit);
}

}  // namespace lumbra_library
