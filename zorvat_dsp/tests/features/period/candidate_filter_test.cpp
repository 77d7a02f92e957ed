#include "zorvat_dsp/features/period/candidate_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/log_capture.hpp"

namespace zorvat_dsp::features::period {
namespace {

using Candidates = std::vector<BpmCandidate>;
using Estimates = std::vector<BpmEstimate>;

TEST(MergeBpmCandidates, Cases) {
    struct Case {
        const char* name;
        Candidates autocorrelation;
        Candidates comb;
        Estimates expected;
    };
    const Case cases[] = {
        {"both empty", {}, {}, {}},
        // Double-tempo correction into one cluster; direct support from both lists and from the
        // comb inside the range: min((1 + 1) / 2 + 1) · 0.6, 1) · 1.5 · 1.4.
        {"double tempo", {{240.0f, 1.0f}}, {{120.0f, 1.0f}}, {{120.0f, 2.1f, 2}}},
        {"double of an out-of-range comb tempo when the autocorrelation is above 200",
         {{400.0f, 1.0f}},
         {{200.0f, 1.0f}},
         {{200.0f, 1.5f, 2}}},
        {"half tempo", {{60.0f, 1.0f}}, {{120.0f, 1.0f}}, {{120.0f, 2.1f, 2}}},
        {"nearby tempi merge", {{128.0f, 0.9f}}, {{129.5f, 1.0f}}, {{128.75f, 2.1f, 2}}},
        // |100 − 130| = 30 sets the disagreement flag: 0.7 each; the comb's own tempo gets × 1.4.
        {"disagreement",
         {{100.0f, 1.0f}},
         {{130.0f, 1.0f}},
         {{130.0f, 0.98f, 1}, {100.0f, 0.7f, 1}}},
        // 121.9 moves the mean to 120.95, so 122.8 still joins (2.8 from the first member).
        {"chain", {{120.0f, 0.9f}, {121.9f, 0.8f}, {122.8f, 0.7f}}, {}, {{121.566666f, 1.0f, 3}}},
        {"no chain",
         {{120.0f, 0.9f}, {121.9f, 0.8f}, {123.5f, 0.7f}},
         {},
         {{120.95f, 1.0f, 2}, {123.5f, 0.7f, 1}}},
        // Nothing in 60–180: no safety boost, ordered by halved confidence.
        {"all out of range",
         {{200.0f, 0.8f}},
         {{220.0f, 0.5f}},
         {{200.0f, 0.56f, 1}, {220.0f, 0.35f, 1}}},
        {"one list empty", {}, {{90.0f, 1.0f}}, {{90.0f, 1.4f, 1}}},
    };
    for (const Case& c : cases) {
        const auto got = merge_bpm_candidates(c.autocorrelation, c.comb, 50.0f);
        ASSERT_TRUE(got.has_value()) << c.name;
        ASSERT_EQ(got->size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_NEAR((*got)[i].bpm, c.expected[i].bpm, 1e-4f) << c.name << " #" << i;
            EXPECT_NEAR((*got)[i].confidence, c.expected[i].confidence, 1e-5f)
                << c.name << " #" << i;
            EXPECT_EQ((*got)[i].method_agreement, c.expected[i].method_agreement)
                << c.name << " #" << i;
        }
    }
}

TEST(MergeBpmCandidates, SafetyBoostAndRangeWarning) {
    {
        const testing::LogCapture capture;
        // Five out-of-range comb tempi come first; the sixth estimate, at 100, is doubled.
        const Candidates comb{{200.0f, 1.0f}, {210.0f, 1.0f}, {220.0f, 1.0f},
                              {230.0f, 1.0f}, {240.0f, 1.0f}, {100.0f, 0.3f}};
        const auto got = merge_bpm_candidates({}, comb, 50.0f);
        ASSERT_TRUE(got.has_value());
        const auto boosted =
            std::find_if(got->begin(), got->end(), [](const auto& e) { return e.bpm == 100.0f; });
        ASSERT_NE(boosted, got->end());
        EXPECT_FLOAT_EQ(boosted->confidence, 0.3f * 2.0f);
        const auto debug = capture.messages(log::Level::Debug);
        EXPECT_NE(std::find(debug.begin(), debug.end(),
                            "Safety boost: No reasonable-range candidate in top 5, boosting "
                            "100.00 BPM (was at position 6, confidence: 0.300)"),
                  debug.end());
        EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
    }
    const testing::LogCapture capture;
    ASSERT_TRUE(merge_bpm_candidates({{200.0f, 0.8f}}, {{220.0f, 0.5f}}, 50.0f).has_value());
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{"No reasonable-range candidates (60-180 BPM) found in "
                                       "merged estimates! Total estimates: 2"});
}

TEST(RangeOrder, ClosenessRuleAndInsertion) {
    const BpmEstimate in_high{120.0f, 0.9f, 1};
    const BpmEstimate in_low{120.0f, 0.2f, 1};
    const BpmEstimate out{200.0f, 1.6f, 1};  // scores 0.8
    EXPECT_TRUE(precedes_in_range_order(in_high, out));
    EXPECT_FALSE(precedes_in_range_order(out, in_high));
    EXPECT_TRUE(precedes_in_range_order(out, in_low));
    EXPECT_FALSE(precedes_in_range_order(in_low, out));
    // Equal scores: the higher agreement; still equal: neither moves.
    EXPECT_TRUE(precedes_in_range_order({100.0f, 0.5f, 3}, {110.0f, 0.5f, 2}));
    EXPECT_FALSE(precedes_in_range_order({100.0f, 0.5f, 2}, {110.0f, 0.5f, 2}));

    struct Case {
        const char* name;
        Estimates list;
        Estimates sorted;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // z cannot pass y (0.6 apart), but x passes z on score and then y through closeness.
        {"insertion order",
         {{200.0f, 1.8f, 1}, {100.0f, 0.3f, 1}, {110.0f, 0.6f, 1}},
         {{110.0f, 0.6f, 1}, {200.0f, 1.8f, 1}, {100.0f, 0.3f, 1}}},
        {"NaN confidences fall back to agreement",
         {{100.0f, nan, 1}, {110.0f, 0.5f, 2}, {120.0f, nan, 3}},
         {{120.0f, nan, 3}, {110.0f, 0.5f, 2}, {100.0f, nan, 1}}},
    };
    for (const Case& c : cases) {
        Estimates list = c.list;
        sort_in_range_order(list);
        ASSERT_EQ(list.size(), c.sorted.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].bpm, c.sorted[i].bpm) << c.name << " #" << i;
        }
    }
}

}  // namespace
}  // namespace zorvat_dsp::features::period
