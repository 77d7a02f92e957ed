#pragma once
// A seeded synthetic drum loop: kick (60→40 Hz sweep, 150 ms) on beats 1 and 3, snare (noise,
// 100 ms) on 2 and 4, closed hats (high-passed noise, 20 ms) on every eighth.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zorvat_dsp::testing {

inline std::vector<float> drum_loop(double bpm, double seconds, std::uint32_t rate,
                                    std::uint32_t seed) {
    const auto length = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(length, 0.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double beat = 60.0 / bpm;
    auto add = [&](double start, double duration, auto voice) {
        const auto first = static_cast<std::size_t>(start * rate);
        const auto count = static_cast<std::size_t>(duration * rate);
        for (std::size_t i = 0; i < count && first + i < length; ++i) {
            const double t = static_cast<double>(i) / rate;
            out[first + i] += voice(t, duration);
        }
    };
    auto kick = [&](double t, double d) {
        // Phase of a sweep from 60 to 40 Hz over the hit.
        const double phase = 2.0 * std::numbers::pi * (60.0 * t - 10.0 * t * t / d);
        return static_cast<float>(0.9 * std::exp(-t / 0.05) * std::sin(phase));
    };
    auto snare = [&](double t, double) {
        return static_cast<float>(0.5 * std::exp(-t / 0.03)) * noise(random);
    };
    float previous = 0.0f;
    auto hat = [&](double t, double) {
        const float white = noise(random);
        const float high = white - previous;  // first difference: a gentle high-pass
        previous = white;
        return static_cast<float>(0.25 * std::exp(-t / 0.006)) * high;
    };
    for (std::size_t k = 0;; ++k) {
        const double start = static_cast<double>(k) * beat;
        if (start >= seconds) break;
        if (k % 2 == 0) {
            add(start, 0.15, kick);
        } else {
            add(start, 0.10, snare);
        }
        add(start, 0.02, hat);
        add(start + beat / 2.0, 0.02, hat);
    }
    return out;
}

}  // namespace zorvat_dsp::testing
