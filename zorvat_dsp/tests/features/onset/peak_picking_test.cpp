#include "features/onset/peak_picking.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zorvat_dsp::features::onset::detail {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PickPeaks, BoundaryRules) {
    struct Case {
        const char* name;
        std::vector<float> flux;
        float threshold;
        std::vector<std::size_t> frames;
    };
    const Case cases[] = {
        {"empty", {}, 0.0f, {}},
        {"single value never peaks", {5.0f}, 0.0f, {}},
        {"first value reaching its neighbour", {2.0f, 2.0f}, 1.0f, {1}},
        {"first value below its neighbour", {1.5f, 2.0f}, 1.0f, {2}},
        {"last value must exceed its neighbour", {2.0f, 2.0f, 3.0f}, 1.0f, {1, 3}},
        {"interior rise, then equal right neighbour", {0.0f, 3.0f, 3.0f, 0.0f}, 1.0f, {2}},
        {"plateau from the left is not a peak", {3.0f, 3.0f, 0.0f}, 1.0f, {1}},
        {"at the threshold is not above it", {0.0f, 1.0f, 0.0f}, 1.0f, {}},
        {"above the threshold", {0.0f, 1.5f, 0.0f}, 1.0f, {2}},
        {"several peaks ascending", {0.0f, 2.0f, 0.0f, 3.0f, 0.0f, 4.0f}, 1.0f, {2, 4, 6}},
        {"NaN never passes and blocks its neighbours", {0.0f, kNaN, 0.0f, 2.0f, kNaN}, 1.0f, {}},
        {"NaN threshold", {0.0f, 2.0f, 0.0f}, kNaN, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_peaks(c.flux, c.threshold), c.frames) << c.name;
    }
}

TEST(PercentileThreshold, IndexRuleAndNaN) {
    struct Case {
        const char* name;
        std::vector<float> flux;
        float percentile;
        float threshold;
    };
    const Case cases[] = {
        {"p = 0 is the minimum", {3.0f, 1.0f, 2.0f}, 0.0f, 1.0f},
        {"p = 1 is the maximum", {3.0f, 1.0f, 2.0f}, 1.0f, 3.0f},
        {"floor(L p)", {4.0f, 1.0f, 3.0f, 2.0f, 5.0f}, 0.5f, 3.0f},  // index 2
        {"0.8 of 10 values is index 8", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0.8f, 8.0f},
        {"NaN sorts last", {kNaN, 1.0f, 2.0f}, 0.5f, 2.0f},
        {"one value", {7.0f}, 0.3f, 7.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentile_threshold(c.flux, c.percentile), c.threshold) << c.name;
    }
}

}  // namespace
}  // namespace zorvat_dsp::features::onset::detail
