#include "lumbra_engine/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "grid/signals.hpp"
#include "grid/steps.hpp"
#include "music.hpp"

namespace lumbra_engine::grid {
namespace {

using testing::add_kick;
using testing::kick_track;

constexpr std::uint32_t kRate = 44100;

// Distance in seconds from `phase` to the nearest beat of a grid through `beat`.
double off_grid(double phase, double beat, double bpm) {
    const double period = 60.0 / bpm;
    double f = std::fmod((phase - beat) / period, 1.0);
    if (f < 0.0) f += 1.0;
    return period * std::min(f, 1.0 - f);
}

TEST(GridFit, TempoGate) {
    const std::vector<float> track = kick_track(120.0, 30.0, kRate);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bpm : {39.9, 250.1, nan, std::numeric_limits<double>::infinity(), -120.0}) {
        EXPECT_FALSE(fit(track, kRate, std::nullopt, bpm).has_value()) << bpm;
    }
    for (double bpm : {40.0, 250.0}) {
        EXPECT_TRUE(fit(track, kRate, std::nullopt, bpm).has_value()) << bpm;
    }
}

TEST(GridFit, NothingWithoutEnoughBassOnsets) {
    EXPECT_FALSE(fit(std::vector<float>(1024, 0.5f), kRate, std::nullopt, 120.0).has_value());
    EXPECT_FALSE(fit(std::vector<float>(10 * kRate, 0.0f), kRate, std::nullopt, 120.0));
    EXPECT_FALSE(fit({}, kRate, std::nullopt, 120.0).has_value());
    std::vector<float> few(30 * kRate, 0.0f);
    for (int k = 0; k < 10; ++k) add_kick(few, 0.3 + 0.5 * k, kRate);
    EXPECT_FALSE(fit(few, kRate, std::nullopt, 120.0).has_value());
}

TEST(GridFit, TempoComesBackWhole) {
    struct Case {
        double true_bpm, reported, expected;
    };
    const Case cases[] = {
        {120.0, 60.0, 120.0},     // doubled below 95
        {120.0, 240.0, 120.0},    // halved above 175
        {120.0, 118.6, 120.0},    // refined and snapped
        {127.98, 127.98, 128.0},  // within 0.3 of a whole BPM that scores as well
        {100.0, 100.7, 100.0},
    };
    for (const Case& c : cases) {
        const auto result =
            fit(kick_track(c.true_bpm, 30.0, kRate), kRate, std::nullopt, c.reported);
        ASSERT_TRUE(result.has_value()) << c.reported;
        EXPECT_EQ(result->tempo, c.expected) << c.reported;
        EXPECT_LT(off_grid(result->phase, 0.3, c.expected), 0.015) << c.reported;
    }
}

TEST(GridFit, FractionalTempoIsKept) {
    const auto result = fit(kick_track(123.4, 30.0, kRate), kRate, std::nullopt, 123.0);
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(result->tempo, 123.4, 0.01);
    EXPECT_LT(off_grid(result->phase, 0.3, 123.4), 0.015);
}

TEST(GridFit, FlatBassPulseTakesTheOnsetTempo) {
    // A loud 50 Hz drone under faint kicks: the folded energy has no clear maximum.
    std::vector<float> track(30 * kRate);
    for (std::size_t i = 0; i < track.size(); ++i) {
        track[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 50.0 * i / kRate));
    }
    for (double t = 0.3; t < 30.0; t += 60.0 / 123.4) add_kick(track, t, kRate, 0.15f);
    const Signals sig = signals(track, kRate);
    EXPECT_FALSE(clear_pulse(sig.bass_energy, sig.frame_rate, 60.0 / 123.4));

    const auto result = fit(track, kRate, std::nullopt, 122.8);
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(result->tempo, 123.4, 0.02);
}

TEST(GridFit, DegenerateSamplesGiveNoGridOrAFiniteOne) {
    std::vector<float> track = kick_track(120.0, 30.0, kRate);
    track[12345] = std::numeric_limits<float>::quiet_NaN();
    const auto result = fit(track, kRate, std::nullopt, 120.0);
    if (result) {
        EXPECT_TRUE(std::isfinite(result->tempo));
        EXPECT_TRUE(std::isfinite(result->phase));
    }
}

// Onsets of strength `s` on every beat of a grid through `beat`, for `count` beats.
std::vector<Onset> beats(double bpm, double beat, int count, float s = 1.0f) {
    std::vector<Onset> out;
    for (int k = 0; k < count; ++k) {
        out.push_back({.time = static_cast<float>(beat + k * 60.0 / bpm), .strength = s});
    }
    return out;
}

TEST(GridSignals, PeriodicityOfAFlatFoldIsOne) {
    const std::vector<float> flat(1000, 1.0f);
    EXPECT_NEAR(periodicity(flat, 100.0, 0.5), 1.0, 1e-12);
    std::vector<float> pulses(1000, 0.0f);
    for (std::size_t i = 0; i < pulses.size(); i += 50) pulses[i] = 1.0f;
    EXPECT_NEAR(periodicity(pulses, 100.0, 0.5), 50.0, 1e-9);
}

// Folded four at a time, each score is the one-at-a-time score bit for bit: periods whose folds
// are too narrow for the joint pass, or empty, among ordinary ones, in every position of a group
// of four and in the leftover ones.
TEST(GridSignals, PeriodicitiesEqualPeriodicityBitForBit) {
    std::vector<float> energy(20011);
    std::uint32_t state = 7;
    for (float& e : energy) {
        state = state * 1664525u + 1013904223u;
        e = static_cast<float>(state >> 8) * 0x1p-20f * (state % 5 == 0 ? 9.0f : 1.0f);
    }
    const double fr = 44100.0 / 256.0;
    std::vector<double> periods;
    for (double bpm = 95.0; bpm <= 175.0; bpm += 0.37) periods.push_back(60.0 / bpm);
    const double odd[] = {0.002,
                          0.0,
                          1.5 / fr,
                          2.5 / fr,
                          3.0 / fr,
                          0.4 / fr,
                          std::numeric_limits<double>::quiet_NaN(),
                          7.77,
                          0.5 / fr};
    for (std::size_t k = 0; k < std::size(odd); ++k)
        periods.insert(periods.begin() + 3 * k, odd[k]);
    for (const std::size_t length : {0u, 1u, 2u, 5u, 1000u, 20011u}) {
        SCOPED_TRACE(length);
        const std::span<const float> e(energy.data(), length);
        const std::vector<double> got = periodicities(e, fr, periods);
        ASSERT_EQ(got.size(), periods.size());
        for (std::size_t k = 0; k < periods.size(); ++k) {
            const double want = periodicity(e, fr, periods[k]);
            EXPECT_EQ(std::memcmp(&got[k], &want, sizeof want), 0)
                << "period " << periods[k] << ": " << got[k] << " != " << want;
        }
    }
}

TEST(GridSignals, PhaseHistogramTiesAndWrap) {
    const double period = 0.64;  // 0.01 s per bin
    // Equal isolated maxima: the later bin wins, and the centroid sits in its middle.
    const std::vector<Onset> tie = {{.time = 0.105f, .strength = 1.0f},
                                    {.time = 0.405f, .strength = 1.0f}};
    EXPECT_NEAR(phase_histogram(tie, period), 0.405, 1e-9);
    // Across the end of the period the centroid is taken at unwrapped positions: bins 63 and 0
    // (read as 64) average to the period's start, not its middle.
    const std::vector<Onset> wrap = {{.time = 0.635f, .strength = 1.0f},
                                     {.time = 0.645f, .strength = 1.0f}};
    EXPECT_NEAR(phase_histogram(wrap, period), 0.0, 1e-9);
    EXPECT_NEAR(phase_histogram({}, period), 0.0, 1e-9);
}

TEST(GridSignals, OnsetTempoRegressesAndSnaps) {
    Signals sig;
    sig.frame_rate = 100.0f;
    sig.bass = beats(123.4, 0.3, 120);
    EXPECT_NEAR(onset_tempo(sig, 122.5), 123.4, 1e-3);
    sig.bass = beats(125.01, 0.3, 120);
    EXPECT_EQ(onset_tempo(sig, 124.2), 125.0);
}

// Signals for a 0.5 s period: beats at phase 0, bass energy `on_beat` in the 0.1 s after each
// beat and `off_beat` in the 0.1 s after each off-beat, 0.1 elsewhere.
Signals grid_signals(float on_beat, float off_beat) {
    Signals sig;
    sig.frame_rate = 100.0f;
    sig.bass = beats(120.0, 0.0, 40);
    sig.broad = sig.bass;
    sig.bass_energy.assign(2000, 0.1f);
    for (std::size_t i = 0; i < sig.bass_energy.size(); ++i) {
        const std::size_t at = i % 50;
        if (at < 8) sig.bass_energy[i] = on_beat;
        if (at >= 25 && at < 33) sig.bass_energy[i] = off_beat;
    }
    return sig;
}

TEST(GridSignals, FinalPhase) {
    const double period = 0.5;
    const double on_beat = period * 0.5 / 64.0;  // the centroid of the first histogram bin
    struct Case {
        const char* name;
        float on_energy, off_energy;
        std::optional<double> first_beat;
        float first_beat_strength;  // of 40 extra broad onsets on first_beat's grid; 0 for none
        double expected;
    };
    const Case cases[] = {
        {"onsets decide", 1.0f, 0.1f, std::nullopt, 0.0f, on_beat},
        {"bass energy on the off-beats", 0.1f, 1.0f, std::nullopt, 0.0f, on_beat + period / 2},
        {"unsupported first beat", 1.0f, 1.0f, 0.25, 0.0f, on_beat},
        {"first beat less than 10 % stronger", 1.0f, 1.0f, 0.25, 1.05f, on_beat},
        {"first beat clearly stronger", 1.0f, 1.0f, 0.25, 1.2f, 0.25 + on_beat},
        {"agreeing first beat", 1.0f, 1.0f, 0.02, 0.0f, on_beat},
    };
    for (const Case& c : cases) {
        Signals sig = grid_signals(c.on_energy, c.off_energy);
        if (c.first_beat_strength > 0.0f) {
            const auto extra = beats(120.0, *c.first_beat, 40, c.first_beat_strength);
            sig.broad.insert(sig.broad.end(), extra.begin(), extra.end());
        }
        EXPECT_NEAR(final_phase(sig, c.first_beat, period), c.expected, 1e-6) << c.name;
    }
}

TEST(GridSignals, FinalPhaseStaysOnTheKicks) {
    const double period = 0.5;
    const double on_beat = period * 0.5 / 64.0;
    // Kicks die away within 30 ms of each beat; a bass note holds from each off-beat for 0.2 s
    // with more energy in all than the kick. With kicks too faint to count as such, the bass
    // energy still moves the grid.
    struct Case {
        const char* name;
        float kick;
        double expected;
    };
    const Case cases[] = {{"loud kicks", 2.0f, on_beat},
                          {"faint kicks", 0.3f, on_beat + period / 2}};
    for (const Case& c : cases) {
        Signals sig;
        sig.frame_rate = 100.0f;
        sig.bass = beats(120.0, 0.0, 40);
        sig.broad = sig.bass;
        sig.bass_energy.assign(2000, 0.1f);
        for (std::size_t i = 0; i < sig.bass_energy.size(); ++i) {
            const std::size_t at = i % 50;
            if (at < 3) sig.bass_energy[i] = c.kick;
            if (at >= 25 && at < 45) sig.bass_energy[i] = 0.9f;
        }
        EXPECT_NEAR(final_phase(sig, std::nullopt, period), c.expected, 1e-6) << c.name;
    }
}

}  // namespace
}  // namespace lumbra_engine::grid
