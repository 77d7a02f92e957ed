#include "numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "format.hpp"

namespace zorvat_dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Clamp01, LimitsToTheUnitRangeAndMapsNanToZero) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0.5f, 0.5f}, {1.4f, 1.0f},  {-0.2f, 0.0f}, {kNaN, 0.0f},
                          {kInf, 1.0f}, {-kInf, 0.0f}, {0.0f, 0.0f},  {1.0f, 1.0f}};
    for (const auto& c : cases) EXPECT_EQ(clamp01(c.in), c.out) << c.in;
}

TEST(NanLastOrders, SortNumbersAndPutEveryNanLast) {
    std::vector<float> values = {kNaN, 3.0f, -1.0f, kNaN, 2.0f, kInf, kNaN, 0.5f};
    // Long enough that std::sort leaves insertion sort, where a bad comparator reads out of bounds.
    for (int i = 0; i < 40; ++i) values.push_back(i % 3 == 0 ? kNaN : static_cast<float>(i));

    auto ascending = values;
    std::sort(ascending.begin(), ascending.end(), AscendingNanLast{});
    auto descending = values;
    std::stable_sort(descending.begin(), descending.end(), DescendingNanLast{});

    const auto numbers =
        std::count_if(values.begin(), values.end(), [](float v) { return !std::isnan(v); });
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.begin() + numbers));
    EXPECT_TRUE(std::is_sorted(descending.rbegin() + (values.size() - numbers), descending.rend()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool in_tail = i >= static_cast<std::size_t>(numbers);
        EXPECT_EQ(std::isnan(ascending[i]), in_tail) << i;
        EXPECT_EQ(std::isnan(descending[i]), in_tail) << i;
    }
    EXPECT_EQ(descending.front(), kInf);
}

TEST(FormatFull, ShortestPlainDecimal) {
    EXPECT_EQ(format_full(240.0f), "240");
    EXPECT_EQ(format_full(0.1f), "0.1");
    EXPECT_EQ(format_full(1e-5f), "0.00001");
    EXPECT_EQ(format_full(-2.5f), "-2.5");
    EXPECT_EQ(format_full(44100.0f), "44100");
    EXPECT_EQ(format_full(kNaN), "NaN");
    EXPECT_EQ(format_full(-kInf), "-inf");
    EXPECT_EQ(format_full(0.1), "0.1");
}

}  // namespace
}  // namespace zorvat_dsp
