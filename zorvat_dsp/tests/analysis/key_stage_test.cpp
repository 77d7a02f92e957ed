#include "zorvat_dsp/analysis/key_stage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/key_frames.hpp"
#include "support/chords.hpp"
#include "support/key_print.hpp"
#include "support/log_capture.hpp"
#include "support/signals.hpp"

namespace zorvat_dsp::analysis {
namespace {

using testing::LogCapture;
constexpr std::uint32_t kRate = 44100;
const features::chroma::Spectrogram kNone;
const std::span<const float> kNoBeats;

// The engine's settings: key STFT hop 4096, windows of 128 frames at a hop of 64, margin 1.
AnalysisConfig stage_engine_config() {
    AnalysisConfig config;
    config.key_stft_hop = 4096;
    config.key_window_frames = 128;
    config.key_window_hop_frames = 64;
    config.key_time_margin = 1;
    return config;
}

std::vector<float> a_minor(double seconds, bool drums = false) {
    testing::ProgressionSpec spec;
    spec.tonic = 9;
    spec.chords = {{0, testing::ChordStep::Minor},
                   {5, testing::ChordStep::Minor},
                   {7, testing::ChordStep::Major},
                   {0, testing::ChordStep::Minor}};
    spec.seconds = seconds;
    spec.drums = drums;
    return testing::synthesise_progression(spec);
}

bool has_line(const LogCapture& capture, log::Level level, const std::string& text) {
    const auto lines = capture.messages(level);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(KeyStage, FewerSamplesThanAFrameGiveTheDefaultKey) {
    const LogCapture capture;
    const std::vector<float> samples(2047, 0.1f);
    const auto outcome = run_key_stage(samples, kRate, AnalysisConfig{}, kNone, kNoBeats);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (KeyOutcome{Key{Key::Major, 0}, 0.0f, 0.0f}));
    EXPECT_TRUE(has_line(capture, log::Level::Debug,
                         "Skipping key detection: insufficient samples (need at least 2048 "
                         "samples)"));
    // Long enough for the frame size but not for one 8192-sample key frame: no chroma, and the
    // detector's "Empty chroma vectors" falls back as well.
    const std::vector<float> short_track(5000, 0.1f);
    const auto fallback = run_key_stage(short_track, kRate, AnalysisConfig{}, kNone, kNoBeats);
    EXPECT_EQ(*fallback, KeyOutcome{});
    EXPECT_TRUE(has_line(capture, log::Level::Warn,
                         "Key detection failed: Invalid input: Empty chroma vectors, using "
                         "default"));
}

TEST(KeyStage, DefaultsFindAMinorAndLogTheResult) {
    const auto samples = a_minor(12.0);
    const LogCapture capture;
    const auto outcome = run_key_stage(samples, kRate, AnalysisConfig{}, kNone, kNoBeats);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->key, (Key{Key::Minor, 9}));
    EXPECT_GT(outcome->clarity, 0.2f);
    EXPECT_TRUE(has_line(capture, log::Level::Debug,
                         fmt::format("Detected key: Minor(9), confidence: {:.3f}, clarity: {:.3f}",
                                     outcome->confidence, outcome->clarity)));
    // 12 s are about 1000 key frames, fewer than one window of 1024: the single detector decides
    // on the whole track, exactly as without the windowed vote.
    AnalysisConfig unwindowed;
    unwindowed.key_windowed = false;
    EXPECT_EQ(*run_key_stage(samples, kRate, unwindowed, kNone, kNoBeats), *outcome);
}

TEST(KeyStage, WindowedVoteWithoutACountingWindowIsTheSingleDetector) {
    const auto samples = a_minor(20.0, true);
    AnalysisConfig strict = stage_engine_config();
    strict.key_window_min_clarity = 5.0f;  // limited to 1, which no window reaches
    AnalysisConfig unwindowed = stage_engine_config();
    unwindowed.key_windowed = false;
    const auto voted = run_key_stage(samples, kRate, stage_engine_config(), kNone, kNoBeats);
    const auto fallback = run_key_stage(samples, kRate, strict, kNone, kNoBeats);
    const auto single = run_key_stage(samples, kRate, unwindowed, kNone, kNoBeats);
    ASSERT_TRUE(voted && fallback && single);
    EXPECT_EQ(*fallback, *single);
    EXPECT_EQ(voted->key, (Key{Key::Minor, 9}));
    EXPECT_NE(voted->confidence, single->confidence);  // the vote did count windows
}

TEST(KeyStage, OtherPathsAgreeOnTheKey) {
    const auto samples = a_minor(16.0);
    std::vector<float> beats;
    for (float t = 0.0f; t < 16.0f; t += 0.5f) beats.push_back(t);
    struct Case {
        const char* name;
        void (*change)(AnalysisConfig&);
        bool with_beats;
    };
    const Case cases[] = {
        {"hpss mask", [](AnalysisConfig& c) { c.key_hpss_mask = true; }, false},
        {"time smoothing", [](AnalysisConfig& c) { c.key_harmonic_mask = false; }, false},
        {"log frequency", [](AnalysisConfig& c) { c.key_log_frequency = true; }, false},
        {"plain chroma with tuning",
         [](AnalysisConfig& c) {
             c.key_hpcp = false;
             c.key_tuning_estimation = true;
         },
         false},
        {"bass blend", [](AnalysisConfig& c) { c.key_hpcp_bass_blend = true; }, false},
        {"beat-synchronous", [](AnalysisConfig& c) { c.key_beat_synchronous = true; }, true},
        {"sharpened, trimmed",
         [](AnalysisConfig& c) {
             c.chroma_sharpening_power = 2.0f;
             c.key_edge_trim = true;
         },
         false},
        {"ensemble", [](AnalysisConfig& c) { c.key_ensemble = true; }, false},
        {"multi-scale", [](AnalysisConfig& c) { c.key_multi_scale = true; }, false},
        {"mode heuristic",
         [](AnalysisConfig& c) {
             c.key_mode_flip = true;
             c.key_minor_leading_tone = true;
         },
         false},
    };
    for (const auto& c : cases) {
        AnalysisConfig config = stage_engine_config();
        c.change(config);
        const LogCapture capture;
        const auto outcome = run_key_stage(samples, kRate, config, kNone,
                                           c.with_beats ? std::span<const float>(beats) : kNoBeats);
        ASSERT_TRUE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome->key, (Key{Key::Minor, 9})) << c.name;
        EXPECT_TRUE(capture.messages(log::Level::Warn).empty()) << c.name;
        if (config.chroma_sharpening_power > 1.0f) {
            EXPECT_TRUE(
                has_line(capture, log::Level::Debug, "Applied chroma sharpening with power 2.00"));
        }
    }
}

TEST(KeyStage, FailingStepsWarnAndFallBack) {
    const auto samples = a_minor(8.0);
    // A key frame beyond what the FFT takes: the shared spectrogram is used instead.
    const auto shared = *features::chroma::compute_stft(samples, 2048, 512);
    AnalysisConfig huge;
    huge.key_stft_frame_size = std::size_t{1} << 40;
    {
        const LogCapture capture;
        const auto outcome = run_key_stage(samples, kRate, huge, shared, kNoBeats);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->key, (Key{Key::Minor, 9}));
        EXPECT_EQ(capture.messages(log::Level::Warn),
                  std::vector<std::string>{
                      "Key-only STFT override failed: Invalid input: Frame size must be <= "
                      "2147483647, got 1099511627776, falling back to shared STFT"});
    }
    // A ragged shared spectrogram: the mask fails and leaves it, then the extraction fails.
    features::chroma::Spectrogram ragged = shared;
    ragged[3].pop_back();
    AnalysisConfig no_override;
    no_override.key_stft_override = false;
    {
        const LogCapture capture;
        const auto outcome = run_key_stage(samples, kRate, no_override, ragged, kNoBeats);
        EXPECT_EQ(*outcome, KeyOutcome{});
        const std::string inconsistent =
            "Invalid input: Inconsistent spectrogram frame lengths: frame 0 has 1025 bins, frame "
            "3 has 1024 bins";
        EXPECT_EQ(capture.messages(log::Level::Warn),
                  (std::vector<std::string>{
                      "Key harmonic mask failed: " + inconsistent + ", falling back",
                      "Chroma extraction failed: " + inconsistent + ", using default key"}));
    }
    {
        AnalysisConfig config = no_override;
        config.key_harmonic_mask = false;
        config.key_log_frequency = true;
        config.key_tuning_estimation = true;
        const LogCapture capture;
        run_key_stage(samples, kRate, config, ragged, kNoBeats);
        const auto warnings = capture.messages(log::Level::Warn);
        ASSERT_EQ(warnings.size(), 4u);
        EXPECT_EQ(warnings[0],
                  "Key spectrogram time smoothing failed: " +
                      std::string("Invalid input: Inconsistent spectrogram frame lengths: frame 0 "
                                  "has 1025 bins, frame 3 has 1024 bins") +
                      ", using raw spectrogram");
        EXPECT_TRUE(
            warnings[1].starts_with("Key log-frequency conversion failed: Invalid input: "));
        EXPECT_TRUE(warnings[1].ends_with(", falling back to linear"));
        EXPECT_TRUE(warnings[2].starts_with("Key tuning estimation failed: Invalid input: "));
        EXPECT_TRUE(warnings[3].starts_with("Chroma extraction failed: "));
    }
}

TEST(KeyStage, DiagnosticDumpForTheDebugTrack) {
    const auto samples = a_minor(8.0);
    AnalysisConfig config = stage_engine_config();
    config.debug_track_id = 42;
    ::testing::internal::CaptureStderr();
    const auto outcome = run_key_stage(samples, kRate, config, kNone, kNoBeats);
    const std::string dump = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(dump.starts_with("\n=== DEBUG key (track_id=42) ===\nkey=Am conf=")) << dump;
    EXPECT_NE(dump.find(" soft_mapping=true sigma=0.500 harmonic_mask=true mask_p=2.00 "
                        "tuning=0.0000 time_smooth=true margin=1 edge_trim=false "
                        "trim_frac=0.15\ntop_keys: Am:"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\ntop_pitch_classes(weighted): "), std::string::npos);
    EXPECT_TRUE(dump.ends_with("\n"));
}

TEST(KeyFrames, EdgeTrimRange) {
    using detail::edge_trim_range;
    EXPECT_EQ(edge_trim_range(199, 0.15f), std::nullopt);
    EXPECT_EQ(edge_trim_range(1000, 0.15f), (std::pair<std::size_t, std::size_t>{150, 850}));
    // At most 0.49 is cut, which leaves 20 of 1000 frames: too few, so nothing is cut.
    EXPECT_EQ(edge_trim_range(1000, 0.9f), std::nullopt);
    EXPECT_EQ(edge_trim_range(200, -1.0f), (std::pair<std::size_t, std::size_t>{0, 200}));
    EXPECT_EQ(edge_trim_range(300, std::numeric_limits<float>::quiet_NaN()),
              (std::pair<std::size_t, std::size_t>{0, 300}));
}

TEST(KeyFrames, WeightsNeedTenPositiveFrames) {
    std::vector<float> peaked(12, 0.0f);
    peaked[0] = 1.0f;
    const std::vector<float> flat(12, 1.0f / std::sqrt(12.0f));  // tonalness 0
    const AnalysisConfig config;
    for (const std::size_t tonal : {std::size_t{9}, std::size_t{10}}) {
        std::vector<std::vector<float>> vectors(20, flat);
        for (std::size_t i = 0; i < tonal; ++i) vectors[i] = peaked;
        const std::vector<float> energy(20, 4.0f);
        const auto weights = detail::key_frame_weights(vectors, energy, config);
        if (tonal < 10) {
            EXPECT_EQ(weights, std::nullopt);
        } else {
            ASSERT_TRUE(weights.has_value());
            // Tonalness 1 and energy at the median: weight 1; flat frames weigh 0.
            EXPECT_FLOAT_EQ((*weights)[0], 1.0f);
            EXPECT_EQ((*weights)[19], 0.0f);
        }
    }
    // Energy enters relative to the median, to the power 0.5.
    std::vector<std::vector<float>> vectors(11, peaked);
    std::vector<float> energy(11, 1.0f);
    energy[0] = 4.0f;
    EXPECT_FLOAT_EQ((*detail::key_frame_weights(vectors, energy, config))[0], 2.0f);
}

}  // namespace
}  // namespace zorvat_dsp::analysis
