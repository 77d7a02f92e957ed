#pragma once
// Seeded synthetic material with a known tempo and beat positions, for pipeline tests and the
// benchmark program: click tracks, drum loops, tempo steps.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "features/period/drum_loop.hpp"

namespace zorvat_dsp::testing {

struct Track {
    std::vector<float> samples;
    std::vector<double> beats;  // true beat times in seconds
};

// A 5 ms 1 kHz blip on every beat, the first at `offset` seconds.
inline Track click_track(double bpm, double seconds, std::uint32_t rate, double offset = 0.0) {
    Track t;
    t.samples.assign(static_cast<std::size_t>(seconds * rate), 0.0f);
    const auto blip = static_cast<std::size_t>(0.005 * rate);
    for (double at = offset; at < seconds; at += 60.0 / bpm) {
        t.beats.push_back(at);
        const auto first = static_cast<std::size_t>(at * rate);
        for (std::size_t i = 0; i < blip && first + i < t.samples.size(); ++i) {
            t.samples[first + i] =
                0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
        }
    }
    return t;
}

// The drum loop of the tempo tests with its beat times.
inline Track drum_track(double bpm, double seconds, std::uint32_t rate, std::uint32_t seed) {
    Track t;
    t.samples = drum_loop(bpm, seconds, rate, seed);
    for (double at = 0.0; at < seconds; at += 60.0 / bpm) t.beats.push_back(at);
    return t;
}

// Two drum loops back to back: `first_bpm` for the first half, `second_bpm` after it.
inline Track tempo_step(double first_bpm, double second_bpm, double seconds, std::uint32_t rate,
                        std::uint32_t seed) {
    Track a = drum_track(first_bpm, seconds / 2.0, rate, seed);
    Track b = drum_track(second_bpm, seconds / 2.0, rate, seed + 1);
    const double shift = static_cast<double>(a.samples.size()) / rate;
    a.samples.insert(a.samples.end(), b.samples.begin(), b.samples.end());
    for (const double beat : b.beats) a.beats.push_back(beat + shift);
    return a;
}

// `seconds` of digital silence before the track. The pipeline trims it to the start of the first
// silence frame that holds sound, so the first beat becomes an attack the onset detectors can see
// (on sample 0 it cannot rise from a previous frame). Beat times stay on the untrimmed timeline:
// subtract `trimmed_lead` of the analysis to compare them.
inline Track with_lead_in(Track t, double seconds, std::uint32_t rate) {
    const auto lead = static_cast<std::size_t>(seconds * rate);
    t.samples.insert(t.samples.begin(), lead, 0.0f);
    const double shift = static_cast<double>(lead) / rate;
    for (double& b : t.beats) b += shift;
    return t;
}

// Generated music: the drum loop at 128 BPM under an A minor pad (Am, Dm, E, Am, two bars each;
// four harmonics per note) with a bass line on the chord roots. The pad repeats every 15 s, so
// long tracks cost little to make.
inline Track music(double seconds, std::uint32_t rate, std::uint32_t seed) {
    constexpr double kBpm = 128.0;
    Track t = drum_track(kBpm, seconds, rate, seed);
    const double chord_seconds = 8.0 * 60.0 / kBpm;
    // MIDI notes of each chord: bass root, then the triad.
    const int chords[4][4] = {
        {45, 57, 60, 64}, {41, 53, 57, 60}, {48, 60, 64, 67}, {43, 55, 59, 62}};
    const auto chord_length = static_cast<std::size_t>(chord_seconds * rate);
    std::vector<float> pad(4 * chord_length, 0.0f);
    for (int c = 0; c < 4; ++c) {
        for (int v = 0; v < 4; ++v) {
            const double hz = 440.0 * std::pow(2.0, (chords[c][v] - 69) / 12.0);
            const float gain = v == 0 ? 0.12f : 0.06f;
            for (std::size_t i = 0; i < chord_length; ++i) {
                const double time = static_cast<double>(i) / rate;
                const double env =
                    std::min(1.0, time / 0.02) * std::min(1.0, (chord_seconds - time) / 0.05);
                double tone = 0.0;
                for (int h = 1; h <= 4; ++h) {
                    tone += std::sin(2.0 * std::numbers::pi * h * hz * time) / h;
                }
                pad[static_cast<std::size_t>(c) * chord_length + i] +=
                    gain * static_cast<float>(env * tone);
            }
        }
    }
    for (std::size_t i = 0; i < t.samples.size(); ++i) t.samples[i] += pad[i % pad.size()];
    return t;
}

}  // namespace zorvat_dsp::testing
