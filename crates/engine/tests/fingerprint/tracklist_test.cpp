#include "lumbra_engine/tracklist.hpp"

#include <gtest/gtest.h>

namespace lumbra_engine::fingerprint {
namespace {

constexpr float kHop = 5.0f;

// A hit of a track played at speed 1 from recording time `from`; `windows` adds the window's
// start to the offset.
Hit at(std::uint32_t track, std::uint32_t votes, float from = 0.0f) {
    return {track, 1.0f, -from, votes};
}

// Windows at 0, 5, 10, ... with the given hits.
std::vector<Window> windows(std::vector<std::vector<Hit>> hits) {
    std::vector<Window> out;
    for (std::size_t i = 0; i < hits.size(); ++i) out.push_back({kHop * i, hits[i]});
    for (auto& [t, list] : out) {
        for (Hit& h : list) h.offset += t;
    }
    return out;
}

}  // namespace

void PrintTo(const Found& f, std::ostream* os) {
    *os << "{track " << f.track << ", " << f.start << ".." << f.end << " s, speed " << f.speed
        << ", offset " << f.offset << ", votes " << f.votes << ", strong_at ";
    if (f.strong_at) {
        *os << *f.strong_at << "}";
    } else {
        *os << "none}";
    }
}

namespace {

Found found(std::uint32_t track, float start, float end, std::uint32_t votes,
            std::optional<float> strong_at = std::nullopt, float speed = 1.0f,
            float offset = 0.0f) {
    return {strong_at, track, start, end, speed, offset, votes};
}

TEST(Tracklist, KeepsRunsOfMoreThanOneWindowAndMoreThan35Votes) {
    struct Case {
        const char* name;
        std::vector<std::vector<Hit>> hits;
        std::vector<Found> want;
    };
    const Case cases[] = {
        {"one window is never enough", {{at(1, 200)}}, {}},
        {"two windows with 36 votes", {{at(1, 20)}, {at(1, 36)}}, {found(1, 0, 10, 36, 0.0f)}},
        {"two windows with 35 votes", {{at(1, 20)}, {at(1, 35)}}, {}},
        {"a top hit of 11 votes names no strong track and is ignored",
         {{at(1, 11)}, {at(1, 40)}, {at(1, 40)}},
         {found(1, 5, 15, 40, 5.0f, 1.0f, 5.0f)}},
        {"a track that never leads a window is not listed",
         {{at(2, 90), at(1, 40)}, {at(2, 90), at(1, 40)}},
         {found(2, 0, 10, 90, 0.0f)}},
        {"a track that leads once is listed from there",
         {{at(2, 90), at(1, 40, 30.0f)},
          {at(1, 90, 30.0f), at(2, 40)},
          {at(2, 90), at(1, 40, 30.0f)}},
         {found(2, 0, 15, 90, 0.0f), found(1, 0, 15, 90, 5.0f, 1.0f, -30.0f)}},
        {"a top hit with less than twice the fourth's votes leads nothing",
         {{at(1, 60), at(2, 55), at(3, 50), at(4, 31)},
          {at(1, 60), at(2, 55), at(3, 50), at(4, 31)}},
         {}},
        {"a top hit with twice the fourth's votes leads",
         {{at(1, 60), at(2, 55), at(3, 50), at(4, 31)},
          {at(1, 62), at(2, 55), at(3, 50), at(4, 31)}},
         {found(1, 0, 10, 62, 5.0f)}},
        {"missing from two windows, found in the third: one run",
         {{at(1, 40)}, {}, {}, {at(1, 40)}},
         {found(1, 0, 20, 40, 0.0f)}},
        {"missing from three windows: two runs of one hit each, both dropped",
         {{at(1, 40)}, {}, {}, {}, {at(1, 40)}},
         {}},
        {"missing from three windows: two runs, merged again by tidy",
         {{at(1, 40)}, {at(1, 40)}, {}, {}, {}, {at(1, 50)}, {at(1, 40)}},
         {found(1, 0, 35, 50, 0.0f)}},
        {"an offset that disagrees starts a run of its own",
         {{at(1, 40)}, {at(1, 40)}, {at(1, 40, -30.0f)}, {at(1, 40, -30.0f)}},
         {found(1, 0, 20, 40, 0.0f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tracklist(windows(c.hits), kHop), c.want);
    }
}

TEST(Tracklist, RunTakesSpeedAndOffsetFromItsFirstHitAndVotesFromItsBest) {
    // Track 4 at 1.03 from 90 s: its offset at window t is (t - 90) * 1.03.
    std::vector<Window> w;
    for (int k = 0; k < 6; ++k) {
        const float t = 90.0f + kHop * k;
        const float speed = k == 0 ? 1.03f : 1.025f;  // later hits wobble; the run keeps the first
        w.push_back({t, {Hit{4, speed, (t - 90.0f) * 1.03f + (k % 2) * 0.1f, 30u + 10u * k}}});
    }
    w[0].second[0].votes = 11;  // too weak: the run starts at 95 s
    const std::vector<Found> got = tracklist(w, kHop);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], found(4, 95.0f, 115.0f + kHop, 80, 95.0f, 1.025f, 5.0f * 1.03f + 0.1f));
}

TEST(Tracklist, ExtrapolatedOffsetAllowsTwoSecondsPlusTwoPercent) {
    // Window at 50 s, 50 s after the run's start: the allowance is 50 * 0.02 + 2 = 3 s.
    for (float drift : {2.9f, 3.1f}) {
        SCOPED_TRACE(drift);
        std::vector<Window> w = {{0.0f, {at(1, 40)}}};
        for (int k = 1; k <= 10; ++k) w.push_back({kHop * k, {}});
        w[10].second = {Hit{1, 1.0f, 50.0f + drift, 40}};
        // Keep the run alive with hits that agree exactly in between.
        for (int k = 1; k < 10; ++k) w[k].second = {Hit{1, 1.0f, kHop * k, 20}};
        const std::vector<Found> got = tracklist(w, kHop);
        // 3.1 s off, the last hit opens a run of its own with one hit, which is dropped.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].end, drift < 3.0f ? 55.0f : 50.0f);
    }
}

TEST(Tidy, MergesPiecesOfOneTrackWithin60Seconds) {
    struct Case {
        const char* name;
        std::vector<Found> in;
        std::vector<Found> want;
    };
    const Case cases[] = {
        {"50 s apart: one entry spanning both",
         {found(1, 0, 100, 60, 5.0f, 1.0f), found(1, 150, 200, 80, std::nullopt, 1.02f)},
         {found(1, 0, 200, 80, 5.0f, 1.02f)}},
        {"70 s apart: two entries",
         {found(1, 0, 100, 60, 5.0f), found(1, 170, 200, 80)},
         {found(1, 0, 100, 60, 5.0f), found(1, 170, 200, 80)}},
        {"strong_at: taken when missing, else the earlier",
         {found(1, 0, 100, 90), found(1, 120, 200, 40, 130.0f), found(1, 150, 210, 40, 125.0f)},
         {found(1, 0, 210, 90, 125.0f)}},
        {"fewer votes keep the first piece's speed",
         {found(1, 0, 100, 90, std::nullopt, 1.0f), found(1, 50, 120, 90, std::nullopt, 1.05f)},
         {found(1, 0, 120, 90, std::nullopt, 1.0f)}},
        {"input order does not matter: sorted by start first",
         {found(1, 150, 200, 80), found(1, 0, 100, 60)},
         {found(1, 0, 200, 80)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tidy(c.in, kHop), c.want);
    }
}

TEST(Tidy, DropsNearDuplicatesOfOtherTracks) {
    struct Case {
        const char* name;
        std::vector<Found> in;
        std::vector<Found> want;
    };
    const Case cases[] = {
        {"100 and 85 votes with the same timing: the 100 stays",
         {found(1, 0, 100, 85, 0.0f), found(2, 0, 100, 100, 0.0f)},
         {found(2, 0, 100, 100, 0.0f)}},
        {"100 and 70 votes: both stay",
         {found(1, 0, 100, 70, 0.0f), found(2, 0, 100, 100, 0.0f)},
         {found(1, 0, 100, 70, 0.0f), found(2, 0, 100, 100, 0.0f)}},
        {"exactly 80 %: still a duplicate",
         {found(1, 0, 100, 100), found(2, 4, 104, 80)},
         {found(1, 0, 100, 100)}},
        {"the strong one wins with fewer votes",
         {found(1, 0, 100, 100), found(2, 0, 100, 85, 10.0f)},
         {found(2, 0, 100, 85, 10.0f)}},
        {"and stays when it came first",
         {found(1, 0, 100, 85, 10.0f), found(2, 0, 100, 100)},
         {found(1, 0, 100, 85, 10.0f)}},
        {"equal votes: the first stays",
         {found(1, 0, 100, 90), found(2, 0, 100, 90)},
         {found(1, 0, 100, 90)}},
        {"start more than a hop apart: both stay",
         {found(1, 0, 100, 90), found(2, 5.5f, 100, 90)},
         {found(1, 0, 100, 90), found(2, 5.5f, 100, 90)}},
        {"speeds 0.006 apart: both stay",
         {found(1, 0, 100, 90, std::nullopt, 1.0f), found(2, 0, 100, 90, std::nullopt, 1.006f)},
         {found(1, 0, 100, 90, std::nullopt, 1.0f), found(2, 0, 100, 90, std::nullopt, 1.006f)}},
        {"offsets 2 s apart: both stay",
         {found(1, 0, 100, 90, std::nullopt, 1.0f, 0.0f),
          found(2, 0, 100, 90, std::nullopt, 1.0f, 2.0f)},
         {found(1, 0, 100, 90, std::nullopt, 1.0f, 0.0f),
          found(2, 0, 100, 90, std::nullopt, 1.0f, 2.0f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tidy(c.in, kHop), c.want);
    }
}

TEST(Tidy, OrdersByStrongAtWhereSetElseStart) {
    const std::vector<Found> in = {found(1, 310, 400, 50), found(2, 280, 400, 50, 300.0f),
                                   found(3, 250, 270, 50)};
    const std::vector<Found> got = tidy(in, kHop);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].track, 3u);
    EXPECT_EQ(got[1].track, 2u);
    EXPECT_EQ(got[2].track, 1u);
    EXPECT_TRUE(tidy({}, kHop).empty());
}

}  // namespace
}  // namespace lumbra_engine::fingerprint
