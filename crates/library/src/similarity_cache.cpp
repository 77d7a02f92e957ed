// The similarity search's vectors and sums. Every result must be the same bits on every machine
// and every run: each sum runs strictly in index order in single precision, and the build keeps
// -ffp-contract=off so that no multiply and add are fused. Only independent sums (those of
// different rows, or of different values of the mean) are ever interleaved.

#include "similarity_cache.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "lumbra_common/total_order.hpp"

namespace lumbra_library {

namespace {

constexpr std::size_t kLanes = SimilarityCache::kLanes;
constexpr std::size_t kDims = EMBEDDING_DIMS;
constexpr std::size_t kBlockValues = kLanes * kDims;

// The loops below run on wider vector units where the processor has them. Wider lanes do the
// same single-precision operations on more values at once (no fused multiply-add, no reordered
// sum), so the bits do not depend on which version runs. The version is chosen by a resolver
// that the dynamic loader runs while the program loads, before ThreadSanitizer's runtime is set
// up; instrumented, it crashes there, so that build keeps the one version.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define LUMBRA_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define LUMBRA_WIDE_VECTORS
#endif

// Runs fn(begin, end) over [0, count) in up to two contiguous parts of at least `grain`, the
// first on the calling thread and the other on a thread joined before returning. The parts are
// independent sums, so how the work is split never changes a bit of the result. More parts were
// no faster on a busy machine: the work is bound by memory, and the call waits for the last
// part to be scheduled.
template <class Fn>
void split(std::size_t count, std::size_t grain, Fn&& fn) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::clamp<std::size_t>(count / std::max<std::size_t>(grain, 1), 1,
                                                      std::min<std::size_t>(cores, 2));
    const auto bound = [&](std::size_t p) { return count * p / parts; };
    std::vector<std::jthread> threads;
    for (std::size_t p = 1; p < parts; ++p) {
        try {
            threads.emplace_back([&fn, lo = bound(p), hi = bound(p + 1)] { fn(lo, hi); });
        } catch (const std::system_error&) {
            fn(bound(p), bound(p + 1));  // no thread to be had: do that part here
        }
    }
    fn(0, bound(1));
}

// m[i] += v[i] / n for i below `len`: each quotient rounded before it is added. Runs of 16 keep
// the loop in vector registers.
LUMBRA_WIDE_VECTORS
void add_quotients(float* __restrict m, const float* __restrict v, std::size_t len, float n) {
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        for (std::size_t k = 0; k < 16; ++k) m[i + k] += v[i + k] / n;
    }
    for (; i < len; ++i) m[i] += v[i] / n;
}

// The unit vectors of a block's eight rows: d = v - m; s = the sum of d's squares from -0.0 in
// index order; d / sqrt(s) when s > 0, else d unchanged (dividing by 1, which changes no bit).
// Lanes whose slot is free are set to 0.
LUMBRA_WIDE_VECTORS
void centre_block(const float* __restrict raw, const std::uint8_t* used,
                  const float* __restrict mean, float* __restrict unit) {
    for (std::size_t j = 0; j < kLanes; ++j) {
        const float* v = raw + j * kDims;
        if (used[j]) {
            for (std::size_t i = 0; i < kDims; ++i) unit[i * kLanes + j] = v[i] - mean[i];
        } else {
            for (std::size_t i = 0; i < kDims; ++i) unit[i * kLanes + j] = 0.0f;
        }
    }
    float s[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) s[j] = -0.0f;
    for (std::size_t i = 0; i < kDims; ++i) {
        const float* d = unit + i * kLanes;
        for (std::size_t j = 0; j < kLanes; ++j) s[j] += d[j] * d[j];
    }
    float norm[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) norm[j] = s[j] > 0.0f ? std::sqrt(s[j]) : 1.0f;
    for (std::size_t i = 0; i < kDims; ++i) {
        float* d = unit + i * kLanes;
        for (std::size_t j = 0; j < kLanes; ++j) d[j] = d[j] / norm[j];
    }
}

float dot_in_order(const float* a, const float* b, std::size_t n) {
    float dot = -0.0f;
    for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
    return dot;
}

// The dot products of a block's eight rows with q over the first n values; lane j's sum runs
// in index order from -0.0 exactly as `dot_in_order` would run it.
LUMBRA_WIDE_VECTORS
void block_dots(const float* __restrict block, const float* __restrict q, std::size_t n,
                float* out) {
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

}  // namespace

// 256 blocks of 40 KiB fill five huge pages exactly; pages of a chunk's unused tail are never
// touched, so they take no memory.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBlocksPerChunk = 256;
constexpr std::size_t kChunkBytes = kBlocksPerChunk * kBlockValues * sizeof(float);
static_assert(kChunkBytes % kHugePage == 0);

void SimilarityCache::FreeChunk::operator()(float* chunk) const {
    std::free(chunk);
}

float* SimilarityCache::new_block() {
    if (chunks_.empty() || chunk_used_ == kBlocksPerChunk) {
        void* chunk = std::aligned_alloc(kHugePage, kChunkBytes);
        if (!chunk) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        (void)madvise(chunk, kChunkBytes, MADV_HUGEPAGE);  // a hint; without it, small pages
#endif
        chunks_.emplace_back(static_cast<float*>(chunk));
        chunk_used_ = 0;
    }
    return chunks_.back().get() + kBlockValues * chunk_used_++;
}

float* SimilarityCache::raw(std::size_t slot) {
    return blocks_[slot / kLanes].raw + (slot % kLanes) * kDims;
}

const float* SimilarityCache::raw(std::size_t slot) const {
    return blocks_[slot / kLanes].raw + (slot % kLanes) * kDims;
}

void SimilarityCache::set_values(Row& row, const float* values, std::size_t count) {
    count = std::min(count, kDims);
    const bool full = count == kDims;
    if (row.bytes >= 0 && (row.place >= 0) != full) release(row);
    if (row.bytes < 0) {
        if (full) {
            std::size_t slot;
            if (!free_.empty()) {
                slot = free_.back();
                free_.pop_back();
            } else {
                slot = in_use_.size();
                in_use_.push_back(0);
                if (slot % kLanes == 0) {
                    // Lanes are written before they are read: a free lane's unit values are set
                    // to 0 by `recentre` and its raw values are never read.
                    float* raw = new_block();
                    blocks_.push_back(Pair{raw, new_block()});
                }
            }
            in_use_[slot] = 1;
            row.place = static_cast<std::int64_t>(slot);
        } else {
            std::size_t index;
            if (!free_shorts_.empty()) {
                index = free_shorts_.back();
                free_shorts_.pop_back();
            } else {
                index = shorts_.size();
                shorts_.emplace_back();
            }
            row.place = -static_cast<std::int64_t>(index) - 1;
        }
        row.bytes = 0;  // holds values; the caller sets the stored length
    }
    if (full) {
        std::copy(values, values + kDims, raw(static_cast<std::size_t>(row.place)));
    } else {
        shorts_[static_cast<std::size_t>(-row.place - 1)].raw.assign(values, values + count);
    }
}

bool SimilarityCache::holds(const Row& row, const float* values, std::size_t count) const {
    if (row.bytes < 0) return false;
    count = std::min(count, kDims);
    if (row.place >= 0) {
        return count == kDims &&
               std::memcmp(raw(static_cast<std::size_t>(row.place)), values, kDims * 4) == 0;
    }
    const auto& held = shorts_[static_cast<std::size_t>(-row.place - 1)].raw;
    return held.size() == count && (count == 0 || std::memcmp(held.data(), values, count * 4) == 0);
}

void SimilarityCache::release(Row& row) {
    if (row.bytes < 0) return;
    if (row.place >= 0) {
        in_use_[static_cast<std::size_t>(row.place)] = 0;
        free_.push_back(static_cast<std::size_t>(row.place));
    } else {
        const auto index = static_cast<std::size_t>(-row.place - 1);
        shorts_[index] = Short{};
        free_shorts_.push_back(index);
    }
    row.bytes = -1;
}

std::vector<float> SimilarityCache::mean() const {
    // Every row counts in N; rows add to the mean in read order. The values of the mean are
    // independent sums, so they are split between threads.
    std::vector<float> mean(kDims, 0.0f);
    const auto n = static_cast<float>(rows.size());
    split(kDims / 16, 1, [&](std::size_t lo16, std::size_t hi16) {
        const std::size_t lo = lo16 * 16, hi = hi16 * 16;
        for (const Row& row : rows) {
            if (row.place >= 0) {
                add_quotients(mean.data() + lo, raw(static_cast<std::size_t>(row.place)) + lo,
                              hi - lo, n);
            } else {
                const auto& v = shorts_[static_cast<std::size_t>(-row.place - 1)].raw;
                if (v.size() > lo) {
                    add_quotients(mean.data() + lo, v.data() + lo, std::min(v.size(), hi) - lo, n);
                }
            }
        }
    });
    return mean;
}

void SimilarityCache::centre_all(const std::vector<float>& mean, const std::vector<float>& q,
                                 float* dots) {
    split(blocks_.size(), 64, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t b = lo; b < hi; ++b) {
            std::uint8_t used[kLanes] = {};
            for (std::size_t j = 0; j < kLanes && b * kLanes + j < in_use_.size(); ++j) {
                used[j] = in_use_[b * kLanes + j];
            }
            centre_block(blocks_[b].raw, used, mean.data(), blocks_[b].unit);
            // While the block is still in the processor's cache.
            block_dots(blocks_[b].unit, q.data(), q.size(), dots + b * kLanes);
        }
    });
    for (Short& row : shorts_) row.unit = centre_unit(row.raw, mean);
}

std::vector<Similar> SimilarityCache::recentre_and_search(std::size_t query, std::size_t limit) {
    const auto m = mean();
    // The query's unit vector, computed as its block will compute it.
    const Row& q_row = rows[query];
    const auto q =
        q_row.place >= 0
            ? centre_unit(std::vector<float>(raw(static_cast<std::size_t>(q_row.place)),
                                             raw(static_cast<std::size_t>(q_row.place)) + kDims),
                          m)
            : centre_unit(shorts_[static_cast<std::size_t>(-q_row.place - 1)].raw, m);
    std::vector<float> dots(blocks_.size() * kLanes);
    centre_all(m, q, dots.data());
    return rank(query, q, dots, limit);
}

std::vector<Similar> SimilarityCache::search(std::size_t query, std::size_t limit) const {
    const Row& q_row = rows[query];
    std::vector<float> q;
    if (q_row.place >= 0) {
        const auto slot = static_cast<std::size_t>(q_row.place);
        const float* block = blocks_[slot / kLanes].unit;
        q.resize(kDims);
        for (std::size_t i = 0; i < kDims; ++i) q[i] = block[i * kLanes + slot % kLanes];
    } else {
        q = shorts_[static_cast<std::size_t>(-q_row.place - 1)].unit;
    }
    std::vector<float> dots(blocks_.size() * kLanes);
    split(blocks_.size(), 256, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t b = lo; b < hi; ++b) {
            block_dots(blocks_[b].unit, q.data(), q.size(), dots.data() + b * kLanes);
        }
    });
    return rank(query, q, dots, limit);
}

std::vector<Similar> SimilarityCache::rank(std::size_t query, const std::vector<float>& q,
                                           const std::vector<float>& dots,
                                           std::size_t limit) const {
    // Every full row was summed with the query over min(1280, query length) values.
    const Row& q_row = rows[query];
    std::vector<Similar> found;
    found.reserve(rows.size());
    for (const Row& row : rows) {
        if (row.id == q_row.id || row.key == q_row.key) continue;
        float dot;
        if (row.place >= 0) {
            dot = dots[static_cast<std::size_t>(row.place)];
        } else {
            const auto& unit = shorts_[static_cast<std::size_t>(-row.place - 1)].unit;
            dot = dot_in_order(unit.data(), q.data(), std::min(unit.size(), q.size()));
        }
        found.push_back(Similar{row.id, score_of(dot)});
    }
    std::stable_sort(found.begin(), found.end(), [](const Similar& a, const Similar& b) {
        return lumbra_common::total_order_key(a.score) > lumbra_common::total_order_key(b.score);
    });
    if (found.size() > limit) found.resize(limit);
    return found;
}

}  // namespace lumbra_library
