#include "pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/spectral.hpp"
#include "lumbra_engine/waveform.hpp"
#include "music.hpp"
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

TEST(PipelineSteps, AnalysisWindow) {
    constexpr std::size_t sr = 44100;
    struct Case {
        double seconds;
        std::size_t start, end;
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {300.0, 0, 300 * sr},
        {900.0, 0, 600 * sr},
        {1200.0, 0, 600 * sr},  // not over the threshold
        {1800.0, 600 * sr, 1200 * sr},
        {3600.0, 1500 * sr, 2100 * sr},
    };
    for (const Case& c : cases) {
        const Window w = analysis_window(static_cast<std::size_t>(c.seconds * sr), sr);
        EXPECT_EQ(w.start, c.start) << c.seconds;
        EXPECT_EQ(w.end, c.end) << c.seconds;
    }
}

TEST(PipelineSteps, SettingsCoarsenTheKeyStage) {
    AnalysisConfig config = analysis_settings();
    EXPECT_EQ(config.key_stft_hop, 4096u);
    EXPECT_EQ(config.key_window_frames, 128u);
    EXPECT_EQ(config.key_window_hop_frames, 64u);
    EXPECT_EQ(config.key_time_margin, 1u);
    // Nothing else changes.
    const AnalysisConfig defaults = AnalysisConfig::defaults();
    config.key_stft_hop = defaults.key_stft_hop;
    config.key_window_frames = defaults.key_window_frames;
    config.key_window_hop_frames = defaults.key_window_hop_frames;
    config.key_time_margin = defaults.key_time_margin;
    EXPECT_EQ(config.key_segment_lengths, defaults.key_segment_lengths);
    EXPECT_EQ(config.frame_size, defaults.frame_size);
    EXPECT_EQ(config.key_stft_frame_size, defaults.key_stft_frame_size);
    EXPECT_EQ(config.enable_silence_trimming, defaults.enable_silence_trimming);
}

TEST(PipelineSteps, TrimOffset) {
    const AnalysisConfig config = analysis_settings();
    AnalysisConfig untrimmed = config;
    untrimmed.enable_silence_trimming = false;
    std::vector<float> late(20000, 0.0f);
    for (std::size_t i = 10000; i < late.size(); ++i) late[i] = 0.5f;
    // Quiet noise 50 dB under the peak counts as silence; the loud part starts the same.
    std::vector<float> hiss = late;
    for (std::size_t i = 0; i < 10000; ++i) hiss[i] = (i % 2 ? 1.0f : -1.0f) * 0.0015f;
    std::vector<float> with_nan = late;
    with_nan[3] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> window;
        const AnalysisConfig& config;
        std::size_t offset;
    };
    const Case cases[] = {
        // The first frame reaching into the signal starts at 8 half-frames.
        {"silence then signal", late, config, 8192},
        {"quiet hiss then signal", hiss, config, 8192},
        {"NaN ignored", with_nan, config, 8192},
        {"loud from the start", std::vector<float>(20000, 0.5f), config, 0},
        {"trimming off", late, untrimmed, 0},
        {"all silent", std::vector<float>(20000, 0.0f), config, 0},
        {"shorter than a frame", std::vector<float>(2047, 0.5f), config, 0},
        {"no loud frame before the end", std::vector<float>(5000, 0.0f), config, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_offset(c.window, c.config), c.offset) << c.name;
    }
    std::vector<float> tail(5000, 0.0f);
    tail.back() = 1.0f;  // loud only in the last sample, past the last whole frame
    EXPECT_EQ(trim_offset(tail, config), 0u);
}

TEST(PipelineSteps, FirstDownbeatOnTheFittedGrid) {
    // Trimmed 1.5 s into a window from 600 s, the package's downbeat at 0.32 s.
    const double b = downbeat_in_file(600 * 44100, 66150, 44100, 0.32f);
    EXPECT_NEAR(b, 601.82, 1e-6);
    EXPECT_EQ(first_downbeat(b, 600.0, std::nullopt), b);
    // Grid of 0.5 s through 600.3 s: the beat nearest 601.82 is 601.8.
    EXPECT_NEAR(first_downbeat(b, 600.0, grid::Fit{.tempo = 120.0, .phase = 0.3}), 601.8, 1e-9);
    // Phases beyond a period name the same grid.
    EXPECT_NEAR(first_downbeat(b, 600.0, grid::Fit{.tempo = 120.0, .phase = 7.3}), 601.8, 1e-9);
    // Halves round away from zero.
    EXPECT_NEAR(first_downbeat(0.25, 0.0, grid::Fit{.tempo = 120.0, .phase = 0.0}), 0.5, 1e-12);
    EXPECT_NEAR(first_downbeat(-0.25, 0.0, grid::Fit{.tempo = 120.0, .phase = 0.0}), -0.5, 1e-12);

    EXPECT_FLOAT_EQ(into_first_bar(601.8f, 120.0f), std::fmod(601.8f, 2.0f));
    EXPECT_FLOAT_EQ(into_first_bar(-0.5f, 120.0f), 1.5f);
    EXPECT_FLOAT_EQ(into_first_bar(1.0f, 120.0f), 1.0f);
}

// 120 BPM grids (period 0.5 s); the trim estimate may lie up to a 46 ms frame before the first
// sound.
TEST(PipelineSteps, DownbeatAtTheStart) {
    struct Case {
        const char* name;
        double phase, d, audio_start;
        bool attack;
        double want;
    };
    const Case cases[] = {
        {"attack on the first beat: that beat, not the package's later one", 0.49, 0.99, 0.0, true,
         0.0},
        {"attack just after the trim estimate", 0.49, 1.49, 0.46, true, 0.49},
        {"a swell before the first kick keeps the package's beat", 0.49, 2.99, 0.2, false, 2.99},
        {"no beat near the start of the audio", 0.49, 1.99, 0.2, true, 1.99},
        {"a grid beat just before 0 is the start", 0.49, -0.01, 0.0, false, 0.0},
        {"one well before 0 moves forward by whole beats", -0.01, -0.51, 0.0, false, 0.49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const grid::Fit fit{.tempo = 120.0, .phase = c.phase};
        EXPECT_NEAR(downbeat_at_start(c.d, c.audio_start, c.attack, 0.046, fit), c.want, 1e-9);
    }
}

TEST(PipelineSteps, StartsWithAttack) {
    const std::uint32_t rate = 8000;
    std::vector<float> kick_at_start(rate, 0.0f);
    kick_at_start[10] = 0.9f;
    kick_at_start[6000] = 1.0f;
    std::vector<float> swell(rate);
    for (std::size_t i = 0; i < swell.size(); ++i) swell[i] = static_cast<float>(i) / rate;
    EXPECT_TRUE(starts_with_attack(kick_at_start, 0, rate, 256));
    EXPECT_FALSE(starts_with_attack(swell, 0, rate, 256));
    EXPECT_FALSE(starts_with_attack(std::vector<float>(rate, 0.0f), 0, rate, 256));
    // A NaN is no peak, wherever it lies.
    for (const std::size_t at : {std::size_t{3}, std::size_t{4001}, std::size_t{rate - 1}}) {
        std::vector<float> damaged = kick_at_start;
        damaged[at] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(starts_with_attack(damaged, 0, rate, 256)) << at;
    }
}

TEST(PipelineSteps, KeyText) {
    struct Case {
        Key key;
        const char* text;
    };
    const Case cases[] = {
        {{Key::Major, 0}, "8B"},  {{Key::Minor, 9}, "8A"},  {{Key::Major, 6}, "2B"},
        {{Key::Minor, 3}, "2A"},  {{Key::Major, 11}, "1B"}, {{Key::Minor, 7}, "6A"},
        {{Key::Major, 13}, "3B"}, {{Key::Minor, 8}, "1A"},  {{Key::Major, 4}, "12B"},
    };
    for (const Case& c : cases) EXPECT_EQ(key_text(c.key), c.text) << c.key.debug();
}

// Integrated loudness as ffmpeg's ebur128 filter reports it; NaN when it cannot be read.
double ffmpeg_lufs(const std::filesystem::path& file) {
    const std::string command = "ffmpeg -nostdin -nostats -hide_banner -i " +
                                testing::quoted(file) + " -af ebur128 -f null - 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nan("");
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        output.append(buffer, got);
    }
    // The summary's "I:" line comes last.
    const auto summary = output.rfind("Integrated loudness:");
    if (summary == std::string::npos) return std::nan("");
    const auto at = output.find("I:", summary);
    return at == std::string::npos ? std::nan("") : std::stod(output.substr(at + 2));
}

TEST(PipelineSteps, LoudnessMatchesFfmpeg) {
    const TempDir dir;
    std::vector<float> music = testing::kick_track(128.0, 12.0, 44100);
    testing::add_chord(music, {220.0, 261.63, 329.63}, 0.0, 12.0, 44100, 0.1f);
    for (std::size_t i = 0; i < 3 * 44100; ++i) music[i] *= 0.1f;  // a quiet intro
    const auto file = dir / "music.wav";
    write_float_wav(file, music, 44100);
    const auto decoded = decode_mono(file);
    ASSERT_TRUE(decoded.has_value());
    const auto lufs = loudness(decoded->samples, decoded->sample_rate);
    ASSERT_TRUE(lufs.has_value());
    const double reference = ffmpeg_lufs(file);
    ASSERT_TRUE(std::isfinite(reference));
    EXPECT_NEAR(*lufs, reference, 0.1);

    EXPECT_FALSE(loudness(std::vector<float>(44100, 0.0f), 44100).has_value());
    EXPECT_FALSE(loudness(music, 0).has_value());
    std::vector<float> broken = music;
    broken[1000] = std::numeric_limits<float>::quiet_NaN();
    const auto with_nan = loudness(broken, 44100);
    EXPECT_TRUE(!with_nan || std::isfinite(*with_nan));
}

}  // namespace
}  // namespace lumbra_engine::pipeline
