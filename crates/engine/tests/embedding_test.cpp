#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "lumbra_engine/embedding.hpp"

namespace lumbra_engine {
namespace {

TEST(StyleNames, FourHundredDistinctLabelsInModelOrder) {
    const auto names = style_names();
    ASSERT_EQ(names.size(), 400u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 400u);
    // Every fiftieth label, as the model's output table marks them.
    const std::pair<std::size_t, std::string_view> marks[] = {
        {0, "Boogie Woogie"}, {50, "Deep House"}, {100, "Jumpstyle"},  {150, "Hindustani"},
        {200, "Screw"},       {250, "Merengue"},  {300, "Reggae-Pop"}, {350, "Math Rock"},
        {399, "Theme"},       {153, "Laïkó"},     {163, "Éntekhno"},   {395, "Yé-Yé"}};
    for (const auto& [index, name] : marks) EXPECT_EQ(names[index], name) << index;
}

Embedding with_styles(std::vector<std::pair<std::size_t, float>> set) {
    Embedding e;
    e.styles.assign(STYLE_COUNT, 0.0f);
    for (const auto& [index, p] : set) e.styles[index] = p;
    return e;
}

TEST(TopStyles, TakesTheBestThenThoseAtLeastFifteenPercentAtMostFive) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, float>> styles;
        std::vector<std::pair<std::size_t, float>> expected;
    };
    const Case cases[] = {
        {"the best at 0.10 comes alone", {{7, 0.10f}, {8, 0.09f}}, {{7, 0.10f}}},
        {"five of six above the line",
         {{1, 0.5f}, {2, 0.3f}, {3, 0.2f}, {4, 0.16f}, {5, 0.15f}, {6, 0.14f}},
         {{1, 0.5f}, {2, 0.3f}, {3, 0.2f}, {4, 0.16f}, {5, 0.15f}}},
        {"never more than five",
         {{10, 0.9f}, {11, 0.8f}, {12, 0.7f}, {13, 0.6f}, {14, 0.5f}, {15, 0.4f}},
         {{10, 0.9f}, {11, 0.8f}, {12, 0.7f}, {13, 0.6f}, {14, 0.5f}}},
        {"ties keep table order",
         {{30, 0.4f}, {20, 0.4f}, {25, 0.4f}},
         {{20, 0.4f}, {25, 0.4f}, {30, 0.4f}}},
        {"stops at the first below the line", {{0, 0.6f}, {1, 0.149f}, {2, 0.149f}}, {{0, 0.6f}}},
        {"all zero: the first label", {}, {{0, 0.0f}}},
        // Total order puts a positive NaN above every number; it is the best, and nothing
        // compares at least 0.15 after it.
        {"a NaN sorts first", {{3, 0.9f}, {9, nan}}, {{9, nan}, {3, 0.9f}}},
    };
    const auto names = style_names();
    for (const Case& c : cases) {
        const auto top = with_styles(c.styles).top_styles();
        ASSERT_EQ(top.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < top.size(); ++i) {
            EXPECT_EQ(top[i].first, names[c.expected[i].first]) << c.what << " #" << i;
            if (std::isnan(c.expected[i].second)) {
                EXPECT_TRUE(std::isnan(top[i].second)) << c.what;
            } else {
                EXPECT_EQ(top[i].second, c.expected[i].second) << c.what << " #" << i;
            }
        }
    }
}

TEST(TopStyles, NegativeZeroSortsBelowZeroAndShortListsAreFine) {
    Embedding e;
    e.styles = {-0.0f, 0.0f};
    auto top = e.top_styles();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].first, style_names()[1]);

    e.styles.clear();
    EXPECT_TRUE(e.top_styles().empty());

    e.styles.assign(STYLE_COUNT + 3, 0.0f);
    e.styles[STYLE_COUNT + 1] = 1.0f;  // beyond the table: no label, ignored
    top = e.top_styles();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].first, style_names()[0]);
}

}  // namespace
}  // namespace lumbra_engine
