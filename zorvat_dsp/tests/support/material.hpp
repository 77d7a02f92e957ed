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
#include "support/chords.hpp"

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

// Generated music: the drum loop at 128 BPM over an A minor progression (i–iv–V–i of the key
// tests' chord material, harmonic tones with a bass an octave below).
inline Track music(double seconds, std::uint32_t rate, std::uint32_t seed) {
    constexpr double kBpm = 128.0;
    Track t = drum_track(kBpm, seconds, rate, seed);
    ProgressionSpec spec;
    spec.tonic = 9;
    spec.chords = {
        {0, ChordStep::Minor}, {5, ChordStep::Minor}, {7, ChordStep::Major}, {0, ChordStep::Minor}};
    spec.seconds = seconds;
    spec.seed = seed;
    spec.rate = rate;
    spec.bpm = kBpm;
    const std::vector<float> harmony = synthesise_progression(spec);
    for (std::size_t i = 0; i < t.samples.size() && i < harmony.size(); ++i) {
        t.samples[i] += harmony[i];
    }
    return t;
}

}  // namespace zorvat_dsp::testing
