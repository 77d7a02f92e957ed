#pragma once
// Generated dance tracks that share one drum kit and pattern (the same kick, snare and hat
// samples on the same steps) and differ in bass line, chords and lead, and DJ mixes of them:
// tempo-matched, with blends of 16 bars and crowd noise. Tracks that share their drums are the
// hard case for set matching: every one of them matches the drum part of any other.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace lumbra_engine::fingerprint::testing {

constexpr double kKitBpm = 128.0;
constexpr double kStep = 60.0 / kKitBpm / 4.0;  // one sixteenth
constexpr double kBar = 16 * kStep;             // 1.875 s
constexpr double kBlend = 16 * kBar;            // 30 s

// A decaying sine from `first`, `count` samples long, added into `out`.
inline void add_tone(std::vector<double>& out, std::size_t first, std::size_t count, double hz,
                     double amplitude, double rate, double attack, double release) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double cw = std::cos(w), sw = std::sin(w);
    double c = 1.0, s = 0.0;
    for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double left = static_cast<double>(count - i) / rate;
        const double env = std::min({1.0, t / attack, left / release});
        out[first + i] += amplitude * env * s;
        const double c2 = c * cw - s * sw;
        s = s * cw + c * sw;
        c = c2;
    }
}

// The kit's three sounds, the same samples in every track.
struct Kit {
    std::vector<double> kick, snare, hat;
    explicit Kit(double rate) {
        std::mt19937 rng(4242);
        std::normal_distribution<double> noise(0.0, 1.0);
        kick.resize(static_cast<std::size_t>(0.3 * rate));
        double phase = 0.0;
        for (std::size_t i = 0; i < kick.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            phase += 2.0 * std::numbers::pi * (45.0 + 115.0 * std::exp(-t * 30.0)) / rate;
            kick[i] = std::sin(phase) * std::exp(-t * 9.0);
        }
        snare.resize(static_cast<std::size_t>(0.2 * rate));
        for (std::size_t i = 0; i < snare.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            snare[i] = (0.6 * noise(rng) + 0.5 * std::sin(2.0 * std::numbers::pi * 190.0 * t)) *
                       std::exp(-t * 18.0);
        }
        hat.resize(static_cast<std::size_t>(0.07 * rate));
        double last = 0.0;
        for (std::size_t i = 0; i < hat.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double x = noise(rng);
            hat[i] = 0.5 * (x - last) * std::exp(-t * 60.0);
            last = x;
        }
    }
};

inline void add_sample(std::vector<double>& out, const std::vector<double>& sound,
                       std::size_t first, double gain) {
    for (std::size_t i = 0; i < sound.size() && first + i < out.size(); ++i)
        out[first + i] += gain * sound[i];
}

// A kit track `seconds` long at `rate`: the shared drums, and a 4-bar bass line, an 8-bar chord
// progression and an unpatterned lead of its own (from `seed`). Peak level 0.5.
inline std::vector<float> render_kit_track(unsigned seed, double seconds, std::uint32_t rate) {
    const double r = rate;
    std::vector<double> mix(static_cast<std::size_t>(seconds * r), 0.0);
    const auto at = [&](double t) { return static_cast<std::size_t>(t * r); };
    const Kit kit(r);
    const auto steps = static_cast<int>(seconds / kStep);
    for (int k = 0; k < steps; ++k) {
        const double t = k * kStep;
        const int s = k % 16;
        if (s % 4 == 0) add_sample(mix, kit.kick, at(t), 0.5);
        if (s == 4 || s == 12) add_sample(mix, kit.snare, at(t), 0.4);
        if (s % 4 == 2) add_sample(mix, kit.hat, at(t), 0.3);
    }

    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double root = 41.0 * std::pow(2.0, unit(rng));  // 41..82 Hz
    const double scale[] = {1.0, 1.189, 1.335, 1.498, 1.782, 2.0};
    std::vector<std::pair<double, int>> riff;  // (hz or 0, length in steps) per eighth
    for (int k = 0; k < 32; ++k) {
        riff.push_back({unit(rng) < 0.75 ? root * scale[static_cast<int>(unit(rng) * 6)] : 0.0,
                        unit(rng) < 0.5 ? 1 : 2});
    }
    for (int k = 0; 2 * k < steps; ++k) {
        const auto& [hz, length] = riff[k % 32];
        if (hz == 0.0) continue;
        for (int h = 1; h <= 6; ++h) {
            add_tone(mix, at(2 * k * kStep), at(length * kStep), hz * h, 0.35 / h, r, 0.005, 0.03);
        }
    }
    std::vector<std::vector<double>> chords;
    for (int k = 0; k < 8; ++k) {
        std::vector<double> chord;
        for (int n = 0; n < 3; ++n) chord.push_back(220.0 * std::pow(4.0, unit(rng)));
        chords.push_back(chord);
    }
    for (int bar = 0; bar * kBar < seconds; ++bar) {
        for (double hz : chords[bar % 8]) {
            for (int h = 1; h <= 3; ++h) {
                add_tone(mix, at(bar * kBar), at(kBar * 0.9), hz * h, 0.12 / h, r, 0.05, 0.2);
            }
        }
    }
    std::vector<double> lead;
    for (int n = 0; n < 12; ++n) lead.push_back(500.0 * std::pow(6.0, unit(rng)));
    std::exponential_distribution<double> gap(4.0);
    for (double t = gap(rng); t < seconds - 0.5; t += gap(rng)) {
        const double hz = lead[static_cast<std::size_t>(unit(rng) * lead.size())];
        const std::size_t length = at(0.1 + 0.3 * unit(rng));
        add_tone(mix, at(t), length, hz, 0.25, r, 0.01, 0.05);
        add_tone(mix, at(t), length, 2.0 * hz, 0.1, r, 0.01, 0.05);
    }

    double peak = 1e-9;
    for (double v : mix) peak = std::max(peak, std::abs(v));
    std::vector<float> out(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) out[i] = static_cast<float>(0.5 * mix[i] / peak);
    return out;
}

// `x` played `speed` times faster, pitch and all, as a turntable does (linear interpolation).
inline std::vector<float> vinyl(const std::vector<float>& x, double speed) {
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(x.size()) / speed));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double at = static_cast<double>(i) * speed;
        const auto j = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(j);
        const float b = j + 1 < x.size() ? x[j + 1] : 0.0f;
        out[i] = static_cast<float>(x[j] * (1.0 - f) + b * f);
    }
    return out;
}

// One track of a mix: its samples and where it enters (seconds of the mix).
struct Play {
    const std::vector<float>* samples;
    double enters;
};

// Adds `x` into `mix` from sample `first`, faded in over its first `kBlend` seconds and out over
// its last, as a DJ blends tempo-matched tracks.
inline void add_play(std::vector<float>& mix, const std::vector<float>& x, std::size_t first,
                     std::uint32_t rate) {
    const double fade = kBlend * rate;
    const auto len = static_cast<double>(x.size());
    if (mix.size() < first + x.size()) mix.resize(first + x.size(), 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto at = static_cast<double>(i);
        const double g = std::clamp(std::min(at / fade, (len - at) / fade), 0.0, 1.0);
        mix[first + i] += static_cast<float>(g * x[i]);
    }
}

// Adds crowd noise (white and low-passed noise swelling and ebbing) `snr_db` below the mix.
inline void add_crowd(std::vector<float>& mix, std::uint32_t rate, double snr_db) {
    const auto crowd = [rate](std::minstd_rand& rng, double& low, std::size_t i) {
        const double white = (static_cast<double>(rng()) + 1.0) / 2147483648.0 - 0.5;
        low += (white - low) * 0.05;
        const double t = static_cast<double>(i) / rate;
        const double swell = 1.0 + 0.8 * std::max(0.0, std::sin(2.0 * std::numbers::pi * t / 23.0));
        return swell * (0.3 * white + 3.0 * low);
    };
    double power = 0.0, crowd_power = 0.0, low = 0.0;
    std::minstd_rand rng(99);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        power += double{mix[i]} * mix[i];
        const double c = crowd(rng, low, i);
        crowd_power += c * c;
    }
    if (crowd_power <= 0.0) return;
    const double gain = std::sqrt(power / crowd_power / std::pow(10.0, snr_db / 10.0));
    rng.seed(99);
    low = 0.0;
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] = static_cast<float>(mix[i] + gain * crowd(rng, low, i));
}

// The plays blended, with crowd noise `snr_db` below the music.
inline std::vector<float> mix_plays(const std::vector<Play>& plays, std::uint32_t rate,
                                    double snr_db) {
    std::vector<float> mix;
    for (const Play& p : plays)
        add_play(mix, *p.samples, static_cast<std::size_t>(p.enters * rate), rate);
    add_crowd(mix, rate, snr_db);
    return mix;
}

}  // namespace lumbra_engine::fingerprint::testing
