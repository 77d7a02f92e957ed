// Key accuracy on synthesised progressions in all 24 keys, with and without drums, under the
// package defaults and under the engine's settings (key STFT hop 4096, windows of 128 frames at a
// hop of 64, time margin 1). Every key must come out exactly, the mode included.
//
// The material: root-position triads over their root an octave lower, partials falling off as
// 1/h³, the tonic chord held three bars of each six-bar pass. Two of the progressions share their
// chords with their relative key's (I-V-vi-IV and i-VI-III-VII), so only the tonic's weight can
// tell them apart.
//
// Sanitizer builds check memory safety, not accuracy: they run three tonics per progression
// (a quarter of the cases); the release build runs all of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/chords.hpp"
#include "support/key_print.hpp"
#include "zorvat_dsp/analysis/key_stage.hpp"

namespace zorvat_dsp::analysis {

namespace {

using testing::ChordStep;
using testing::ProgressionSpec;

struct Progression {
    const char* name;
    Key::Mode mode;
    std::vector<ChordStep> chords;
};

const std::vector<Progression>& progressions() {
    static const std::vector<Progression> list = {
        {"I-IV-V-I",
         Key::Major,
         {{0, ChordStep::Major},
          {5, ChordStep::Major},
          {7, ChordStep::Major},
          {0, ChordStep::Major}}},
        {"I-V-vi-IV",
         Key::Major,
         {{0, ChordStep::Major},
          {7, ChordStep::Major},
          {9, ChordStep::Minor},
          {5, ChordStep::Major}}},
        {"i-iv-V-i",
         Key::Minor,
         {{0, ChordStep::Minor},
          {5, ChordStep::Minor},
          {7, ChordStep::Major},
          {0, ChordStep::Minor}}},
        {"i-VI-III-VII",
         Key::Minor,
         {{0, ChordStep::Minor},
          {8, ChordStep::Major},
          {3, ChordStep::Major},
          {10, ChordStep::Major}}},
    };
    return list;
}

AnalysisConfig engine_config() {
    AnalysisConfig config;
    const std::size_t factor = 4096 / config.key_stft_hop;
    config.key_stft_hop = 4096;
    config.key_window_frames /= factor;
    config.key_window_hop_frames /= factor;
    config.key_time_margin = std::max<std::size_t>(1, config.key_time_margin / factor);
    return config;
}

std::vector<float> peak_normalised(std::vector<float> samples) {
    float peak = 0.0f;
    for (const float x : samples) peak = std::max(peak, std::fabs(x));
    for (float& x : samples) x *= 0.8912509f / peak;
    return samples;
}

const features::chroma::Spectrogram kNoSpectrogram;

struct Case {
    std::size_t progression;
    bool drums;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << progressions()[c.progression].name << (c.drums ? " with drums" : "");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kTonicStep = 4;
#else
constexpr int kTonicStep = 1;
#endif

class KeyAccuracy : public ::testing::TestWithParam<Case> {};

TEST_P(KeyAccuracy, EveryTonicExactly) {
    const Progression& progression = progressions()[GetParam().progression];
    const bool drums = GetParam().drums;
    const AnalysisConfig configs[] = {AnalysisConfig{}, engine_config()};
    const char* config_names[] = {"default", "engine"};
    int exact = 0, relative = 0, parallel = 0, other = 0;
    for (int tonic = static_cast<int>(GetParam().progression) % kTonicStep; tonic < 12;
         tonic += kTonicStep) {
        ProgressionSpec spec;
        spec.tonic = tonic;
        spec.chords = progression.chords;
        spec.drums = drums;
        spec.seconds = tonic % 4 == 3 ? 45.0 : 30.0;
        spec.seed =
            1000u * static_cast<std::uint32_t>(GetParam().progression) + 17u * tonic + drums;
        const auto samples = peak_normalised(testing::synthesise_progression(spec));
        const Key truth{progression.mode, static_cast<std::uint32_t>(tonic)};
        for (std::size_t c = 0; c < 2; ++c) {
            const auto outcome = run_key_stage(samples, spec.rate, configs[c], kNoSpectrogram,
                                               std::span<const float>{});
            ASSERT_TRUE(outcome.has_value());
            const Key found = outcome->key;
            if (found == truth) {
                ++exact;
            } else if (found.camelot().substr(0, found.camelot().size() - 1) ==
                       truth.camelot().substr(0, truth.camelot().size() - 1)) {
                ++relative;
            } else if (found.tonic == truth.tonic) {
                ++parallel;
            } else {
                ++other;
            }
            EXPECT_EQ(found, truth)
                << progression.name << (drums ? " with drums" : "") << " in " << truth.name()
                << ", " << config_names[c] << " settings: got " << found.name() << " (confidence "
                << outcome->confidence << ", clarity " << outcome->clarity << ")";
        }
    }
    // The confusion counts, for the record.
    std::printf("%s%s: exact %d, relative %d, parallel %d, other %d\n", progression.name,
                drums ? " +drums" : "", exact, relative, parallel, other);
}

INSTANTIATE_TEST_SUITE_P(Progressions, KeyAccuracy,
                         ::testing::Values(Case{0, false}, Case{0, true}, Case{1, false},
                                           Case{1, true}, Case{2, false}, Case{2, true},
                                           Case{3, false}, Case{3, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = progressions()[info.param.progression].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + (info.param.drums ? "_drums" : "_clean");
                         });

}  // namespace
}  // namespace zorvat_dsp::analysis
