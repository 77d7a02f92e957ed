#include "zorvat_dsp/analysis/confidence.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/log_capture.hpp"

namespace zorvat_dsp::analysis {
namespace {

using F = AnalysisFlag;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string kKeyWarning =
    "Low key detection confidence: 0.80 (may indicate ambiguous or atonal music)";

struct Inputs {
    float bpm = 120.0f;
    float bpm_confidence = 0.9f;
    float key_confidence = 0.8f;
    float key_clarity = 0.6f;
    float grid_stability = 0.5f;
    std::vector<std::string> warnings = {};
    std::vector<AnalysisFlag> flags = {};
};

AnalysisResult make(const Inputs& in) {
    AnalysisResult r;
    r.bpm = in.bpm;
    r.bpm_confidence = in.bpm_confidence;
    r.key_confidence = in.key_confidence;
    r.key_clarity = in.key_clarity;
    r.grid_stability = in.grid_stability;
    r.metadata.warnings = in.warnings;
    r.metadata.flags = in.flags;
    return r;
}

TEST(ComputeConfidence, EveryCase) {
    struct Case {
        const char* name;
        Inputs in;
        float b, k, g, overall;
        std::vector<AnalysisFlag> flags;
    };
    const Case cases[] = {
        {"all good", {}, 0.9f, 0.8f, 0.5f, 0.75f, {}},
        {"key warning", {.warnings = {kKeyWarning}}, 0.9f, 0.56f, 0.5f, 0.36f + 0.168f + 0.15f, {}},
        {"BPM warning",
         {.warnings = {"BPM detection failed: insufficient onsets"}},
         0.63f,
         0.8f,
         0.5f,
         0.252f + 0.24f + 0.15f,
         {}},
        {"'bpm' in lower case is no BPM warning",
         {.warnings = {"bpm"}},
         0.9f,
         0.8f,
         0.5f,
         0.75f,
         {}},
        {"tonality warning", {.warnings = {"weak tonality"}}, 0.9f, 0.56f, 0.5f, 0.678f, {}},
        {"clarity 0.1", {.key_clarity = 0.1f}, 0.9f, 0.48f, 0.5f, 0.36f + 0.144f + 0.15f, {}},
        {"clarity exactly 0.2",
         {.key_clarity = 0.2f},
         0.9f,
         0.68f,
         0.5f,
         0.36f + 0.204f + 0.15f,
         {}},
        {"clarity exactly 0.5", {.key_clarity = 0.5f}, 0.9f, 0.8f, 0.5f, 0.75f, {}},
        {"no tempo", {.bpm = 0.0f}, 0.0f, 0.8f, 0.5f, 0.48f, {F::LowBpmConfidence}},
        {"negative tempo", {.bpm = -5.0f}, 0.0f, 0.8f, 0.5f, 0.48f, {F::LowBpmConfidence}},
        {"no key", {.key_confidence = 0.0f}, 0.9f, 0.0f, 0.5f, 0.54f, {F::WeakTonality}},
        {"neither",
         {.bpm = 0.0f, .key_confidence = 0.0f, .grid_stability = 0.9f},
         0.0f,
         0.0f,
         0.9f,
         0.0f,
         {F::LowBpmConfidence, F::WeakTonality}},
        {"confidence above 1 counts as 1", {.bpm_confidence = 1.4f}, 1.0f, 0.8f, 0.5f, 0.79f, {}},
        {"negative stability",
         {.grid_stability = -0.3f},
         0.9f,
         0.8f,
         0.0f,
         0.6f,
         {F::UnstableGrid}},
        {"NaN confidences count as 0",
         {.bpm_confidence = kNaN, .key_confidence = 0.8f, .grid_stability = kNaN},
         0.0f,
         0.8f,
         0.0f,
         0.48f,
         {F::LowBpmConfidence, F::UnstableGrid}},
        {"NaN key confidence is not above 0",
         {.key_confidence = kNaN},
         0.9f,
         0.0f,
         0.5f,
         0.54f,
         {F::WeakTonality}},
        {"flags of the result come first and may repeat",
         {.key_confidence = 0.1f,
          .key_clarity = 0.1f,
          .grid_stability = 0.1f,
          .flags = {F::WeakTonality}},
         0.9f,
         0.06f,
         0.1f,
         0.36f + 0.018f + 0.03f,
         {F::WeakTonality, F::WeakTonality, F::UnstableGrid}},
        {"everything low",
         {.bpm_confidence = 0.2f, .key_confidence = 0.1f, .grid_stability = 0.2f},
         0.2f,
         0.1f,
         0.2f,
         0.08f + 0.03f + 0.06f,
         {F::LowBpmConfidence, F::WeakTonality, F::UnstableGrid}},
    };
    for (const auto& c : cases) {
        const AnalysisResult result = make(c.in);
        const AnalysisConfidence got = compute_confidence(result);
        EXPECT_NEAR(got.bpm_confidence, c.b, 1e-6f) << c.name;
        EXPECT_NEAR(got.key_confidence, c.k, 1e-6f) << c.name;
        EXPECT_NEAR(got.grid_confidence, c.g, 1e-6f) << c.name;
        EXPECT_NEAR(got.overall_confidence, c.overall, 1e-6f) << c.name;
        EXPECT_EQ(got.flags, c.flags) << c.name;
    }
}

TEST(ComputeConfidence, LogsItsTwoDebugLines) {
    const testing::LogCapture capture;
    compute_confidence(make({}));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "zorvat_dsp::analysis::confidence");
    EXPECT_EQ(lines[0].message, "Computing confidence scores for analysis result");
    EXPECT_EQ(lines[1].message,
              "Confidence scores: BPM=0.900, Key=0.800, Grid=0.500, Overall=0.750");
    EXPECT_EQ(capture.messages(log::Level::Debug).size(), 2u);
}

}  // namespace
}  // namespace zorvat_dsp::analysis
