#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.hpp"
#include "lumbra_engine/analyze.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/spectral.hpp"
#include "lumbra_engine/tags.hpp"
#include "lumbra_engine/waveform.hpp"
#include "music.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/steps.hpp"
#include "wav_file.hpp"
#include "zorvat_dsp/analysis/confidence.hpp"

namespace lumbra_engine::pipeline {
namespace {

using testing::TempDir;
using testing::write_float_wav;
using zorvat_dsp::AnalysisConfig;
using zorvat_dsp::AnalysisError;
using zorvat_dsp::analysis::AnalysisResult;
using zorvat_dsp::analysis::Key;

// Stands in for the analysis package: answers with a scripted result, and remembers what it
// was given.
struct PackageStandIn {
    explicit PackageStandIn(AnalysisResult a) : answer(std::move(a)) {}

    AnalysisResult answer;
    std::vector<float> window;
    AnalysisConfig config;
    int calls = 0;

    Stages stages() {
        return {
            .analyze = [this](std::span<const float> w, std::uint32_t,
                              AnalysisConfig c) -> zorvat_dsp::Result<AnalysisResult> {
                ++calls;
                window.assign(w.begin(), w.end());
                config = c;
                bool silent = true;
                for (float x : w) silent = silent && x == 0.0f;
                if (silent) {
                    return zorvat_dsp::processing_error("Audio is entirely silent after trimming");
                }
                return answer;
            },
            .embed = nullptr};
    }
};

AnalysisResult scripted(float bpm, std::vector<float> downbeats) {
    AnalysisResult r;
    r.bpm = bpm;
    r.bpm_confidence = 0.8f;
    r.beat_grid.downbeats = std::move(downbeats);
    r.grid_stability = 0.75f;
    r.key = Key{Key::Minor, 9};
    r.key_confidence = 0.6f;
    r.key_clarity = 0.42f;
    return r;
}

constexpr std::uint32_t kLowRate = 2000;  // long files stay small at this rate

TEST(AnalyzeFile, LongFileWindow) {
    struct Case {
        double seconds;
        std::size_t start;
        bool long_file;
    };
    const Case cases[] = {
        {900.0, 0, false},
        {1200.0, 0, false},
        {1800.0, 600 * kLowRate, true},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        // Kicks every 0.5 s from 0.3 s; the stand-in reports a downbeat 10 ms late.
        const std::vector<float> music = testing::kick_track(120.0, c.seconds, kLowRate);
        const auto file = dir / "long.wav";
        write_float_wav(file, music, kLowRate);
        PackageStandIn package(scripted(120.0f, {0.31f}));
        const auto a = analyze_file_with(file, package.stages());
        ASSERT_TRUE(a.has_value()) << a.error().full();

        const std::size_t length = 600 * kLowRate;
        ASSERT_EQ(package.window.size(), length) << c.seconds;
        EXPECT_TRUE(std::equal(package.window.begin(), package.window.end(),
                               music.begin() + static_cast<std::ptrdiff_t>(c.start)))
            << c.seconds;
        EXPECT_EQ(a->long_file, c.long_file) << c.seconds;
        EXPECT_FLOAT_EQ(a->duration, static_cast<float>(c.seconds));
        EXPECT_EQ(a->bpm, 120.0f) << c.seconds;
        // On the file's own time line: the first kick. For the long file the downbeat found in
        // the middle is moved back into the first bar.
        ASSERT_TRUE(a->first_downbeat.has_value());
        EXPECT_GE(*a->first_downbeat, 0.0f);
        EXPECT_LT(*a->first_downbeat, 2.0f);
        EXPECT_NEAR(*a->first_downbeat, 0.3f, 0.015f) << c.seconds;
    }
}

TEST(AnalyzeFile, RecordFromTheStages) {
    const TempDir dir;
    std::vector<float> music = testing::kick_track(120.0, 20.0, 44100);
    testing::add_chord(music, {220.0, 261.63, 329.63}, 0.0, 20.0, 44100);
    const auto file = dir / "music.wav";
    write_float_wav(file, music, 44100);
    PackageStandIn package(scripted(119.2f, {0.31f}));
    const auto a = analyze_file_with(file, package.stages());
    ASSERT_TRUE(a.has_value()) << a.error().full();

    EXPECT_EQ(package.calls, 1);
    EXPECT_EQ(package.config.key_stft_hop, 4096u);
    EXPECT_EQ(package.config.key_window_frames, 128u);
    EXPECT_EQ(a->path, file);
    ASSERT_TRUE(a->tags.has_value());
    EXPECT_EQ(a->tags, tags::read_tags(file).value());
    EXPECT_EQ(a->sample_rate, 44100u);
    EXPECT_FLOAT_EQ(a->duration, 20.0f);
    EXPECT_FALSE(a->long_file);
    EXPECT_EQ(a->bpm, 120.0f);  // the fit's tempo, not the package's
    const auto confidence = zorvat_dsp::analysis::compute_confidence(package.answer);
    EXPECT_EQ(a->bpm_confidence, confidence.bpm_confidence);
    EXPECT_EQ(a->key_confidence, confidence.key_confidence);
    EXPECT_EQ(a->key, "8A");
    EXPECT_EQ(a->key_clarity, 0.42f);
    EXPECT_EQ(a->grid_stability, 0.75f);
    ASSERT_TRUE(a->first_downbeat.has_value());
    EXPECT_NEAR(*a->first_downbeat, 0.3f, 0.015f);
    ASSERT_TRUE(a->lufs.has_value());
    EXPECT_TRUE(std::isfinite(*a->lufs));
    EXPECT_EQ(a->peaks, waveform_peaks(music, 800));
    EXPECT_EQ(a->envelope, envelope(music, 800));
    EXPECT_EQ(a->peaks.size(), 800u);
    const SpectralValues values = spectral(music, 44100);
    EXPECT_EQ(a->brightness, values.brightness);
    EXPECT_EQ(a->onset_rate, values.onset_rate);
    EXPECT_EQ(a->cutoff_hz, values.cutoff_hz);
    EXPECT_FALSE(a->embedding.has_value());
    EXPECT_LE(a->decode_ms, 10'000u);
}

TEST(AnalyzeFile, WithoutFitOrDownbeat) {
    const TempDir dir;
    // Two seconds of silence before the kicks: the downbeat the package reports from its
    // trimmed start lands on the file's time line past the silence.
    std::vector<float> music(2 * 44100, 0.0f);
    const std::vector<float> kicks = testing::kick_track(120.0, 20.0, 44100, 0.0);
    music.insert(music.end(), kicks.begin(), kicks.end());
    const auto file = dir / "late.wav";
    write_float_wav(file, music, 44100);
    const double trim = static_cast<double>(trim_offset(music, analysis_settings())) / 44100.0;
    ASSERT_GT(trim, 1.9);
    ASSERT_LE(trim, 2.0);

    struct Case {
        const char* name;
        AnalysisResult answer;
        float bpm;
        std::optional<float> first_downbeat;
    };
    const Case cases[] = {
        // A tempo the fit refuses: the package's tempo and downbeat stand as they are.
        {"tempo outside the fit's range", scripted(30.0f, {0.04f}), 30.0f,
         static_cast<float>(trim + 0.04)},
        // No downbeat: none in the record, the fitted tempo all the same.
        {"no downbeat", scripted(121.0f, {}), 120.0f, std::nullopt},
        // The fitted grid moves the downbeat onto the kick at 2.0 s.
        {"fitted", scripted(121.0f, {0.04f}), 120.0f, 2.0f},
    };
    for (const Case& c : cases) {
        PackageStandIn package(c.answer);
        const auto a = analyze_file_with(file, package.stages());
        ASSERT_TRUE(a.has_value()) << c.name;
        EXPECT_NEAR(a->bpm, c.bpm, 0.05f) << c.name;
        ASSERT_EQ(a->first_downbeat.has_value(), c.first_downbeat.has_value()) << c.name;
        if (c.first_downbeat) {
            EXPECT_NEAR(*a->first_downbeat, *c.first_downbeat, 0.015f) << c.name;
        }
    }
}

TEST(AnalyzeFile, Failures) {
    const TempDir dir;
    PackageStandIn package(scripted(120.0f, {0.3f}));

    const auto missing = dir / "missing.wav";
    const auto undecodable = analyze_file_with(missing, package.stages());
    ASSERT_FALSE(undecodable.has_value());
    EXPECT_EQ(undecodable.error(), decode_mono(missing).error());
    EXPECT_EQ(package.calls, 0);

    const auto silent = dir / "silent.wav";
    write_float_wav(silent, std::vector<float>(5 * 44100, 0.0f), 44100);
    const auto failed = analyze_file_with(silent, package.stages());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(),
              "analysis failed: ProcessingError(\"Audio is entirely silent after trimming\")");
}

TEST(AnalyzeFile, UnreadableTagsLeaveNone) {
    const TempDir dir;
    // Raw ADTS AAC decodes, but the tag reader knows no such file type.
    const auto wav = dir / "music.wav";
    write_float_wav(wav, testing::kick_track(120.0, 4.0, 44100), 44100);
    const auto file = dir / "music.aac";
    ASSERT_TRUE(testing::run("ffmpeg -nostdin -y -i " + testing::quoted(wav) + " -c:a aac " +
                             testing::quoted(file)));
    ASSERT_FALSE(tags::read_tags(file).has_value());
    PackageStandIn package(scripted(120.0f, {0.3f}));
    const auto a = analyze_file_with(file, package.stages());
    ASSERT_TRUE(a.has_value()) << a.error().full();
    EXPECT_FALSE(a->tags.has_value());
    EXPECT_EQ(a->bpm, 120.0f);
    EXPECT_EQ(a->key, "8A");
}

TEST(AnalyzeFile, EmbeddingStage) {
    const TempDir dir;
    const auto file = dir / "music.wav";
    write_float_wav(file, testing::kick_track(120.0, 10.0, 44100), 44100);
    PackageStandIn package(scripted(120.0f, {0.3f}));
    Stages stages = package.stages();
    std::size_t seen = 0;
    stages.embed = [&](std::span<const float> samples, std::uint32_t) {
        seen = samples.size();
        return std::optional<Embedding>(
            Embedding{.vector = {1.0f}, .styles = {}, .bright = 0.5f, .arousal = 4.0f});
    };
    const auto a = analyze_file_with(file, stages);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(seen, 10u * 44100u);  // the whole file, not the window
    ASSERT_TRUE(a->embedding.has_value());
    EXPECT_EQ(a->embedding->vector, std::vector<float>{1.0f});
}

}  // namespace
}  // namespace lumbra_engine::pipeline
