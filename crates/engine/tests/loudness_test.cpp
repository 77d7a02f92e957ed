#include "loudness.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "music.hpp"

namespace lumbra_engine {
namespace {

// libebur128's integrated loudness of the same samples, fed in calls of 65,536 frames.
std::optional<double> reference(const std::vector<float>& samples, std::uint32_t rate) {
    const std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
        ebur128_init(1, rate, EBUR128_MODE_I),
        [](ebur128_state* state) { ebur128_destroy(&state); });
    if (!meter) return std::nullopt;
    for (std::size_t at = 0; at < samples.size(); at += 65536) {
        const std::size_t frames = std::min<std::size_t>(65536, samples.size() - at);
        if (ebur128_add_frames_float(meter.get(), samples.data() + at, frames) != EBUR128_SUCCESS) {
            return std::nullopt;
        }
    }
    double lufs = 0.0;
    if (ebur128_loudness_global(meter.get(), &lufs) != EBUR128_SUCCESS) return std::nullopt;
    if (!std::isfinite(lufs)) return std::nullopt;
    return lufs;
}

std::vector<float> tone(double hz, double seconds, std::uint32_t rate, float gain) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = gain * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    }
    return out;
}

std::vector<float> noise(double seconds, std::uint32_t rate, float gain) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-gain, gain);
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (float& x : out) x = uniform(random);
    return out;
}

// Music with a quiet intro, a loud part and a silent tail: both gates take blocks away.
std::vector<float> music(std::uint32_t rate) {
    std::vector<float> out = testing::kick_track(126.0, 20.0, rate);
    testing::add_chord(out, {220.0, 261.63, 329.63}, 0.0, 16.0, rate, 0.1f);
    for (std::size_t i = 0; i < 4 * static_cast<std::size_t>(rate); ++i) out[i] *= 0.05f;
    for (std::size_t i = 16 * static_cast<std::size_t>(rate); i < out.size(); ++i) out[i] = 0.0f;
    return out;
}

TEST(Loudness, MeasuresAsLibebur128Does) {
    struct Case {
        std::string name;
        std::vector<float> samples;
        std::uint32_t rate;
    };
    std::vector<Case> cases;
    cases.push_back({"1 kHz at -20 dBFS, 44.1 kHz", tone(1000.0, 5.0, 44100, 0.1f), 44100});
    cases.push_back({"1 kHz at -20 dBFS, 48 kHz", tone(1000.0, 5.0, 48000, 0.1f), 48000});
    cases.push_back({"50 Hz, under the high pass", tone(50.0, 3.0, 44100, 0.5f), 44100});
    cases.push_back({"noise, 96 kHz", noise(2.0, 96000, 0.3f), 96000});
    cases.push_back({"noise, 11.025 kHz (steps not of 100 ms)", noise(3.0, 11025, 0.3f), 11025});
    cases.push_back({"music, 44.1 kHz", music(44100), 44100});
    cases.push_back({"music, 22.05 kHz", music(22050), 22050});
    cases.push_back({"just 400 ms and a bit", tone(440.0, 0.43, 44100, 0.2f), 44100});
    for (const Case& c : cases) {
        const auto want = reference(c.samples, c.rate);
        const auto got = integrated_loudness(c.samples, c.rate);
        ASSERT_TRUE(want.has_value()) << c.name;
        ASSERT_TRUE(got.has_value()) << c.name;
        // Rounding only: the filter adds its terms in another order.
        EXPECT_NEAR(*got, *want, 1e-9) << c.name;
    }
}

TEST(Loudness, NoneWithoutAMeasurableBlock) {
    struct Case {
        std::string name;
        std::vector<float> samples;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {"silence", std::vector<float>(44100 * 3, 0.0f), 44100},
        {"below the absolute gate", tone(1000.0, 3.0, 44100, 1e-5f), 44100},
        {"shorter than a block", tone(1000.0, 0.39, 44100, 0.5f), 44100},
        {"no rate", tone(1000.0, 1.0, 44100, 0.5f), 0},
        {"empty", {}, 44100},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(integrated_loudness(c.samples, c.rate).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace lumbra_engine
