#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/log_capture.hpp"
#include "zorvat_dsp/features/key/key_clarity.hpp"
#include "zorvat_dsp/features/key/templates.hpp"

namespace zorvat_dsp::features::key {
namespace {

float norm(const Profile& p) {
    float sum = 0.0f;
    for (const float x : p) sum += x * x;
    return std::sqrt(sum);
}

std::size_t argmax(const Profile& p) {
    return static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
}

TEST(KeyTemplates, SetIndexRuleAndPublishedValues) {
    const auto kk = KeyTemplates::new_with_template_set(0);
    const auto one = KeyTemplates::new_with_template_set(1);
    const auto last = KeyTemplates::new_with_template_set(255);
    EXPECT_EQ(one.major_templates, last.major_templates);
    EXPECT_EQ(one.minor_templates, last.minor_templates);
    EXPECT_NE(kk.major_templates, one.major_templates);
    // Set 0, C major starts 6.35, 2.23, 3.48 over a norm of 12.8328.
    EXPECT_NEAR(kk.major_templates[0][0], 0.4948f, 1e-4f);
    EXPECT_NEAR(kk.major_templates[0][1], 0.1738f, 1e-4f);
    EXPECT_NEAR(kk.major_templates[0][2], 0.2712f, 1e-4f);
    EXPECT_NEAR(kk.minor_templates[0][0], 6.33f / 13.4574f, 1e-5f);
    EXPECT_NEAR(one.major_templates[0][0], 5.0f / 11.8427f, 1e-5f);
    // Set 1's own minor profile: 5.0 on the tonic and the minor third.
    EXPECT_NEAR(one.minor_templates[0][0], 0.4066f, 1e-4f);
    EXPECT_NEAR(one.minor_templates[0][3], 0.4066f, 1e-4f);
    EXPECT_NEAR(one.minor_templates[0][10], 4.0f / 12.2984f, 1e-5f);
}

TEST(KeyTemplates, UnitLengthRotationsWithTonicAndFifthInPlace) {
    for (const std::uint8_t set : {0, 1}) {
        const auto t = KeyTemplates::new_with_template_set(set);
        for (std::size_t tonic = 0; tonic < 12; ++tonic) {
            EXPECT_NEAR(norm(t.major_templates[tonic]), 1.0f, 1e-6f);
            EXPECT_NEAR(norm(t.minor_templates[tonic]), 1.0f, 1e-6f);
            for (std::size_t i = 0; i < 12; ++i) {
                EXPECT_FLOAT_EQ(t.major_templates[tonic][(i + tonic) % 12],
                                t.major_templates[0][i]);
                EXPECT_FLOAT_EQ(t.minor_templates[tonic][(i + tonic) % 12],
                                t.minor_templates[0][i]);
            }
        }
    }
    const auto kk = KeyTemplates::new_with_template_set(0);
    // D major: tonic at 2, the fifth (5.19, second largest) at 9.
    const Profile& d = kk.major_templates[2];
    EXPECT_EQ(argmax(d), 2u);
    Profile rest = d;
    rest[2] = 0.0f;
    EXPECT_EQ(argmax(rest), 9u);
    // A minor: tonic at 9, the minor third's 5.38 at 0.
    const Profile& am = kk.minor_templates[9];
    EXPECT_EQ(argmax(am), 9u);
    EXPECT_NEAR(am[0], 5.38f / 13.4574f, 1e-5f);
}

std::vector<ScoreEntry> entries(std::initializer_list<float> scores) {
    std::vector<ScoreEntry> out;
    for (const float s : scores) out.push_back({Key{Key::Major, 0}, s});
    return out;
}

TEST(KeyClarity, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<ScoreEntry> scores;
        float clarity;
    };
    const Case cases[] = {
        {{}, 0.0f},
        {entries({5.0f}), 0.0f},
        {std::vector<ScoreEntry>(24, {Key{}, 0.0f}), 0.0f},
        {entries({1.0f, 0.0f}), 0.5f},
        {entries({0.0f, 1.0f}), 0.0f},
        {entries({3.0f, 1.0f, 1.0f, 1.0f}), 0.75f},
        // Values that are not numbers still give a number in [0, 1].
        {entries({nan, 1.0f, 0.0f}), 0.0f},
        {entries({1.0f, nan, 0.0f}), 0.0f},
        {entries({inf, 1.0f, 0.0f}), 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(compute_key_clarity(c.scores), c.clarity) << c.scores.size();
    }
}

TEST(KeyClarity, LogsTheEntryCount) {
    const testing::LogCapture capture;
    compute_key_clarity(entries({1.0f, 0.0f}));
    EXPECT_EQ(capture.lines(), (std::vector<testing::CapturedLine>{
                                   {log::Level::Debug, "zorvat_dsp::features::key::key_clarity",
                                    "Computing key clarity from 2 scores"}}));
}

}  // namespace
}  // namespace zorvat_dsp::features::key
