#pragma once
// Synthesised chord progressions for key tests: harmonic tones (eight partials),
// root-position triads with the root an octave below as bass, optional drums, all seeded.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zorvat_dsp::testing {

// A chord as semitone offsets of its root from the tonic, and its quality.
struct ChordStep {
    int root;  // semitones above the tonic
    enum Quality { Major, Minor } quality;
};

struct ProgressionSpec {
    int tonic = 0;  // pitch class, 0 = C
    std::vector<ChordStep> chords;
    double seconds = 30.0;
    bool drums = false;
    std::uint32_t seed = 1;
    std::uint32_t rate = 44100;
    double bpm = 120.0;
    int lowest_root = 57;  // MIDI note of the lowest chord root (A3: the bass stays above 100 Hz)
    double tonic_bars = 3.0;       // bars of the first chord of each pass; the others last one bar
    double partial_rolloff = 3.0;  // partial h has amplitude 1 / h^rolloff (eight partials)
};

namespace detail {

// One period of the harmonic tone, sampled finely enough for linear interpolation.
inline std::vector<float> harmonic_table(double rolloff) {
    constexpr std::size_t kSize = 4096;
    std::vector<float> t(kSize + 1);
    double scale = 0.0;
    for (int h = 1; h <= 8; ++h) scale += 1.0 / std::pow(h, rolloff);
    for (std::size_t i = 0; i <= kSize; ++i) {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) {
            v += std::sin(2.0 * std::numbers::pi * h * static_cast<double>(i) / kSize) /
                 std::pow(h, rolloff);
        }
        t[i] = static_cast<float>(v / scale);
    }
    return t;
}

inline double midi_hz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Adds one note of `length` samples at `start` with an attack, a decay to 70 % and a release.
inline void add_note(std::vector<float>& out, const std::vector<float>& table, std::size_t start,
                     std::size_t length, double hz, float gain, double phase, std::uint32_t rate) {
    const double size = static_cast<double>(table.size() - 1);
    const double step = hz / rate * size;
    double position = phase * size;
    const double attack = 0.01 * rate;
    const double decay = 0.2 * rate;
    const double release = 0.05 * rate;
    for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i);
        double env = t < attack ? t / attack : 0.7 + 0.3 * std::exp(-(t - attack) / decay);
        const double left = static_cast<double>(length - i);
        if (left < release) env *= left / release;
        const auto index = static_cast<std::size_t>(position);
        const double frac = position - static_cast<double>(index);
        const float v = static_cast<float>(table[index] + frac * (table[index + 1] - table[index]));
        out[start + i] += gain * static_cast<float>(env) * v;
        position += step;
        if (position >= size) position -= size;
    }
}

inline void add_drums(std::vector<float>& out, const ProgressionSpec& spec, std::mt19937& rng) {
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double beat = 60.0 / spec.bpm * spec.rate;
    const auto total = static_cast<std::size_t>(static_cast<double>(out.size()) / beat * 2.0);
    for (std::size_t eighth = 0; eighth < total; ++eighth) {
        const auto start = static_cast<std::size_t>(static_cast<double>(eighth) * beat / 2.0);
        const std::size_t beat_index = eighth / 2;
        const bool on_beat = eighth % 2 == 0;
        if (on_beat && beat_index % 2 == 0) {  // kick on 1 and 3: 60 -> 40 Hz in 150 ms
            const auto length = static_cast<std::size_t>(0.15 * spec.rate);
            double phase = 0.0;
            for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
                const double t = static_cast<double>(i) / length;
                phase += 2.0 * std::numbers::pi * (60.0 - 20.0 * t) / spec.rate;
                out[start + i] += 0.6f * static_cast<float>((1.0 - t) * std::sin(phase));
            }
        }
        if (on_beat && beat_index % 2 == 1) {  // snare on 2 and 4
            const auto length = static_cast<std::size_t>(0.1 * spec.rate);
            for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
                const float env = 1.0f - static_cast<float>(i) / static_cast<float>(length);
                out[start + i] += 0.3f * env * env * noise(rng);
            }
        }
        // Hats on every eighth: differenced noise is high-passed.
        const auto length = static_cast<std::size_t>(0.02 * spec.rate);
        float previous = 0.0f;
        for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
            const float n = noise(rng);
            const float env = 1.0f - static_cast<float>(i) / static_cast<float>(length);
            out[start + i] += 0.12f * env * (n - previous);
            previous = n;
        }
    }
}

}  // namespace detail

// The progression repeated to fill the length; the first chord of each pass (the tonic in every
// progression used here) lasts `tonic_bars` bars, the others one bar of four beats.
inline std::vector<float> synthesise_progression(const ProgressionSpec& spec) {
    std::mt19937 rng(spec.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t n = static_cast<std::size_t>(spec.seconds * spec.rate);
    std::vector<float> out(n, 0.0f);
    const double bar = 4.0 * 60.0 / spec.bpm * spec.rate;
    const std::vector<float> table = detail::harmonic_table(spec.partial_rolloff);

    // Chord roots sit in the octave from `lowest_root` up, the bass an octave lower.
    double at = 0.0;
    for (std::size_t pass = 0; at < static_cast<double>(n); ++pass) {
        for (std::size_t c = 0; c < spec.chords.size() && at < static_cast<double>(n); ++c) {
            const ChordStep& chord = spec.chords[c];
            const double length = (c == 0 ? spec.tonic_bars : 1.0) * bar;
            int pc = (spec.tonic + chord.root) % 12;
            if (pc < 0) pc += 12;
            const int lowest = spec.lowest_root;
            const int root = lowest + (pc - lowest % 12 + 24) % 12;
            const int third = chord.quality == ChordStep::Major ? 4 : 3;
            const std::array<int, 4> notes{root - 12, root, root + third, root + 7};
            for (std::size_t k = 0; k < notes.size(); ++k) {
                const float gain =
                    static_cast<float>((k == 0 ? 0.35 : 0.25) * (0.8 + 0.2 * unit(rng)));
                detail::add_note(out, table, static_cast<std::size_t>(at),
                                 static_cast<std::size_t>(length), detail::midi_hz(notes[k]), gain,
                                 unit(rng), spec.rate);
            }
            at += length;
        }
    }
    if (spec.drums) detail::add_drums(out, spec, rng);
    std::normal_distribution<float> hiss(0.0f, 0.001f);
    for (float& x : out) x += hiss(rng);
    return out;
}

}  // namespace zorvat_dsp::testing
