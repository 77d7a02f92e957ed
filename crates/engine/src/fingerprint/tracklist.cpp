#include "lumbra_engine/tracklist.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace lumbra_engine::fingerprint {
namespace {

// A chain of consistent hits of one track while it is being built.
struct Run {
    std::optional<float> strong_at;
    std::uint32_t track = 0;
    float start = 0.0f;
    float end = 0.0f;
    float speed = 1.0f;
    float offset = 0.0f;
    std::uint32_t max_votes = 0;
    std::uint64_t last_window = 0;
    std::uint64_t hit_count = 0;
};

constexpr std::uint32_t kMinVotes = 12;   // fewer are noise, in a window of 15 s
constexpr std::uint32_t kKeepVotes = 35;  // a run needs more than this at its best
// A top hit names the track playing only when it has this many times the votes of the window's
// fourth hit. Tracks that share drum sounds with the one playing all collect votes from them, and
// where no library track is playing the top four are level: there the top hit has at most 1.8
// times the fourth's votes, while a track that is playing has well over 2 times in some window of
// its run (4 to 20 times at its best; 2.4 for a turntable-sped track recorded through a room).
constexpr std::uint32_t kClearOf = 2;
constexpr std::size_t kBackground = 3;      // the fourth hit stands for the window's background
constexpr std::uint64_t kReachWindows = 3;  // a run can be picked up this many windows later
constexpr std::uint64_t kCloseAfter = 2;    // windows without a hit before a run closes
constexpr float kMergeGap = 60.0f;          // seconds between two pieces of one track

bool before(float a, float b) {
    return std::strong_order(a, b) < 0;
}

}  // namespace

std::vector<Found> tracklist(std::span<const Window> windows, float hop) {
    std::vector<Run> active;
    std::vector<Run> closed;
    for (std::uint64_t w = 0; w < windows.size(); ++w) {
        const float t = windows[w].first;
        const std::vector<Hit>& hits = windows[w].second;
        std::optional<std::uint32_t> strong;
        if (!hits.empty() && hits[0].votes >= kMinVotes &&
            (hits.size() <= kBackground ||
             hits[0].votes >= std::uint64_t{kClearOf} * hits[kBackground].votes)) {
            strong = hits[0].track;
        }

        for (const Hit& p : hits) {
            if (p.votes < kMinVotes) continue;
            const bool is_strong = strong == p.track;
            auto run = std::find_if(active.begin(), active.end(), [&](const Run& r) {
                if (r.track != p.track || w - r.last_window > kReachWindows) return false;
                const float elapsed = t - r.start;
                return std::abs(p.offset - (r.offset + elapsed * r.speed)) < elapsed * 0.02f + 2.0f;
            });
            if (run != active.end()) {
                run->last_window = w;
                run->hit_count += 1;
                run->end = t + hop;
                run->max_votes = std::max(run->max_votes, p.votes);
                if (is_strong && !run->strong_at) run->strong_at = t;
            } else {
                active.push_back({is_strong ? std::optional<float>(t) : std::nullopt, p.track, t,
                                  t + hop, p.speed, p.offset, p.votes, w, 1});
            }
        }

        auto stale = std::stable_partition(active.begin(), active.end(), [&](const Run& r) {
            return w - r.last_window <= kCloseAfter;
        });
        closed.insert(closed.end(), stale, active.end());
        active.erase(stale, active.end());
    }
    closed.insert(closed.end(), active.begin(), active.end());

    std::vector<Found> kept;
    for (const Run& r : closed) {
        // A run that never led a window is a track that only shares sounds with the ones playing.
        if (r.strong_at && r.hit_count > 1 && r.max_votes > kKeepVotes) {
            kept.push_back({r.strong_at, r.track, r.start, r.end, r.speed, r.offset, r.max_votes});
        }
    }
    return tidy(std::move(kept), hop);
}

std::vector<Found> tidy(std::vector<Found> found, float hop) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return before(a.start, b.start); });

    // Pieces of one track: a DJ's loop or a fingerprint gap splits a track into several runs.
    std::vector<Found> kept;
    for (const Found& f : found) {
        auto m = std::find_if(kept.rbegin(), kept.rend(), [&](const Found& k) {
            return k.track == f.track && f.start <= k.end + kMergeGap;
        });
        if (m == kept.rend()) {
            kept.push_back(f);
            continue;
        }
        m->end = std::fmax(m->end, f.end);
        if (!m->strong_at) {
            m->strong_at = f.strong_at;
        } else if (f.strong_at) {
            m->strong_at = std::fmin(*m->strong_at, *f.strong_at);
        }
        if (f.votes > m->votes) {
            m->votes = f.votes;
            m->speed = f.speed;
        }
    }

    // One passage matched to two library tracks (the same recording in the library twice).
    std::vector<Found> result;
    for (const Found& m : kept) {
        auto d = std::find_if(result.begin(), result.end(), [&](const Found& d) {
            const std::uint64_t lo = std::min(d.votes, m.votes);
            const std::uint64_t hi = std::max(d.votes, m.votes);
            return d.track != m.track && std::abs(d.start - m.start) <= hop &&
                   std::abs(d.end - m.end) <= hop && std::abs(d.speed - m.speed) < 0.006f &&
                   std::abs(d.offset - m.offset) < 2.0f && lo * 5 >= hi * 4;
        });
        if (d == result.end()) {
            result.push_back(m);
        } else if (d->strong_at.has_value() != m.strong_at.has_value()) {
            if (m.strong_at) *d = m;
        } else if (m.votes > d->votes) {
            *d = m;
        }
    }

    std::stable_sort(result.begin(), result.end(), [](const Found& a, const Found& b) {
        return before(a.strong_at.value_or(a.start), b.strong_at.value_or(b.start));
    });
    return result;
}

}  // namespace lumbra_engine::fingerprint
