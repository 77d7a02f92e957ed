#include "zorvat_dsp/features/key/detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/key_print.hpp"
#include "support/log_capture.hpp"
#include "zorvat_dsp/features/key/key_clarity.hpp"

namespace zorvat_dsp::features::key {
namespace {

const KeyTemplates kKk = KeyTemplates::new_with_template_set(0);

std::vector<float> vec(const Profile& p) {
    return {p.begin(), p.end()};
}

constexpr Key kC{Key::Major, 0};
constexpr Key kD{Key::Major, 2};
constexpr Key kF{Key::Major, 5};
constexpr Key kG{Key::Major, 7};
constexpr Key kEm{Key::Minor, 4};
constexpr Key kAm{Key::Minor, 9};
constexpr Key kBm{Key::Minor, 11};

TEST(DetectKeyWeighted, CasesWithScoresOfBothModesOnOneScale) {
    // Every score is divided by the best of all 24, so the best key overall ends at 1.2 after the
    // fifths reinforcement and the other mode's best keeps its fraction of that. The relative
    // key of a template scores 0.9634 of it (the two profiles' correlation), so 1.1561.
    const std::vector<float> zeros(12, 0.0f);
    const std::vector<float> no_weights;
    const std::vector<float> zero_weights(1, 0.0f);
    struct Case {
        const char* name;
        Chroma chroma;
        std::optional<std::vector<float>> weights;
        std::vector<ScoreEntry> leading;
        Key key;
        float confidence;
        float clarity;
        bool vote;
    };
    const Case cases[] = {
        {"G major template",
         {vec(kKk.major_templates[7])},
         std::nullopt,
         {{kG, 1.2f}, {kEm, 1.156107f}, {kC, 1.052445f}, {kD, 1.052445f}, {kBm, 1.048250f}},
         kG,
         0.036578f,
         0.699164f,
         true},
        {"A minor template",
         {vec(kKk.minor_templates[9])},
         std::nullopt,
         {{kAm, 1.2f}, {kC, 1.156107f}, {kF, 1.048250f}},
         kAm,
         0.036578f,
         0.712555f,
         true},
        // The weights scale every raw score alike, so the result does not change.
        {"A minor template, weighted",
         {vec(kKk.minor_templates[9])},
         std::vector<float>{2.5f},
         {{kAm, 1.2f}, {kC, 1.156107f}, {kF, 1.048250f}},
         kAm,
         0.036578f,
         0.712555f,
         true},
        {"all zeros",
         {zeros, zeros},
         std::nullopt,
         {{kC, 0.0f}, {Key{Key::Major, 1}, 0.0f}, {kD, 0.0f}},
         kC,
         0.0f,
         0.0f,
         true},
        {"all weights zero",
         {vec(kKk.minor_templates[9])},
         zero_weights,
         {{kC, 0.0f}, {Key{Key::Major, 1}, 0.0f}, {kD, 0.0f}},
         kC,
         0.0f,
         0.0f,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::LogCapture capture;
        FrameWeights weights;
        if (c.weights) weights = std::span<const float>(*c.weights);
        const auto result = detect_key_weighted(c.chroma, kKk, weights);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->key, c.key);
        EXPECT_NEAR(result->confidence, c.confidence, 2e-6f);
        ASSERT_EQ(result->scores.size(), 24u);
        for (std::size_t i = 0; i < c.leading.size(); ++i) {
            EXPECT_EQ(result->scores[i].key, c.leading[i].key) << i;
            EXPECT_NEAR(result->scores[i].score, c.leading[i].score, 2e-6f) << i;
        }
        EXPECT_EQ(result->top_keys,
                  std::vector<ScoreEntry>(result->scores.begin(), result->scores.begin() + 3));
        EXPECT_NEAR(compute_key_clarity(result->scores), c.clarity, 2e-6f);
        const auto lines = capture.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].target, "zorvat_dsp::features::key::detector");
        EXPECT_EQ(lines[0].message,
                  fmt::format("Detecting key from {} chroma vectors (weighted={})", c.chroma.size(),
                              c.weights.has_value()));
        EXPECT_EQ(lines[1].message,
                  fmt::format("Detected key: {}, score: {:.4f}, confidence: {:.4f} (weighted "
                              "voting: {})",
                              c.key.debug(), result->scores[0].score, c.confidence, c.vote));
    }
}

TEST(DetectKeyWeighted, MinorMaterialComesOutMinorAndTheModesStaySeparate) {
    // A minor harmony (A, C, E with G#) in many frames: with a shared divisor the minor key wins
    // outright instead of tying with its relative major.
    std::vector<float> frame(12, 0.0f);
    frame[9] = 1.0f;
    frame[0] = 0.6f;
    frame[4] = 0.7f;
    frame[8] = 0.3f;
    const Chroma chroma(50, frame);
    const auto result = detect_key_weighted(chroma, kKk, std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->key, kAm);
    EXPECT_EQ(result->scores[0].score, 1.2f);
    EXPECT_LT(result->scores[1].score, 1.2f);
    EXPECT_GT(result->confidence, 0.0f);
}

TEST(DetectKeyWeighted, ValidationTexts) {
    const std::vector<float> good(12, 0.1f);
    const std::vector<float> two_weights{1.0f, 1.0f};
    struct Case {
        Chroma chroma;
        FrameWeights weights;
        std::string message;
    };
    const Case cases[] = {
        {{}, std::nullopt, "Empty chroma vectors"},
        {{std::vector<float>(11, 0.1f), good},
         std::nullopt,
         "Chroma vectors must have 12 elements, got 11"},
        {{good, good, std::vector<float>(13, 0.1f)},
         std::nullopt,
         "Chroma vector at index 2 has 13 elements, expected 12"},
        {{good, good, good},
         std::span<const float>(two_weights),
         "frame_weights length mismatch: got 2, expected 3"},
    };
    for (const auto& c : cases) {
        const auto result = detect_key_weighted(c.chroma, kKk, c.weights);
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error(), AnalysisError::invalid_input(c.message));
        // The other detectors pass the base detector's errors on unchanged.
        EXPECT_EQ(detect_key_ensemble(c.chroma, c.weights, 0.5f, 0.5f).error().message(),
                  c.chroma.empty() ? "Empty chroma vectors" : c.message);
        EXPECT_EQ(detect_key_weighted_mode_heuristic(c.chroma, kKk, c.weights, true, 0, 0.6f, 0.2f)
                      .error()
                      .message(),
                  c.message);
    }
    const std::size_t lengths[] = {1};
    EXPECT_EQ(detect_key_multi_scale({good}, kKk, std::nullopt, {}, 1, 0.2f, 0, 0, 0, std::nullopt,
                                     false, false)
                  .error()
                  .message(),
              "No segment lengths provided for multi-scale detection");
    EXPECT_EQ(detect_key_multi_scale({}, kKk, std::nullopt, lengths, 1, 0.2f, 0, 0, 0, std::nullopt,
                                     false, false)
                  .error()
                  .message(),
              "Empty chroma vectors");
    // A malformed vector is found by the first window that holds it.
    EXPECT_EQ(detect_key_multi_scale({good, std::vector<float>(3, 0.0f)}, kKk, std::nullopt,
                                     lengths, 1, 0.2f, 0, 0, 0, std::nullopt, false, false)
                  .error()
                  .message(),
              "Chroma vectors must have 12 elements, got 3");
}

TEST(DetectKeyWeighted, NanInputDoesNotStopIt) {
    std::vector<float> frame = vec(kKk.major_templates[7]);
    frame[3] = std::numeric_limits<float>::quiet_NaN();
    const auto result =
        detect_key_weighted({frame, vec(kKk.major_templates[7])}, kKk, std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->scores.size(), 24u);
    const float clarity = compute_key_clarity(result->scores);
    EXPECT_TRUE(clarity >= 0.0f && clarity <= 1.0f);
}

TEST(ModeHeuristic, SwitchesOffGiveTheBaseResult) {
    const Chroma chroma{vec(kKk.minor_templates[9]), vec(kKk.major_templates[2])};
    const auto base = detect_key_weighted(chroma, kKk, std::nullopt);
    EXPECT_EQ(
        *detect_key_weighted_mode_heuristic(chroma, kKk, std::nullopt, false, 0.0f, 0.0f, 0.2f),
        *base);
    // A negative ratio counts as 0.
    EXPECT_EQ(
        *detect_key_weighted_mode_heuristic(chroma, kKk, std::nullopt, false, 0.0f, -1.0f, 0.2f),
        *base);
}

TEST(ModeHeuristic, LeadingToneWithoutFlipResortsButKeepsTheTopMode) {
    // G major template: its F# (raised seventh of E minor... and of G) reshuffles the minors.
    const Chroma chroma{vec(kKk.major_templates[7])};
    const auto base = detect_key_weighted(chroma, kKk, std::nullopt);
    const auto result =
        detect_key_weighted_mode_heuristic(chroma, kKk, std::nullopt, true, 0.0f, 0.0f, 0.2f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->key, kG);
    EXPECT_NE(result->scores, base->scores);
    for (std::size_t i = 0; i < 24; ++i) {
        if (result->scores[i].key.mode == Key::Major) {
            const auto it =
                std::find_if(base->scores.begin(), base->scores.end(),
                             [&](const ScoreEntry& e) { return e.key == result->scores[i].key; });
            EXPECT_EQ(it->score, result->scores[i].score);
        }
    }
}

TEST(ModeHeuristic, AMinorTemplateStaysAMinor) {
    // With the shared divisor A minor leads at 1.2 before the leading-tone term, which lowers it
    // slightly (G# weighs less than G): 1.1992, still above C major's 1.1561. The interval
    // evidence around A favours minor, so there is no flip.
    const auto result = detect_key_weighted_mode_heuristic({vec(kKk.minor_templates[9])}, kKk,
                                                           std::nullopt, true, 0.0f, 0.6f, 0.2f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->key, kAm);
    EXPECT_NEAR(result->scores[0].score, 1.199236f, 2e-6f);
    EXPECT_EQ(result->scores[1].key, kC);
    EXPECT_NEAR(result->confidence, 0.035964f, 2e-6f);
}

TEST(ModeHeuristic, FlipsToTheParallelKeyOnMinorEvidence) {
    // The frames score best as C major (C minor second), but their average profile has E flat
    // over E, A flat over A and B flat close to B: minor evidence around C (2 · 0.05 + 0.05
    // against 0.02), and C minor scores far above 0.6 of C major.
    const std::vector<float> frame{1.0f, 0.0f, 0.3f,  0.35f, 0.3f,  0.45f,
                                   0.0f, 0.9f, 0.15f, 0.1f,  0.05f, 0.1f};
    const Chroma chroma(4, frame);
    const auto base = detect_key_weighted(chroma, kKk, std::nullopt);
    ASSERT_EQ(base->key, kC);
    const auto flipped =
        detect_key_weighted_mode_heuristic(chroma, kKk, std::nullopt, false, 0.0f, 0.6f, 0.0f);
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(flipped->key, (Key{Key::Minor, 0}));
    // The final key is kept among the top keys.
    EXPECT_EQ(flipped->top_keys.size(), 3u);
    EXPECT_TRUE(
        std::any_of(flipped->top_keys.begin(), flipped->top_keys.end(), [](const ScoreEntry& e) {
            return e.key == Key{Key::Minor, 0};
        }));
}

TEST(Ensemble, BothWeightsZeroCountHalfEach) {
    const Chroma chroma{vec(kKk.minor_templates[9]), vec(kKk.major_templates[4])};
    const auto zero = detect_key_ensemble(chroma, std::nullopt, 0.0f, 0.0f);
    const auto half = detect_key_ensemble(chroma, std::nullopt, 0.5f, 0.5f);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(*zero, *half);
    // Weights 1 : 0 give the set 0 run's scores.
    const auto kk_only = detect_key_ensemble(chroma, std::nullopt, 1.0f, 0.0f);
    const auto kk = detect_key_weighted(chroma, kKk, std::nullopt);
    EXPECT_EQ(kk_only->scores, kk->scores);
    EXPECT_EQ(kk_only->key, kk->key);
}

// 130 frames: the first 65 on the G major template, the rest on the A minor template.
Chroma two_part_chroma(std::size_t n = 130) {
    Chroma chroma;
    for (std::size_t i = 0; i < n; ++i) {
        chroma.push_back(vec(i < 65 ? kKk.major_templates[7] : kKk.minor_templates[9]));
    }
    return chroma;
}

TEST(MultiScale, FallsBackToTheWholeChromaWithoutCountingWindows) {
    const Chroma chroma = two_part_chroma();
    const auto whole = detect_key_weighted(chroma, kKk, std::nullopt);
    const std::size_t unusable[] = {0, 200};
    EXPECT_EQ(*detect_key_multi_scale(chroma, kKk, std::nullopt, unusable, 60, 0.2f, 0, 0, 0,
                                      std::nullopt, false, false),
              *whole);
    const std::size_t usable[] = {20};
    EXPECT_EQ(*detect_key_multi_scale(chroma, kKk, std::nullopt, usable, 60, 1.5f, 0, 0, 0,
                                      std::nullopt, false, false),
              *whole);
    // With the heuristic switched on, the fallback is the heuristic's result.
    EXPECT_EQ(*detect_key_multi_scale(chroma, kKk, std::nullopt, unusable, 60, 0.2f, 0, 0.6f, 0.2f,
                                      std::nullopt, true, true),
              *detect_key_weighted_mode_heuristic(chroma, kKk, std::nullopt, true, 0, 0.6f, 0.2f));
}

TEST(MultiScale, OnlyWholeWindowsCountAndSegmentWeightsSkipLengths) {
    const Chroma chroma = two_part_chroma();
    // Length 120 with hop 60: only the window at 0 fits (60 + 120 > 130).
    const std::size_t one[] = {120};
    const auto result = detect_key_multi_scale(chroma, kKk, std::nullopt, one, 60, 0.0f, 0, 0, 0,
                                               std::nullopt, false, false);
    const auto first =
        detect_key_weighted(Chroma(chroma.begin(), chroma.begin() + 120), kKk, std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->key, first->key);
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(result->scores[i].key, first->scores[i].key);
        EXPECT_NEAR(result->scores[i].score, first->scores[i].score, 1e-6f);
    }
    // Weights [0.0] for lengths [20, 60]: 20 is skipped, 60 gets weight 1 (past the weights).
    const Chroma longer = two_part_chroma(400);
    const std::size_t two[] = {20, 60};
    const std::size_t only_60[] = {60};
    const float zero_weight[] = {0.0f};
    EXPECT_EQ(*detect_key_multi_scale(longer, kKk, std::nullopt, two, 30, 0.0f, 0, 0, 0,
                                      std::span<const float>(zero_weight), false, false),
              *detect_key_multi_scale(longer, kKk, std::nullopt, only_60, 30, 0.0f, 0, 0, 0,
                                      std::nullopt, false, false));
}

}  // namespace
}  // namespace zorvat_dsp::features::key
