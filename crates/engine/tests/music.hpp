#pragma once
// Synthesised test music: kick drums on a beat grid, and a chord pad, at any rate.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace lumbra_engine::testing {

// Adds a kick (a 55 Hz tone dropping from 110 Hz, sharp attack, about 0.2 s) at `at` seconds.
inline void add_kick(std::vector<float>& out, double at, std::uint32_t rate, float gain = 0.7f) {
    const auto start = static_cast<std::size_t>(std::llround(at * rate));
    const std::size_t length = rate / 5;
    double phase = 0.0;
    for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = 55.0 + 55.0 * std::exp(-t / 0.02);
        phase += 2.0 * std::numbers::pi * hz / rate;
        out[start + i] += gain * static_cast<float>(std::exp(-t / 0.06) * std::sin(phase));
    }
}

// Kicks on every beat at `bpm` from `first` seconds on.
inline std::vector<float> kick_track(double bpm, double seconds, std::uint32_t rate,
                                     double first = 0.3) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (double t = first; t < seconds; t += 60.0 / bpm) add_kick(out, t, rate);
    return out;
}

// Adds a sustained chord of the given frequencies (each with three soft harmonics) over
// [from, to) seconds, with short fades.
inline void add_chord(std::vector<float>& out, const std::vector<double>& hz, double from,
                      double to, std::uint32_t rate, float gain = 0.08f) {
    const auto a = static_cast<std::size_t>(from * rate);
    const auto b = std::min(out.size(), static_cast<std::size_t>(to * rate));
    const double fade = 0.02 * rate;
    for (std::size_t i = a; i < b; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double edge =
            std::min({1.0, static_cast<double>(i - a) / fade, static_cast<double>(b - i) / fade});
        double v = 0.0;
        for (double f : hz) {
            for (int h = 1; h <= 3; ++h) {
                v += std::sin(2.0 * std::numbers::pi * f * h * t) / (h * h);
            }
        }
        out[i] += gain * static_cast<float>(edge * v);
    }
}

// Four-on-the-floor drums (kick on every beat, hi-hat on the off-beats, snare on 2 and 4) from
// `first_bar` seconds on, with A minor chords (Am, Dm, E, Am, one bar each); silence before. The
// E major chord's G sharp is what tells A minor from C major: Am, F, C, G would fit both.
inline std::vector<float> groove(double bpm, double first_bar, double seconds, std::uint32_t rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    const double beat = 60.0 / bpm;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::vector<std::vector<double>> chords = {{220.00, 261.63, 329.63},
                                                     {146.83, 174.61, 220.00},
                                                     {164.81, 207.65, 246.94},
                                                     {220.00, 261.63, 329.63}};
    int n = 0;
    for (double t = first_bar; t + beat < seconds; t += beat, ++n) {
        add_kick(out, t, rate);
        const auto hat = static_cast<std::size_t>((t + beat / 2) * rate);
        for (std::size_t i = 0; i < rate / 40 && hat + i < out.size(); ++i) {
            out[hat + i] += 0.15f * unit(rng) * std::exp(-static_cast<float>(i) / (rate / 200));
        }
        if (n % 2 == 1) {
            const auto snare = static_cast<std::size_t>(t * rate);
            for (std::size_t i = 0; i < rate / 8 && snare + i < out.size(); ++i) {
                out[snare + i] +=
                    0.25f * unit(rng) * std::exp(-static_cast<float>(i) / (rate / 30));
            }
        }
        if (n % 4 == 0)
            add_chord(out, chords[(n / 4) % 4], t, std::min(t + 4 * beat, seconds), rate);
    }
    return out;
}

}  // namespace lumbra_engine::testing
