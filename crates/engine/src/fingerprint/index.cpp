#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "lumbra_engine/fingerprint_index.hpp"
#include "pair_span.hpp"

namespace lumbra_engine::fingerprint {
namespace {

constexpr int kSpeedSteps = 20;                           // e in -20..20, speed 1 + 0.005 e
constexpr std::int64_t kBinBias = std::int64_t{1} << 21;  // offset bins -2^21..2^21-1 fit 22 bits

float speed_of(int e) {
    return 1.0f + 0.005f * static_cast<float>(e);
}

// Rounds halves away from zero, like std::round, without a library call in the hot loop. Exact:
// for |x| < 2^23 the fraction x - trunc(x) is representable; larger floats are whole numbers.
std::int64_t round_half_away(float x) {
    const auto i = static_cast<std::int64_t>(x);
    const float frac = x - static_cast<float>(i);
    // Branch-free: the fraction's sign is a coin toss in the vote loop.
    return i + static_cast<std::int64_t>(frac >= 0.5f) - static_cast<std::int64_t>(frac <= -0.5f);
}

constexpr std::size_t kLanes = 4;
using Floats = float __attribute__((vector_size(4 * kLanes)));
using Ints = std::int32_t __attribute__((vector_size(4 * kLanes)));

// One speed's votes of a track's live incidences: the offset bin of each, as round_half_away
// would round it, counted in histogram[b - first + 1] and its place noted in `at_bin`; bins some
// 67,000 s away are no real offsets and get none. Four at a time: this is the search's hot loop.
// Both spans may be read up to kLanes - 1 past their end. Gives the number of places noted.
std::size_t cast_votes(float s, std::span<const float> frames, std::span<const float> qs,
                       std::int64_t first, std::uint32_t* histogram, std::uint32_t* at_bin) {
    const Floats speed = {s, s, s, s};
    const Floats half = {0.5f, 0.5f, 0.5f, 0.5f};
    // Any bin this far out is dropped below, so clamping keeps the conversion in range.
    const Floats far = {0x1p30f, 0x1p30f, 0x1p30f, 0x1p30f};
    std::size_t cast = 0;
    for (std::size_t k = 0; k < frames.size(); k += kLanes) {
        Floats f;
        Floats q;
        std::memcpy(&f, frames.data() + k, sizeof f);
        std::memcpy(&q, qs.data() + k, sizeof q);
        Floats x = (f - speed * q) * half;
        x = x < far ? x : far;
        x = x > -far ? x : -far;
        const Ints whole = __builtin_convertvector(x, Ints);
        const Floats frac = x - __builtin_convertvector(whole, Floats);
        // A true comparison is -1.
        const Ints b = whole - (frac >= half) + (frac <= -half);
        const std::size_t lanes = std::min(kLanes, frames.size() - k);
        for (std::size_t l = 0; l < lanes; ++l) {
            if (b[l] <= -kBinBias || b[l] >= kBinBias - 1) continue;
            const auto place = static_cast<std::uint32_t>(b[l] - first + 1);
            ++histogram[place];
            at_bin[cast++] = place;
        }
    }
    return cast;
}

}  // namespace

void* huge_page_storage(std::size_t bytes) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes < kHuge) {
        if (void* p = std::malloc(std::max<std::size_t>(bytes, 1))) return p;
        throw std::bad_alloc();
    }
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (!p) throw std::bad_alloc();
    // Only advice: without huge pages the memory works the same.
    (void)::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

struct Index::TrackBest {
    std::uint32_t track;
    std::uint32_t votes;
    int e;
    std::int64_t bin;
};

Index::Index() : starts_(kHashCount + 1, 0) {}

Index Index::build(std::span<const TrackLandmarks> tracks) {
    auto index = build_from([tracks](const TrackVisitor& take) -> Result<void> {
        for (const TrackLandmarks& t : tracks) take(t.track, t.landmarks);
        return {};
    });
    return std::move(*index);  // a span cannot fail
}

Result<Index> Index::build_from(const TrackSource& source) {
    Index index;
    std::vector<std::uint32_t>& counts = index.starts_;
    std::uint64_t total = 0;
    std::vector<bool> taken;  // by place in the source's order
    std::uint32_t previous = 0;
    auto counted = source([&](std::uint32_t track, std::span<const Landmark> landmarks) {
        if (!taken.empty() && track < previous) index.sorted_by_track_ = false;
        previous = track;
        std::uint64_t n = 0;
        for (const Landmark& l : landmarks) n += l.hash < kHashCount ? 1 : 0;
        const bool fits = total + n <= std::numeric_limits<std::uint32_t>::max();
        taken.push_back(fits);
        if (!fits) return;
        total += n;
        for (const Landmark& l : landmarks) {
            if (l.hash < kHashCount) ++counts[l.hash + 1];
        }
    });
    if (!counted) return std::unexpected(counted.error());
    for (std::size_t i = 1; i <= kHashCount; ++i) counts[i] += counts[i - 1];

    index.postings_.resize(total);
    // Each bucket's next place beside its end: the fill's one scattered read a posting, fetched
    // a few landmarks ahead.
    struct Fill {
        std::uint32_t next;
        std::uint32_t end;
    };
    std::vector<Fill> cursor(kHashCount);
    for (std::size_t h = 0; h < kHashCount; ++h) cursor[h] = {counts[h], counts[h + 1]};
    std::size_t place = 0;
    bool short_of_count = false;
    previous = 0;
    auto placed = source([&](std::uint32_t track, std::span<const Landmark> landmarks) {
        if (place >= taken.size() || !taken[place++]) return;
        if (track < previous) index.sorted_by_track_ = false;
        previous = track;
        constexpr std::size_t kAhead = 16;
        bool any = false;
        for (std::size_t k = 0; k < landmarks.size(); ++k) {
            if (k + kAhead < landmarks.size() && landmarks[k + kAhead].hash < kHashCount)
                __builtin_prefetch(&cursor[landmarks[k + kAhead].hash], 1);
            const Landmark& l = landmarks[k];
            if (l.hash >= kHashCount) continue;
            Fill& c = cursor[l.hash];
            if (c.next == c.end) continue;  // beyond the first reading
            index.postings_[c.next++] = {track, l.frame};
            any = true;
        }
        if (any) index.max_track_ = std::max(index.max_track_, track);
    });
    if (!placed) return std::unexpected(placed.error());
    for (std::size_t h = 0; h < kHashCount && !short_of_count; ++h)
        short_of_count = cursor[h].next != counts[h + 1];
    if (short_of_count) {
        // Buckets the second reading did not fill close up, keeping their order.
        std::uint32_t to = 0;
        for (std::size_t h = 0; h < kHashCount; ++h) {
            const std::uint32_t from = counts[h];
            counts[h] = to;
            for (std::uint32_t i = from; i < cursor[h].next; ++i)
                index.postings_[to++] = index.postings_[i];
        }
        counts[kHashCount] = to;
        index.postings_.resize(to);
        index.postings_.shrink_to_fit();
    }
    return index;
}

std::span<const Index::Posting> Index::bucket(std::uint32_t hash) const {
    if (hash >= kHashCount) return {};
    return std::span<const Posting>(postings_).subspan(starts_[hash],
                                                       starts_[hash + 1] - starts_[hash]);
}

std::vector<Hit> Index::search(std::span<const Pair> query, std::size_t limit) const {
    // First the rarer buckets alone, for every track. A bucket that many tracks share holds
    // landmarks of the played track too (drum sounds, in a large library), so it is then read for
    // the tracks the rarer buckets point to, and their votes are counted again with it.
    const bool common = touches_common(query);
    std::vector<TrackBest> best = vote(query, {}, common ? std::max(limit, kCandidates) : limit);
    if (best.empty() || !common) return ranked(best, limit);

    std::vector<TrackBest> leaders = best;
    const std::size_t keep = std::min(kCandidates, leaders.size());
    std::partial_sort(leaders.begin(), leaders.begin() + static_cast<std::ptrdiff_t>(keep),
                      leaders.end(), [](const TrackBest& a, const TrackBest& b) {
                          return a.votes != b.votes ? a.votes > b.votes : a.track < b.track;
                      });
    std::vector<std::uint32_t> candidates;
    for (std::size_t k = 0; k < keep; ++k) candidates.push_back(leaders[k].track);
    std::sort(candidates.begin(), candidates.end());
    const std::vector<TrackBest> again = vote(query, candidates, candidates.size());

    // Both lists are in track order; the recount of a track replaces its first count.
    std::size_t j = 0;
    for (TrackBest& t : best) {
        while (j < again.size() && again[j].track < t.track) ++j;
        if (j < again.size() && again[j].track == t.track) t = again[j];
    }
    return ranked(best, limit);
}

std::vector<Index::TrackBest> Index::vote(std::span<const Pair> query,
                                          std::span<const std::uint32_t> candidates,
                                          std::size_t keep) const {
    // A pair reads one bucket for each run of speeds that round its dt alike, and each posting
    // read is an incidence. Grouped by track, a track's incidences are counted speed by speed in
    // a histogram of offset bins small enough to stay in cache, where one sort of every vote of
    // every track by (track, offset bin) a speed would stream through memory several times.
    struct Read {
        std::uint32_t frame;  // the pair's
        std::int32_t e0;
        std::int32_t e1;
    };
    thread_local std::vector<Read> reads;
    reads.clear();
    struct Incidence {
        std::uint32_t track;
        std::uint32_t frame;  // the posting's
        std::uint32_t read;
    };
    // Kept by each thread from one search to the next: a search's few megabytes of incidences,
    // freshly allocated, would have the system clear and map new pages every time.
    thread_local std::vector<Incidence> incidences;
    thread_local std::vector<Incidence> scratch;
    incidences.clear();
    for (const Pair& p : query) {
        for (int e = -kSpeedSteps; e <= kSpeedSteps;) {
            const std::int64_t g = round_half_away(speed_of(e) * static_cast<float>(p.dt));
            const int e0 = e;
            while (e < kSpeedSteps &&
                   round_half_away(speed_of(e + 1) * static_cast<float>(p.dt)) == g)
                ++e;
            const int e1 = e++;
            if (g < kMinDt || g > kMaxDt) continue;
            const std::span<const Posting> postings =
                bucket(landmark_hash(p.bin, p.dbin, static_cast<std::uint32_t>(g)));
            if (postings.empty() || (candidates.empty() && postings.size() > kMaxBucket)) continue;
            const auto read = static_cast<std::uint32_t>(reads.size());
            reads.push_back({p.frame, e0, e1});
            if (candidates.empty()) {
                for (const Posting& posting : postings)
                    incidences.push_back({posting.track, posting.frame, read});
            } else if (sorted_by_track_) {
                // A bucket in track order: each candidate's postings are one run.
                for (std::uint32_t c : candidates) {
                    const auto run = std::equal_range(
                        postings.begin(), postings.end(), Posting{c, 0},
                        [](const Posting& a, const Posting& b) { return a.track < b.track; });
                    for (auto it = run.first; it != run.second; ++it)
                        incidences.push_back({it->track, it->frame, read});
                }
            } else {
                for (const Posting& posting : postings) {
                    if (std::binary_search(candidates.begin(), candidates.end(), posting.track))
                        incidences.push_back({posting.track, posting.frame, read});
                }
            }
        }
    }
    if (incidences.empty()) return {};

    // Grouped by track, in ascending track order.
    {
        const int bits = std::bit_width(max_track_);
        const int passes = std::max(1, (bits + 13) / 14);
        const int digit_bits = (bits + passes - 1) / passes;
        const std::uint32_t digit_mask = (std::uint32_t{1} << digit_bits) - 1;
        if (scratch.size() < incidences.size()) scratch.resize(incidences.size());
        const std::size_t n = incidences.size();
        Incidence* from = incidences.data();
        Incidence* to = scratch.data();
        // Every pass's digits counted in one reading.
        const std::size_t width = std::size_t{digit_mask} + 2;
        std::vector<std::size_t> all_counts(width * static_cast<std::size_t>(passes), 0);
        for (std::size_t k = 0; k < n; ++k) {
            for (int pass = 0; pass < passes; ++pass) {
                ++all_counts[width * static_cast<std::size_t>(pass) +
                             ((from[k].track >> (pass * digit_bits)) & digit_mask) + 1];
            }
        }
        for (int pass = 0; pass < passes; ++pass) {
            const int at = pass * digit_bits;
            std::size_t* counts = all_counts.data() + width * static_cast<std::size_t>(pass);
            for (std::size_t d = 1; d < width; ++d) counts[d] += counts[d - 1];
            for (std::size_t k = 0; k < n; ++k)
                to[counts[(from[k].track >> at) & digit_mask]++] = from[k];
            std::swap(from, to);
        }
        if (from != incidences.data()) {
            incidences.swap(scratch);
            incidences.resize(n);
        }
    }

    std::vector<TrackBest> best;
    std::vector<std::uint32_t> histogram;  // votes by offset bin, all 0 between uses
    // A track's incidences by their first speed, as columns; the live ones of one speed first.
    std::vector<float> frames;  // the posting's
    std::vector<float> qs;      // the pair's
    std::vector<std::int32_t> ends;
    std::vector<float> live_frames;
    std::vector<float> live_qs;
    std::vector<std::int32_t> live_ends;
    std::vector<std::uint32_t> at_bin;  // histogram places of one speed's votes
    std::array<std::uint32_t, 2 * kSpeedSteps + 2> starts{};

    // A track's votes at one speed are at most its incidences live at that speed: tracks are
    // counted from the highest such bound down, and once the keep-th best count exceeds the
    // next bound, no track left can enter the best `keep`.
    struct Group {
        std::size_t first;
        std::size_t count;
        std::int32_t bound;
        std::size_t caps;  // of its speed groups, in `caps`
    };
    thread_local std::vector<Group> groups;
    groups.clear();
    constexpr int kGroupSpeeds = 5;
    constexpr int kSpeedGroups = (2 * kSpeedSteps) / kGroupSpeeds + 1;
    // The bound of each track's votes in each group of speeds: speeds where a track cannot
    // better its best so far, nor enter the best `keep`, are passed over.
    thread_local std::vector<std::uint32_t> caps;
    caps.clear();
    {
        // A tighter bound, for tracks that only share hashes with the query: over a few speeds
        // from e_lo, the votes of one (speed, bin) come from incidences whose frame - s(e_lo) q
        // lies within 6 + 0.005 (speeds - 1) q half bins of one another, and a little for the
        // float arithmetic. Two neighbouring blocks of that width hold them; a track that plays
        // along has its votes in a few such blocks, one that only shares hashes has its
        // incidences spread over its length and few in any block. In fixed point, 200 times the
        // offset; blocks past the fold share counters, which only loosens the bound.
        std::uint32_t longest_q = 0;
        for (const Read& r : reads) longest_q = std::max(longest_q, r.frame);
        constexpr std::uint32_t kFold = 1024;
        constexpr std::uint32_t kExactFrames = std::uint32_t{1} << 23;  // well within f32's 24 bits
        const bool bounded = longest_q < kExactFrames / 2;
        const int block_bits =
            std::bit_width(std::uint64_t{2200} + (kGroupSpeeds - 1) * std::uint64_t{longest_q});
        const std::uint64_t lift = std::uint64_t{220} * longest_q;
        // 16 bits keep the counters in the first-level cache; a track of more incidences
        // goes without.
        std::vector<std::uint16_t> in_block(std::size_t{kSpeedGroups} * kFold, 0);
        constexpr std::size_t kMostCounted = 0xFFFF;
        thread_local std::vector<std::uint32_t> cells;
        std::array<std::int32_t, 2 * kSpeedSteps + 2> change{};
        // Each read's speed groups, and its fixed-point offset less 200 f at the first of them,
        // which each next group lowers by a step.
        struct Reach {
            std::uint64_t base;
            std::uint32_t step;
            std::uint8_t e0;
            std::uint8_t e1;
            std::uint8_t g0;
            std::uint8_t g1;
        };
        thread_local std::vector<Reach> reach;
        reach.resize(reads.size());
        for (std::size_t k = 0; k < reads.size(); ++k) {
            const Read& r = reads[k];
            const int g0 = (r.e0 + kSpeedSteps) / kGroupSpeeds;
            reach[k] = {
                lift - static_cast<std::uint64_t>(200 - kSpeedSteps + g0 * kGroupSpeeds) * r.frame,
                static_cast<std::uint32_t>(kGroupSpeeds) * r.frame,
                static_cast<std::uint8_t>(r.e0 + kSpeedSteps),
                static_cast<std::uint8_t>(r.e1 + kSpeedSteps),
                static_cast<std::uint8_t>(g0),
                static_cast<std::uint8_t>((r.e1 + kSpeedSteps) / kGroupSpeeds)};
        }
        for (std::size_t i = 0; i < incidences.size();) {
            std::size_t j = i;
            change.fill(0);
            cells.clear();
            std::uint32_t high = 0;
            for (; j < incidences.size() && incidences[j].track == incidences[i].track; ++j) {
                const Reach& r = reach[incidences[j].read];
                ++change[r.e0];
                --change[r.e1 + 1u];
                high = std::max(high, incidences[j].frame);
                std::uint64_t w = 200 * std::uint64_t{incidences[j].frame} + r.base;
                for (std::uint32_t g = r.g0; g <= r.g1; ++g, w -= r.step) {
                    const std::uint32_t cell =
                        g * kFold + (static_cast<std::uint32_t>(w >> block_bits) & (kFold - 1));
                    ++in_block[cell];
                    cells.push_back(cell);
                }
            }
            std::int32_t live = 0;
            std::int32_t bound = 0;
            for (std::int32_t c : change) {
                live += c;
                bound = std::max(bound, live);
            }
            const std::size_t at = caps.size();
            if (bounded && high < kExactFrames && j - i <= kMostCounted) {
                caps.resize(at + kSpeedGroups, 0);
                std::uint32_t* cap = caps.data() + at;
                for (std::uint32_t c : cells) {
                    const std::uint32_t next = (c & ~(kFold - 1)) | ((c + 1) & (kFold - 1));
                    const std::uint32_t near = std::uint32_t{in_block[c]} + in_block[next];
                    cap[c / kFold] = std::max(cap[c / kFold], near);
                }
                std::uint32_t near = 0;
                for (int g = 0; g < kSpeedGroups; ++g) near = std::max(near, cap[g]);
                bound = std::min(bound, static_cast<std::int32_t>(near));
            } else {
                caps.resize(at + kSpeedGroups, std::numeric_limits<std::uint32_t>::max());
            }
            for (std::uint32_t c : cells) in_block[c] = 0;
            groups.push_back({i, j - i, bound, at});
            i = j;
        }
    }
    const bool pruned = keep < groups.size();
    if (pruned) {
        std::sort(groups.begin(), groups.end(),
                  [](const Group& a, const Group& b) { return a.bound > b.bound; });
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> top;  // (votes, track), best first
    for (const Group& group : groups) {
        if (pruned && top.size() == keep &&
            (keep == 0 || static_cast<std::uint32_t>(group.bound) < top.back().first))
            break;
        const std::size_t i = group.first;
        const std::uint32_t track = incidences[i].track;
        std::size_t j = i;
        std::uint32_t low = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t high = 0;
        std::uint32_t longest_q = 0;
        starts.fill(0);
        for (; j < incidences.size() && incidences[j].track == track; ++j) {
            const Read& r = reads[incidences[j].read];
            low = std::min(low, incidences[j].frame);
            high = std::max(high, incidences[j].frame);
            longest_q = std::max(longest_q, r.frame);
            ++starts[static_cast<std::size_t>(r.e0 + kSpeedSteps) + 1];
        }
        for (std::size_t d = 1; d < starts.size(); ++d) starts[d] += starts[d - 1];
        const std::size_t n = j - i;
        frames.resize(n);
        qs.resize(n);
        ends.resize(n);
        {
            auto place = starts;
            for (std::size_t k = i; k < j; ++k) {
                const Read& r = reads[incidences[k].read];
                const std::uint32_t at = place[static_cast<std::size_t>(r.e0 + kSpeedSteps)]++;
                frames[at] = static_cast<float>(incidences[k].frame);
                qs[at] = static_cast<float>(r.frame);
                ends[at] = r.e1;
            }
        }
        // Every bin a vote can take, b = round((frame - s q) / 2) with s in 0.9..1.1, with room
        // for its neighbours: histogram[b - first + 1].
        const std::int64_t first = std::max(
            -kBinBias + 1, (static_cast<std::int64_t>(low) - static_cast<std::int64_t>(longest_q) -
                            static_cast<std::int64_t>(longest_q) / 10) /
                                   2 -
                               8);
        const std::int64_t last = std::min(kBinBias - 2, static_cast<std::int64_t>(high) / 2 + 8);
        if (first <= last && histogram.size() < static_cast<std::size_t>(last - first + 3))
            histogram.resize(static_cast<std::size_t>(last - first + 3), 0);
        // Room for a whole vector past the last live incidence.
        live_frames.resize(n + kLanes);
        live_qs.resize(n + kLanes);
        live_ends.resize(n + kLanes);
        at_bin.resize(n + kLanes);

        // Speeds ascending, bins ascending within one: the first of the most votes wins, so a
        // higher speed or bin needs strictly more.
        TrackBest won{track, 0, 0, 0};
        std::size_t live = 0;
        const std::uint32_t* cap = caps.data() + group.caps;
        for (int e = -kSpeedSteps; e <= kSpeedSteps; ++e) {
            const auto slot = static_cast<std::size_t>(e + kSpeedSteps);
            std::size_t kept = 0;
            // Without a branch: which incidences end is a coin toss.
            for (std::size_t k = 0; k < live; ++k) {
                live_frames[kept] = live_frames[k];
                live_qs[kept] = live_qs[k];
                live_ends[kept] = live_ends[k];
                kept += live_ends[k] >= e ? 1 : 0;
            }
            for (std::uint32_t k = starts[slot]; k < starts[slot + 1]; ++k) {
                live_frames[kept] = frames[k];
                live_qs[kept] = qs[k];
                live_ends[kept++] = ends[k];
            }
            live = kept;
            const std::uint32_t most = cap[(e + kSpeedSteps) / kGroupSpeeds];
            if (most <= won.votes || (pruned && top.size() == keep && most < top.back().first))
                continue;
            const std::size_t votes_cast =
                cast_votes(speed_of(e), std::span<const float>(live_frames.data(), live),
                           std::span<const float>(live_qs.data(), live), first, histogram.data(),
                           at_bin.data());
            // The most votes, then the lowest place, as one branch-free maximum.
            std::uint64_t top = 0;
            for (std::size_t k = 0; k < votes_cast; ++k) {
                const std::uint32_t p = at_bin[k];
                const std::uint32_t v = histogram[p - 1] + histogram[p] + histogram[p + 1];
                top = std::max(top, std::uint64_t{v} << 32 | ~p);
            }
            const auto votes = static_cast<std::uint32_t>(top >> 32);
            const std::uint32_t place = ~static_cast<std::uint32_t>(top);
            for (std::size_t k = 0; k < votes_cast; ++k) histogram[at_bin[k]] = 0;
            if (votes > won.votes) {
                won = {track, votes, e, static_cast<std::int64_t>(place) - 1 + first};
            }
        }
        // Passed-over speeds may have hidden a count, but none that would enter the best.
        if (won.votes == 0 || (pruned && top.size() == keep && won.votes < top.back().first))
            continue;
        best.push_back(won);
        if (pruned) {
            const std::pair<std::uint32_t, std::uint32_t> entry{won.votes, track};
            top.insert(std::upper_bound(top.begin(), top.end(), entry,
                                        [](const auto& a, const auto& b) {
                                            return a.first != b.first ? a.first > b.first
                                                                      : a.second < b.second;
                                        }),
                       entry);
            if (top.size() > keep) top.pop_back();
        }
    }
    if (pruned) {
        std::sort(best.begin(), best.end(),
                  [](const TrackBest& a, const TrackBest& b) { return a.track < b.track; });
    }
    return best;
}

bool Index::touches_common(std::span<const Pair> query) const {
    for (const Pair& p : query) {
        for (int e = -kSpeedSteps; e <= kSpeedSteps; ++e) {
            const std::int64_t g = round_half_away(speed_of(e) * static_cast<float>(p.dt));
            if (g < kMinDt || g > kMaxDt) continue;
            if (bucket(landmark_hash(p.bin, p.dbin, static_cast<std::uint32_t>(g))).size() >
                kMaxBucket)
                return true;
        }
    }
    return false;
}

std::vector<Hit> Index::ranked(const std::vector<TrackBest>& best, std::size_t limit) {
    std::vector<Hit> hits;
    hits.reserve(best.size());
    for (const TrackBest& t : best) {
        hits.push_back(
            {t.track, speed_of(t.e), static_cast<float>(t.bin) * 2.0f * 0.016f, t.votes});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.votes > b.votes; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
}

}  // namespace lumbra_engine::fingerprint
