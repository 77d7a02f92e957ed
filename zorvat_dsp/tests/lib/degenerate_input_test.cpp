// Degenerate input and settings: every call must finish with a result or an error, never crash
// or hang (the sanitizer build runs these too).
#include "zorvat_dsp/zorvat_dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/material.hpp"

namespace zorvat_dsp {
namespace {

constexpr std::uint32_t kRate = 44100;

using Samples = std::function<std::vector<float>()>;
using Configure = std::function<void(AnalysisConfig&)>;

struct Case {
    std::string name;
    Samples samples;
    std::uint32_t rate;
    Configure configure;
    std::string error;  // the expected error text; empty when a result is expected
};

Case make(
    std::string name, Samples samples, std::uint32_t rate = kRate,
    Configure configure = [](AnalysisConfig&) {}, std::string error = {}) {
    return {std::move(name), std::move(samples), rate, std::move(configure), std::move(error)};
}

std::vector<float> clicks() {
    return testing::click_track(120.0, 3.0, kRate).samples;
}

std::vector<float> prefix(std::size_t count) {
    auto s = clicks();
    s.resize(count);
    return s;
}

std::vector<float> scaled(float gain) {
    auto s = clicks();
    for (float& x : s) x *= gain;
    return s;
}

std::vector<Case> cases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Configure none = [](AnalysisConfig&) {};
    return {
        make(
            "all NaN", [=] { return std::vector<float>(kRate, nan); }, kRate, none,
            "Audio is entirely silent after trimming"),
        make(
            "all inf", [=] { return std::vector<float>(kRate, inf); }, kRate, none,
            "Audio is entirely silent after trimming"),
        make("NaN among clicks",
             [=] {
                 auto s = clicks();
                 for (std::size_t i = 0; i < s.size(); i += 7) s[i] = nan;
                 return s;
             }),
        make("DC", [] { return std::vector<float>(2 * kRate, 0.5f); }),
        make("one sample", [] { return std::vector<float>{0.5f}; }),
        make("2047 samples", [] { return prefix(2047); }),
        make("2048 samples", [] { return prefix(2048); }),
        make("2049 samples", [] { return prefix(2049); }),
        make("8191 samples", [] { return prefix(8191); }),
        make("8192 samples", [] { return prefix(8192); }),
        make("amplitude 1e30", [] { return scaled(1e30f); }),
        make(
            "subnormal clicks", [] { return scaled(1e-40f); }, kRate, none,
            "Audio is entirely silent after trimming"),
        // The legacy estimate's errors end the call; at 1 Hz no tempo fits a whole sample.
        make("rate 1", clicks, 1, none, "Invalid period: 0.98 samples for BPM 61.00"),
        make(
            "rate 8000", [] { return testing::click_track(120.0, 3.0, 8000).samples; }, 8000),
        make(
            "rate 192000", [] { return testing::click_track(120.0, 3.0, 192000).samples; }, 192000),
        make("rate u32 max", clicks, std::numeric_limits<std::uint32_t>::max()),
        make(
            "hop 0", clicks, kRate, [](AnalysisConfig& c) { c.hop_size = 0; },
            "Hop size must be > 0"),
        make(
            "frame 1", clicks, kRate, [](AnalysisConfig& c) { c.frame_size = 1; },
            "Frame size must be >= 2, got 1"),
        make(
            "frame 1 untrimmed", clicks, kRate,
            [](AnalysisConfig& c) {
                c.frame_size = 1;
                c.enable_silence_trimming = false;
            },
            "Frame size must be >= 2, got 1"),
        make(
            "resolution 1e-9", clicks, kRate, [](AnalysisConfig& c) { c.bpm_resolution = 1e-9f; },
            "Invalid BPM resolution: 0.00"),
        make(
            "min equals max", clicks, kRate,
            [](AnalysisConfig& c) { c.min_bpm = c.max_bpm = 120.0f; },
            "Invalid BPM range: [120.0, 120.0]"),
        make(
            "min above max", clicks, kRate,
            [](AnalysisConfig& c) {
                c.min_bpm = 200.0f;
                c.max_bpm = 60.0f;
            },
            "Invalid BPM range: [200.0, 60.0]"),
        make("huge hop", clicks, kRate,
             [](AnalysisConfig& c) { c.hop_size = std::size_t{1} << 40; }),
    };
}

TEST(AnalyzeAudioDegenerate, FinishesWithAResultOrAnError) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        AnalysisConfig config;
        c.configure(config);
        const std::vector<float> samples = c.samples();
        auto r = analyze_audio(samples, c.rate, config);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().display();
            EXPECT_TRUE(std::isfinite(r->bpm));
            EXPECT_TRUE(std::isfinite(r->bpm_confidence));
            EXPECT_TRUE(std::isfinite(r->key_clarity));
            for (const float b : r->beat_grid.beats) EXPECT_TRUE(std::isfinite(b));
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace zorvat_dsp
