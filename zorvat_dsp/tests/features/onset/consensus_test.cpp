#include "zorvat_dsp/features/onset/consensus.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace zorvat_dsp::features::onset {
namespace {

using List = std::vector<std::uint64_t>;
constexpr std::array<float, 4> kEqual{0.25f, 0.25f, 0.25f, 0.25f};

TEST(VoteOnsets, ClustersAndConfidences) {
    struct Case {
        const char* name;
        List energy, spectral, hfc, hpss;
        std::array<float, 4> weights;
        std::vector<OnsetCandidate> expected;
    };
    const Case cases[] = {
        {"four empty lists", {}, {}, {}, {}, kEqual, {}},
        {"two energy onsets in tolerance count twice",
         {1000, 2000},
         {},
         {},
         {},
         kEqual,
         {{1500, 1500.0f / 44100.0f, 0.5f, 1}}},
        {"all four detectors agree",
         {44100},
         {44300},
         {44000},
         {44200},
         kEqual,
         {{44150, 44150.0f / 44100.0f, 1.0f, 4}}},
        {"exactly the tolerance apart joins, one more sample does not",
         {0, 2205 + 4410},
         {2205},
         {},
         {},
         kEqual,
         {{1102, 1102.0f / 44100.0f, 0.5f, 2}, {6615, 6615.0f / 44100.0f, 0.25f, 1}}},
        {"single linkage chains through members",
         {0},
         {2000},
         {4000},
         {6000},
         kEqual,
         {{3000, 3000.0f / 44100.0f, 1.0f, 4}}},
        {"ordered by confidence, ties in cluster order",
         {100, 50000, 100000},
         {50100},
         {100100},
         {},
         kEqual,
         {{50050, 50050.0f / 44100.0f, 0.5f, 2},
          {100050, 100050.0f / 44100.0f, 0.5f, 2},
          {100, 100.0f / 44100.0f, 0.25f, 1}}},
        {"weights sum to zero",
         {10},
         {20},
         {},
         {},
         {0.0f, 0.0f, 0.0f, 0.0f},
         {{15, 15.0f / 44100.0f, 0.0f, 2}}},
        {"confidence clamped to 1",
         {1, 2, 3},
         {},
         {},
         {},
         {1.0f, 0.0f, 0.0f, 0.0f},
         {{2, 2.0f / 44100.0f, 1.0f, 1}}},
    };
    for (const Case& c : cases) {
        const auto got = vote_onsets(c.energy, c.spectral, c.hfc, c.hpss, c.weights, 50, 44100);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(VoteOnsets, ArgumentChecksRunEvenOnEmptyLists) {
    EXPECT_EQ(vote_onsets({}, {}, {}, {}, kEqual, 50, 0).error(),
              AnalysisError::invalid_input("Sample rate must be > 0"));
    EXPECT_EQ(vote_onsets({}, {}, {}, {}, kEqual, 0, 44100).error(),
              AnalysisError::invalid_input("Tolerance must be > 0"));
    EXPECT_EQ(vote_onsets({}, {}, {}, {}, {0.25f, -0.1f, 0.25f, 0.25f}, 50, 44100).error(),
              AnalysisError::invalid_input("Weights must be non-negative"));
}

TEST(VoteOnsets, LogLines) {
    const testing::LogCapture capture;
    ASSERT_TRUE(vote_onsets({1}, {2, 3}, {}, {90000}, kEqual, 50, 44100).has_value());
    EXPECT_EQ(capture.messages(log::Level::Debug),
              (std::vector<std::string>{"Voting on onsets: energy_flux=1, spectral_flux=2, hfc=0, "
                                        "hpss=1, tolerance=50ms",
                                        "Consensus voting produced 2 onset candidates"}));
}

}  // namespace
}  // namespace zorvat_dsp::features::onset
