#pragma once
// Generated music for the record guard and the downbeat tables: drums (kick, snare, closed and
// open hats), a bass and chords in any key, with and without drums, an optional lead-in of
// silence or a swelling pad. Deterministic (own generator, sounds rendered once per track and
// added at rounded sample positions, tones from one sine table) and cheap enough for a 20-minute
// file at a low rate.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace lumbra_engine::testing {

struct TrackSpec {
    std::string name;
    double bpm = 120.0;
    int tonic = 9;  // pitch class, 0 = C
    bool minor = true;
    bool drums = true;
    bool open_hats = false;  // an open hat on every off-beat instead of a closed one
    double seconds = 30.0;
    std::uint32_t rate = 44100;
    double first_kick = 0.0;  // seconds of silence (or pad) before the first beat
    bool pad_swell = false;   // the lead-in is a chord swelling from nothing
    std::uint32_t seed = 1;
};

namespace golden_detail {

// A small linear congruential generator: the same numbers on every platform.
struct Lcg {
    std::uint64_t state;
    explicit Lcg(std::uint32_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 7) {}
    float unit() {  // [-1, 1)
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<double>(state >> 40) / 8388608.0 - 1.0);
    }
};

class SineTable {
  public:
    SineTable() {
        for (std::size_t i = 0; i <= kSize; ++i) {
            table_[i] = static_cast<float>(
                std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / kSize));
        }
    }
    // sin(2π·phase) for a phase in cycles.
    float at(double phase) const {
        const double p = (phase - std::floor(phase)) * kSize;
        const auto i = static_cast<std::size_t>(p);
        const float f = static_cast<float>(p - static_cast<double>(i));
        return table_[i] + f * (table_[i + 1] - table_[i]);
    }

  private:
    static constexpr std::size_t kSize = 4096;
    std::array<float, kSize + 1> table_{};
};

inline double midi_hz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

inline std::vector<float> kick(std::uint32_t rate) {
    std::vector<float> out(rate / 5);
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += (55.0 + 55.0 * std::exp(-t / 0.02)) / rate;
        out[i] = 0.7f *
                 static_cast<float>(std::exp(-t / 0.06) * std::sin(2.0 * std::numbers::pi * phase));
    }
    return out;
}

inline std::vector<float> noise_burst(std::uint32_t rate, double seconds, double decay, float gain,
                                      Lcg& rng, bool bright) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    float previous = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float n = rng.unit();
        // A first difference tilts the noise towards the highs, as hats sound.
        const float v = bright ? 0.5f * (n - previous) : n;
        previous = n;
        out[i] = gain * v * static_cast<float>(std::exp(-static_cast<double>(i) / (decay * rate)));
    }
    return out;
}

inline void add_at(std::vector<float>& out, const std::vector<float>& sound, double at,
                   std::uint32_t rate) {
    if (at < 0.0) return;
    const auto start = static_cast<std::size_t>(std::llround(at * rate));
    for (std::size_t i = 0; i < sound.size() && start + i < out.size(); ++i)
        out[start + i] += sound[i];
}

// A tone of three harmonics over [from, to) seconds; `envelope(t)` scales it at t seconds after
// its start.
template <class Envelope>
void add_tone(std::vector<float>& out, const SineTable& sine, double hz, double from, double to,
              std::uint32_t rate, float gain, Envelope envelope) {
    const auto a = static_cast<std::size_t>(std::llround(from * rate));
    const auto b = std::min(out.size(), static_cast<std::size_t>(std::llround(to * rate)));
    const double step = hz / rate;
    for (std::size_t i = a; i < b; ++i) {
        const double n = static_cast<double>(i - a);
        const double phase = n * step;
        const float v = sine.at(phase) + 0.5f * sine.at(2.0 * phase) + 0.25f * sine.at(3.0 * phase);
        out[i] += gain * static_cast<float>(envelope(n / rate)) * v;
    }
}

// Chord roots and qualities of one four-bar pass: i–iv–V–i in minor (the V's leading tone tells
// the key from its relative major), I–V–vi–IV in major.
struct Chord {
    int root;
    bool minor;
};
inline std::array<Chord, 4> progression(bool minor) {
    if (minor) return {{{0, true}, {5, true}, {7, false}, {0, true}}};
    return {{{0, false}, {7, false}, {9, true}, {5, false}}};
}

}  // namespace golden_detail

inline std::vector<float> render(const TrackSpec& s) {
    using namespace golden_detail;
    const std::uint32_t rate = s.rate;
    std::vector<float> out(static_cast<std::size_t>(s.seconds * rate), 0.0f);
    const SineTable sine;
    Lcg rng(s.seed);
    const std::vector<float> kick_sound = kick(rate);
    const std::vector<float> snare = noise_burst(rate, 0.12, 0.035, 0.25f, rng, false);
    const std::vector<float> closed_hat = noise_burst(rate, 0.03, 0.006, 0.3f, rng, true);
    const std::vector<float> open_hat = noise_burst(rate, 0.2, 0.07, 0.3f, rng, true);
    const double beat = 60.0 / s.bpm;
    const auto chords = progression(s.minor);
    const int base = 57 + ((s.tonic - 9 + 12) % 12);  // A3 and up: chords above 200 Hz or so

    if (s.pad_swell && s.first_kick > 0.0) {
        const double swell = s.first_kick;
        const Chord c = chords[0];
        for (const int interval : {0, c.minor ? 3 : 4, 7}) {
            add_tone(out, sine, midi_hz(base + c.root + interval), 0.0, swell, rate, 0.05f,
                     [swell](double t) { return t / swell; });
        }
    }

    std::size_t n = 0;
    for (double t = s.first_kick; t + beat <= s.seconds; t = s.first_kick + beat * ++n) {
        const Chord c = chords[(n / 4) % 4];
        if (s.drums) {
            add_at(out, kick_sound, t, rate);
            if (n % 2 == 1) add_at(out, snare, t, rate);
            add_at(out, s.open_hats ? open_hat : closed_hat, t + beat / 2.0, rate);
        }
        // The bass plays the chord's root on every beat, an octave and a half below the chords.
        add_tone(out, sine, midi_hz(base - 12 + c.root), t, t + 0.8 * beat, rate, 0.18f,
                 [](double x) { return std::exp(-x / 0.25) * std::min(1.0, x / 0.005); });
        if (n % 4 == 0) {
            const double end = std::min(t + 4.0 * beat, s.seconds);
            for (const int interval : {0, c.minor ? 3 : 4, 7}) {
                const double hz = midi_hz(base + c.root + interval);
                if (s.drums) {
                    add_tone(out, sine, hz, t, end, rate, 0.05f, [end, t](double x) {
                        return std::min({1.0, x / 0.02, (end - t - x) / 0.02});
                    });
                }
            }
        }
        if (!s.drums) {
            // Without drums the chords are struck on every beat, so the pulse is in them.
            for (const int interval : {0, c.minor ? 3 : 4, 7}) {
                add_tone(out, sine, midi_hz(base + c.root + interval), t, t + 0.9 * beat, rate,
                         0.09f,
                         [](double x) { return std::exp(-x / 0.3) * std::min(1.0, x / 0.003); });
            }
        }
    }
    return out;
}

// The record guard's tracks: tempi 70 to 175, all twelve tonics in both modes, with and without
// drums, lead-ins of silence and pad, three rates, and one file past 1200 s at a low rate.
inline std::vector<TrackSpec> golden_tracks() {
    std::vector<TrackSpec> t;
    auto add = [&t](std::string name, double bpm, int tonic, bool minor, bool drums, double seconds,
                    std::uint32_t rate, double first, bool pad = false, bool open = false) {
        TrackSpec s;
        s.name = std::move(name);
        s.bpm = bpm;
        s.tonic = tonic;
        s.minor = minor;
        s.drums = drums;
        s.seconds = seconds;
        s.rate = rate;
        s.first_kick = first;
        s.pad_swell = pad;
        s.open_hats = open;
        s.seed = static_cast<std::uint32_t>(t.size() + 1);
        t.push_back(std::move(s));
    };
    add("t01-128-am", 128.0, 9, true, true, 40.0, 44100, 0.0);
    add("t02-124-c", 124.0, 0, false, true, 35.0, 44100, 0.5);
    add("t03-070-em", 70.0, 4, true, true, 60.0, 44100, 0.25);
    add("t04-175-fs", 175.0, 6, false, true, 30.0, 44100, 0.0);
    add("t05-140-dm", 140.0, 2, true, true, 40.0, 48000, 2.0);
    add("t06-145-bb-open", 145.0, 10, false, true, 40.0, 44100, 0.0, false, true);
    add("t07-100-gm-nodrums", 100.0, 7, true, false, 40.0, 44100, 0.1);
    add("t08-118-f-pad", 118.0, 5, false, true, 45.0, 44100, 3.0, true);
    add("t09-170-bm", 170.0, 11, true, true, 30.0, 22050, 0.0);
    add("t10-092-eb", 92.0, 3, false, true, 50.0, 44100, 0.04);
    add("t11-134-csm", 134.0, 1, true, true, 35.0, 44100, 0.005);
    add("t12-084-a-nodrums", 84.0, 9, false, false, 45.0, 22050, 1.0);
    add("t13-150-gsm", 150.0, 8, true, true, 30.0, 44100, 0.0);
    add("t14-110-d", 110.0, 2, false, true, 90.0, 44100, 0.3);
    add("t15-122-fm", 122.0, 5, true, true, 40.0, 44100, 0.0);
    add("t16-160-e-open", 160.0, 4, false, true, 30.0, 44100, 0.2, false, true);
    add("t17-126-cm", 126.0, 0, true, true, 60.0, 44100, 0.5);
    add("t18-138-ab", 138.0, 8, false, true, 35.0, 48000, 0.0);
    add("t19-076-bbm-nodrums", 76.0, 10, true, false, 60.0, 44100, 0.0);
    add("t20-130-g-pad", 130.0, 7, false, true, 40.0, 22050, 2.0, true);
    add("t21-096-dsm", 96.0, 3, true, true, 45.0, 44100, 0.0);
    add("t22-174-db-nodrums", 174.0, 1, false, false, 30.0, 44100, 0.0);
    add("t23-long-120-am", 120.0, 9, true, true, 1230.0, 8000, 0.5);
    return t;
}

}  // namespace lumbra_engine::testing
