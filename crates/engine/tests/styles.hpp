#pragma once
// Generated drum patterns of the styles whose tempo or phase is easy to misread: two-step
// breakbeats (kick on 1 and the "and" of 2, snare on 2 and 4), half-time beats (kick on 1, snare
// on 3), and four-on-the-floor with off-beat hats and an off-beat bass as loud as the kick. The
// first kick is the first downbeat. Sounds as in the record guard's tracks (sine-sweep kick, noise
// snare and hats, three-harmonic tones).

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "golden/tracks.hpp"

namespace lumbra_engine::testing {

enum class Pattern {
    TwoStep,    // kicks at beats 0 and 1.5 of the bar, snares at 1 and 3, hats on the eighths
    HalfTime,   // kick at 0, snare at 2, hats on the eighths
    FourFloor,  // kick on every beat, snare at 1 and 3, open hat and bass note on every off-beat
};

struct PatternSpec {
    std::string name;
    Pattern pattern = Pattern::FourFloor;
    double bpm = 128.0;
    double first_kick = 0.0;
    double seconds = 30.0;
    bool bass = true;
    std::uint32_t rate = 44100;
    std::uint32_t seed = 1;
};

inline std::vector<float> render_pattern(const PatternSpec& s) {
    using namespace golden_detail;
    const std::uint32_t rate = s.rate;
    std::vector<float> out(static_cast<std::size_t>(s.seconds * rate), 0.0f);
    const SineTable sine;
    Lcg rng(s.seed);
    const std::vector<float> kick_sound = kick(rate);
    const std::vector<float> snare = noise_burst(rate, 0.15, 0.04, 0.4f, rng, false);
    const std::vector<float> closed_hat = noise_burst(rate, 0.03, 0.006, 0.25f, rng, true);
    const std::vector<float> open_hat = noise_burst(rate, 0.2, 0.07, 0.35f, rng, true);
    const double beat = 60.0 / s.bpm;
    const double bar = 4.0 * beat;
    // Roots of a four-bar bass line, around 45 to 75 Hz: the kick's own register.
    const double roots[] = {midi_hz(33), midi_hz(33), midi_hz(36), midi_hz(31)};
    const auto bass_note = [&](double at, double length, double hz, float gain) {
        add_tone(out, sine, hz, at, at + length, rate, gain, [length](double x) {
            return std::min({1.0, x / 0.005, (length - x) / 0.01});
        });
    };

    std::size_t n = 0;
    for (double t = s.first_kick; t + bar <= s.seconds; t = s.first_kick + bar * ++n) {
        const double root = roots[n % 4];
        switch (s.pattern) {
            case Pattern::TwoStep:
                add_at(out, kick_sound, t, rate);
                add_at(out, kick_sound, t + 1.5 * beat, rate);
                add_at(out, snare, t + beat, rate);
                add_at(out, snare, t + 3.0 * beat, rate);
                for (int e = 0; e < 8; ++e) add_at(out, closed_hat, t + e * beat / 2.0, rate);
                if (s.bass) {
                    bass_note(t, 1.4 * beat, root, 0.3f);
                    bass_note(t + 1.5 * beat, 2.4 * beat, root * 1.5, 0.3f);
                }
                break;
            case Pattern::HalfTime:
                add_at(out, kick_sound, t, rate);
                add_at(out, snare, t + 2.0 * beat, rate);
                for (int e = 0; e < 8; ++e) add_at(out, closed_hat, t + e * beat / 2.0, rate);
                if (s.bass) bass_note(t, 1.9 * beat, root, 0.3f);
                break;
            case Pattern::FourFloor:
                for (int b = 0; b < 4; ++b) {
                    const double at = t + b * beat;
                    add_at(out, kick_sound, at, rate);
                    if (b % 2 == 1) add_at(out, snare, at, rate);
                    add_at(out, open_hat, at + beat / 2.0, rate);
                    // The off-beat bass peaks as high as the kick and lasts longer.
                    if (s.bass) bass_note(at + beat / 2.0, 0.45 * beat, root * 2.0, 0.45f);
                }
                break;
        }
    }
    return out;
}

}  // namespace lumbra_engine::testing
