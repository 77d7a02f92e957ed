#include "zorvat_dsp/zorvat_dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/material.hpp"
#include "support/signals.hpp"

namespace zorvat_dsp {
namespace {

using analysis::AnalysisFlag;
using analysis::Key;
using testing::LogCapture;

constexpr std::uint32_t kAudioRate = 44100;

// The result without its only run-dependent value.
AnalysisResult timeless(AnalysisResult r) {
    r.metadata.processing_time_ms = 0.0f;
    return r;
}

void expect_constant_metadata(const AnalysisResult& r) {
    EXPECT_EQ(r.metadata.algorithm_version, "0.1.0-alpha");
    EXPECT_EQ(r.metadata.methods,
              (std::vector<std::string>{"energy_flux", "chroma_extraction", "key_detection"}));
}

TEST(AnalyzeAudio, InputErrors) {
    const std::vector<float> none;
    const std::vector<float> some(100, 0.5f);
    struct Case {
        std::span<const float> samples;
        std::uint32_t rate;
        const char* message;
    };
    for (const Case& c :
         {Case{none, 0, "Empty audio samples"}, Case{none, kAudioRate, "Empty audio samples"},
          Case{some, 0, "Invalid sample rate"}}) {
        auto r = analyze_audio(c.samples, c.rate, AnalysisConfig{});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), AnalysisError::invalid_input(c.message));
    }
}

TEST(AnalyzeAudio, SilentInputWarnsThenFails) {
    LogCapture capture;
    const std::vector<float> zeros(kAudioRate, 0.0f);
    auto r = analyze_audio(zeros, kAudioRate, AnalysisConfig{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              AnalysisError::processing_error("Audio is entirely silent after trimming"));
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{"Audio is silent or extremely quiet, cannot normalize"});
}

TEST(AnalyzeAudio, ShorterThanAFrameGivesEveryWarning) {
    LogCapture capture;
    const auto tone = testing::sine(440.0, 0.5f, kAudioRate, 1000);
    auto r = analyze_audio(tone, kAudioRate, AnalysisConfig{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->bpm, 0.0f);
    EXPECT_EQ(r->bpm_confidence, 0.0f);
    EXPECT_TRUE(r->beat_grid.beats.empty());
    EXPECT_TRUE(r->beat_grid.downbeats.empty());
    EXPECT_EQ(r->grid_stability, 0.0f);
    EXPECT_EQ(r->key, (Key{Key::Major, 0}));
    EXPECT_EQ(r->key_confidence, 0.0f);
    EXPECT_EQ(r->key_clarity, 0.0f);
    EXPECT_EQ(r->metadata.warnings,
              (std::vector<std::string>{
                  "BPM detection failed: insufficient onsets or estimation error",
                  "Low beat grid stability: 0.00 (may indicate tempo variation)",
                  "Low key detection confidence: 0.00 (may indicate ambiguous or atonal music)",
                  "Low key clarity: 0.00 (track may be atonal or have weak tonality)"}));
    EXPECT_EQ(r->metadata.flags, std::vector<AnalysisFlag>{AnalysisFlag::WeakTonality});
    EXPECT_EQ(r->metadata.onset_presence, 0.0f);
    EXPECT_FLOAT_EQ(r->metadata.duration_seconds, 1000.0f / kAudioRate);
    EXPECT_EQ(r->metadata.sample_rate, kAudioRate);
    EXPECT_FALSE(r->metadata.multires_triggered.has_value());
    expect_constant_metadata(*r);
    const auto warns = capture.messages(log::Level::Warn);
    EXPECT_NE(std::find(warns.begin(), warns.end(), "Could not compute STFT for tempogram"),
              warns.end());
    EXPECT_EQ(warns.back(), "Could not estimate BPM: tempogram and legacy methods both failed");
}

TEST(AnalyzeAudio, ForcedLegacyWithTooFewOnsets) {
    // A constant signal has no rising energy, hence no onsets.
    const std::vector<float> tone(2 * kAudioRate, 0.5f);
    AnalysisConfig config;
    config.force_legacy_bpm = true;
    LogCapture capture;
    auto r = analyze_audio(tone, kAudioRate, config);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->bpm, 0.0f);
    EXPECT_EQ(r->bpm_confidence, 0.0f);
    EXPECT_TRUE(r->beat_grid.beats.empty());
    EXPECT_EQ(r->metadata.warnings.front(),
              "BPM detection failed: insufficient onsets or estimation error");
    const auto debug = capture.messages(log::Level::Debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(),
                        "Forcing legacy BPM estimation (force_legacy_bpm=true)"),
              debug.end());
}

TEST(AnalyzeAudio, EscalationFlagsAndCandidates) {
    // 72 BPM lies in the low trap zone, so the base estimate escalates.
    const auto track = testing::click_track(72.0, 8.0, kAudioRate);
    AnalysisConfig config;
    config.enable_percussive_fallback = true;
    auto r = analyze_audio(track.samples, kAudioRate, config);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const auto& m = r->metadata;
    EXPECT_FALSE(m.tempogram_candidates.has_value());
    EXPECT_EQ(m.multires_triggered, std::optional<bool>(true));
    EXPECT_TRUE(m.multires_used.has_value());
    EXPECT_EQ(m.percussive_triggered, std::optional<bool>(true));
    EXPECT_TRUE(m.percussive_used.has_value());

    // Without the percussive fallback its flag is absent; candidates appear on request.
    config.enable_percussive_fallback = false;
    config.emit_tempogram_candidates = true;
    r = analyze_audio(track.samples, kAudioRate, config);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->metadata.multires_triggered.has_value());
    EXPECT_FALSE(r->metadata.percussive_used.has_value());
    ASSERT_TRUE(r->metadata.tempogram_candidates.has_value());
    EXPECT_FALSE(r->metadata.tempogram_candidates->empty());

    // Without escalation there are no flags; path B emits at most the candidate limit.
    config.enable_multires_escalation = false;
    config.tempogram_candidate_limit = 3;
    r = analyze_audio(track.samples, kAudioRate, config);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_FALSE(r->metadata.multires_triggered.has_value());
    ASSERT_TRUE(r->metadata.tempogram_candidates.has_value());
    EXPECT_LE(r->metadata.tempogram_candidates->size(), 3u);
    expect_constant_metadata(*r);
}

TEST(AnalyzeAudio, ValidatorKeepsTheTempogramTempo) {
    const auto track = testing::drum_track(120.0, 8.0, kAudioRate, 7);
    AnalysisConfig config;
    auto plain = analyze_audio(track.samples, kAudioRate, config);
    config.enable_bpm_fusion = true;
    auto fused = analyze_audio(track.samples, kAudioRate, config);
    ASSERT_TRUE(plain.has_value() && fused.has_value());
    EXPECT_EQ(fused->bpm, plain->bpm);
    EXPECT_GE(fused->bpm_confidence, 0.0f);
    EXPECT_LE(fused->bpm_confidence, 1.0f);
}

// One input for the invariance tests: a drum loop that starts at its first sample.
std::vector<float> loop_with_lead(std::size_t zeros) {
    std::vector<float> out(zeros, 0.0f);
    const auto loop = testing::drum_loop(124.0, 8.0, kAudioRate, 3);
    out.insert(out.end(), loop.begin(), loop.end());
    return out;
}

TEST(AnalyzeAudio, InvariantsOfTheInput) {
    const std::vector<float> input = loop_with_lead(1024);
    const std::vector<float> copy = input;
    auto first = analyze_audio(input, kAudioRate, AnalysisConfig{});
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(input, copy) << "the caller's samples changed";
    EXPECT_GT(first->bpm, 0.0f);

    auto second = analyze_audio(input, kAudioRate, AnalysisConfig{});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(timeless(*first), timeless(*second)) << "two runs differ";

    std::vector<float> quieter = input;
    for (float& x : quieter) x *= 0.25f;
    auto scaled = analyze_audio(quieter, kAudioRate, AnalysisConfig{});
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(timeless(*first), timeless(*scaled)) << "scaling by 0.25 changed the result";

    for (const std::size_t extra : {1024u, 3u * 1024u}) {
        auto padded = analyze_audio(loop_with_lead(1024 + extra), kAudioRate, AnalysisConfig{});
        ASSERT_TRUE(padded.has_value());
        EXPECT_EQ(timeless(*first), timeless(*padded)) << extra << " more leading zeros";
    }
}

TEST(AnalyzeAudio, ConcurrentCallsMatchSequentialOnes) {
    std::vector<std::vector<float>> inputs;
    for (const double bpm : {96.0, 118.0, 132.0, 150.0}) {
        inputs.push_back(testing::drum_loop(bpm, 6.0, kAudioRate, static_cast<std::uint32_t>(bpm)));
    }
    std::vector<AnalysisResult> sequential;
    for (const auto& in : inputs)
        sequential.push_back(timeless(*analyze_audio(in, kAudioRate, {})));

    std::vector<Result<AnalysisResult>> parallel(inputs.size(), AnalysisResult{});
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            threads.emplace_back(
                [&, i] { parallel[i] = analyze_audio(inputs[i], kAudioRate, {}); });
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(parallel[i].has_value());
        EXPECT_EQ(timeless(*parallel[i]), sequential[i]) << "input " << i;
    }
}

TEST(AnalyzeAudio, DebugDumpsOnlyWithATrackId) {
    const auto track = testing::click_track(72.0, 8.0, kAudioRate);
    AnalysisConfig config;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(analyze_audio(track.samples, kAudioRate, config).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("=== DEBUG"), std::string::npos);

    config.debug_track_id = 42;
    config.debug_gt_bpm = 72.0f;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(analyze_audio(track.samples, kAudioRate, config).has_value());
    const std::string dump = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        dump.find("\n=== DEBUG base tempogram (track_id=42) ===\nGT bpm: 72.000\nbase_est: bpm="),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("ambiguity signals: family_competes="), std::string::npos);
    EXPECT_NE(dump.find("=== DEBUG multi-res decision (track_id=42) ==="), std::string::npos);
}

TEST(AnalyzeAudio, NonFiniteSamplesReadAsZero) {
    auto track = testing::click_track(120.0, 4.0, kAudioRate);
    auto clean = analyze_audio(track.samples, kAudioRate, {});
    // Gaps between clicks only: replacing them by zero gives the clean input back.
    track.samples[1000] = std::numeric_limits<float>::quiet_NaN();
    track.samples[1003] = std::numeric_limits<float>::quiet_NaN();  // with 1000 in one group of 4
    track.samples[30000] = std::numeric_limits<float>::infinity();
    track.samples[60000] = -std::numeric_limits<float>::infinity();
    LogCapture capture;
    auto dirty = analyze_audio(track.samples, kAudioRate, {});
    ASSERT_TRUE(clean.has_value() && dirty.has_value());
    EXPECT_EQ(timeless(*clean), timeless(*dirty));
    EXPECT_EQ(capture.messages(log::Level::Warn).front(), "Replaced 4 non-finite samples with 0");
}

}  // namespace
}  // namespace zorvat_dsp
