#pragma once
// Test signals for the fingerprint: aperiodic note sequences, each track with its own pitch set
// and timbre, renderable at any rate and tempo (the tempo moves notes in time, never in pitch).

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace lumbra_engine::fingerprint::testing {

struct Note {
    double onset;   // seconds at tempo 1
    double length;  // seconds at tempo 1
    double hz;
    double amplitude;
};

struct Track {
    std::vector<Note> notes;
    std::vector<double> harmonics;  // relative amplitude of partial 1, 2, ...
    double seconds = 0.0;
};

inline Track make_track(unsigned seed, double seconds) {
    std::mt19937 rng(seed);
    Track track;
    track.seconds = seconds;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A pitch set of its own per track, spread over 150 Hz .. 3.5 kHz.
    std::vector<double> pitches;
    for (int i = 0; i < 24; ++i) pitches.push_back(150.0 * std::pow(23.0, unit(rng)));
    const int partials = 2 + static_cast<int>(unit(rng) * 3);
    for (int k = 0; k < partials; ++k)
        track.harmonics.push_back(std::pow(0.3 + 0.5 * unit(rng), k));
    std::exponential_distribution<double> gap(7.0);  // about 7 notes a second, no pulse
    for (double t = gap(rng); t < seconds - 0.5; t += gap(rng)) {
        track.notes.push_back({t, 0.08 + 0.35 * unit(rng),
                               pitches[static_cast<std::size_t>(unit(rng) * pitches.size())],
                               0.3 + 0.7 * unit(rng)});
    }
    return track;
}

// The track at `rate`, played `tempo` times faster with its pitch kept.
inline std::vector<float> render(const Track& track, std::uint32_t rate, double tempo = 1.0) {
    const auto n = static_cast<std::size_t>(track.seconds / tempo * rate);
    std::vector<double> mix(n, 0.0);
    for (const Note& note : track.notes) {
        const auto first = static_cast<std::size_t>(note.onset / tempo * rate);
        const auto count = static_cast<std::size_t>(note.length / tempo * rate);
        for (std::size_t k = 0; k < track.harmonics.size(); ++k) {
            const double hz = note.hz * static_cast<double>(k + 1);
            if (hz > 7000.0) break;
            const double w = 2.0 * std::numbers::pi * hz / rate;
            // Oscillator by rotation: cheap and exact enough for a test signal.
            double c = 1.0, s = 0.0;
            const double cw = std::cos(w), sw = std::sin(w);
            for (std::size_t i = 0; i < count && first + i < n; ++i) {
                const double t = static_cast<double>(i) / count;
                const double env = std::min(1.0, t * 20.0) * (1.0 - t);
                mix[first + i] += note.amplitude * track.harmonics[k] * env * s;
                const double c2 = c * cw - s * sw;
                s = s * cw + c * sw;
                c = c2;
            }
        }
    }
    double peak = 1e-9;
    for (double v : mix) peak = std::max(peak, std::abs(v));
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * mix[i] / peak);
    return out;
}

}  // namespace lumbra_engine::fingerprint::testing
