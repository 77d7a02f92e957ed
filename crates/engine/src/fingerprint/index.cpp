#include <algorithm>
#include <cmath>
#include <limits>

#include "lumbra_engine/fingerprint_index.hpp"

namespace lumbra_engine::fingerprint {
namespace {

constexpr int kSpeedSteps = 20;  // e in -20..20, speed 1 + 0.005 e
constexpr std::uint32_t kMinDt = 2;
constexpr std::uint32_t kMaxDt = 48;
constexpr std::int64_t kBinBias = std::int64_t{1} << 21;  // offset bins -2^21..2^21-1 fit 22 bits

float speed_of(int e) { return 1.0f + 0.005f * static_cast<float>(e); }

}  // namespace

Index::Index() : starts_(kHashCount + 1, 0) {}

Index Index::build(std::span<const TrackLandmarks> tracks) {
    Index index;
    std::vector<std::uint32_t>& counts = index.starts_;
    std::uint64_t total = 0;
    std::vector<bool> taken(tracks.size(), false);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        std::uint64_t n = 0;
        for (const Landmark& l : tracks[t].landmarks) n += l.hash < kHashCount ? 1 : 0;
        if (total + n > std::numeric_limits<std::uint32_t>::max()) continue;
        total += n;
        taken[t] = true;
        for (const Landmark& l : tracks[t].landmarks) {
            if (l.hash < kHashCount) ++counts[l.hash + 1];
        }
    }
    for (std::size_t i = 1; i <= kHashCount; ++i) counts[i] += counts[i - 1];

    index.postings_.resize(total);
    std::vector<std::uint32_t> cursor(counts.begin(), counts.end() - 1);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (!taken[t]) continue;
        for (const Landmark& l : tracks[t].landmarks) {
            if (l.hash >= kHashCount) continue;
            index.postings_[cursor[l.hash]++] = {tracks[t].track, l.frame};
        }
    }
    return index;
}

std::span<const Index::Posting> Index::bucket(std::uint32_t hash) const {
    if (hash >= kHashCount) return {};
    return std::span<const Posting>(postings_).subspan(starts_[hash],
                                                       starts_[hash + 1] - starts_[hash]);
}

std::vector<Hit> Index::search(std::span<const Pair> query, std::size_t limit) const {
    std::vector<std::uint64_t> keys;
    for (int e = -kSpeedSteps; e <= kSpeedSteps; ++e) {
        const float s = speed_of(e);
        const std::uint64_t speed_field = static_cast<std::uint64_t>(e + kSpeedSteps) << 22;
        for (const Pair& p : query) {
            const float g = std::round(s * static_cast<float>(p.dt));
            if (!(g >= static_cast<float>(kMinDt) && g <= static_cast<float>(kMaxDt))) continue;
            const std::uint32_t hash =
                landmark_hash(p.bin, p.dbin, static_cast<std::uint32_t>(g));
            const std::span<const Posting> postings = bucket(hash);
            if (postings.size() > kMaxBucket) continue;
            const float sq = s * static_cast<float>(p.frame);
            for (const Posting& posting : postings) {
                const float bin = std::round((static_cast<float>(posting.frame) - sq) * 0.5f);
                const auto b = static_cast<std::int64_t>(bin);
                // Beyond 22 bits the bin would spill into the speed field: such an alignment
                // lies some 67,000 s away and cannot be a real one.
                if (b < -kBinBias || b >= kBinBias) continue;
                keys.push_back(std::uint64_t{posting.track} << 28 | speed_field |
                               static_cast<std::uint64_t>(b + kBinBias));
            }
        }
    }
    std::sort(keys.begin(), keys.end());

    struct Run {
        std::uint64_t key;
        std::uint32_t count;
    };
    std::vector<Run> runs;
    for (std::uint64_t k : keys) {
        if (!runs.empty() && runs.back().key == k) {
            ++runs.back().count;
        } else {
            runs.push_back({k, 1});
        }
    }

    std::vector<Hit> hits;
    std::uint64_t best_key = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::uint32_t votes = runs[i].count;
        if (i > 0 && runs[i].key - runs[i - 1].key == 1) votes += runs[i - 1].count;
        if (i + 1 < runs.size() && runs[i + 1].key - runs[i].key == 1) votes += runs[i + 1].count;
        const auto track = static_cast<std::uint32_t>(runs[i].key >> 28);
        if (hits.empty() || hits.back().track != track) {
            hits.push_back({track, 0.0f, 0.0f, votes});
            best_key = runs[i].key;
        } else if (votes > hits.back().votes) {
            hits.back().votes = votes;
            best_key = runs[i].key;
        } else {
            continue;
        }
        const int e = static_cast<int>((best_key >> 22) & 63) - kSpeedSteps;
        const std::int64_t bin = static_cast<std::int64_t>(best_key & 0x3FFFFF) - kBinBias;
        hits.back().speed = speed_of(e);
        hits.back().offset = static_cast<float>(bin) * 2.0f * 0.016f;
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.votes > b.votes; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
}

}  // namespace lumbra_engine::fingerprint
