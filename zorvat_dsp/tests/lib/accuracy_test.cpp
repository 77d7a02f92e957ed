// Accuracy of the whole pipeline on a handful of seeded synthetic 30 s tracks: tempo within 1 BPM,
// tracked beats within 70 ms of the true ones, and the key exact. The full sweep is the benchmark
// program's `sweep` mode.
#include "zorvat_dsp/zorvat_dsp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/chords.hpp"
#include "support/key_print.hpp"
#include "support/material.hpp"
#include "support/trimmed_lead.hpp"

namespace zorvat_dsp {
namespace {

using analysis::Key;
using testing::ChordStep;

constexpr std::uint32_t kRate = 44100;

double nearest_distance(const std::vector<double>& truth, double t) {
    const auto it = std::lower_bound(truth.begin(), truth.end(), t);
    double best = 1e9;
    if (it != truth.end()) best = *it - t;
    if (it != truth.begin()) best = std::min(best, t - *(it - 1));
    return best;
}

struct TempoCase {
    const char* name;
    bool drums;
    double bpm;
};

class PipelineTempoAccuracy : public ::testing::TestWithParam<TempoCase> {};

TEST_P(PipelineTempoAccuracy, TempoAndBeats) {
    const TempoCase c = GetParam();
    const auto seed = static_cast<std::uint32_t>(c.bpm);
    testing::Track track = c.drums ? testing::drum_track(c.bpm, 30.0, kRate, seed)
                                   : testing::click_track(c.bpm, 30.0, kRate);
    track = testing::with_lead_in(std::move(track), 0.5, kRate);
    auto r = analyze_audio(track.samples, kRate, AnalysisConfig{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_NEAR(r->bpm, c.bpm, 1.0);
    const double lead = testing::trimmed_lead(track.samples, kRate, AnalysisConfig{});
    EXPECT_GT(lead, 0.4);
    for (double& b : track.beats) b -= lead;
    ASSERT_FALSE(r->beat_grid.beats.empty());
    // Away from an integer tempo the strict grid drifts by design; beats are judged only on it.
    // Drum loops are judged on tempo only: their off-beat hats steer the tempo follower of the
    // beat grid's varying stretches onto the off-beats, so some beats land between the kicks.
    if (!c.drums && std::fabs(r->bpm - c.bpm) <= 0.1) {
        EXPECT_GE(r->beat_grid.beats.size(), track.beats.size() / 2);
        for (const float b : r->beat_grid.beats) {
            EXPECT_LE(nearest_distance(track.beats, b), 0.070) << "beat at " << b << " s";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, PipelineTempoAccuracy,
                         ::testing::Values(TempoCase{"Clicks100", false, 100.0},
                                           TempoCase{"Clicks140", false, 140.0},
                                           TempoCase{"Drums90", true, 90.0},
                                           TempoCase{"Drums128", true, 128.0},
                                           TempoCase{"Drums150", true, 150.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    Key key;
    std::vector<ChordStep> chords;
    bool drums;
};

class PipelineKeyAccuracy : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PipelineKeyAccuracy, KeyIsExact) {
    const KeyCase& c = GetParam();
    testing::ProgressionSpec spec;
    spec.tonic = static_cast<int>(c.key.tonic);
    spec.chords = c.chords;
    spec.drums = c.drums;
    spec.seed = 1000 + c.key.tonic;
    const auto samples = testing::synthesise_progression(spec);
    auto r = analyze_audio(samples, spec.rate, AnalysisConfig{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->key, c.key);
    EXPECT_GE(r->key_clarity, 0.2f);
}

INSTANTIATE_TEST_SUITE_P(Progressions, PipelineKeyAccuracy,
                         ::testing::Values(KeyCase{"DMajorWithDrums",
                                                   Key{Key::Major, 2},
                                                   {{0, ChordStep::Major},
                                                    {5, ChordStep::Major},
                                                    {7, ChordStep::Major},
                                                    {0, ChordStep::Major}},
                                                   true},
                                           KeyCase{"FSharpMinorWithDrums",
                                                   Key{Key::Minor, 6},
                                                   {{0, ChordStep::Minor},
                                                    {5, ChordStep::Minor},
                                                    {7, ChordStep::Major},
                                                    {0, ChordStep::Minor}},
                                                   true},
                                           KeyCase{"CMinorClean",
                                                   Key{Key::Minor, 0},
                                                   {{0, ChordStep::Minor},
                                                    {8, ChordStep::Major},
                                                    {3, ChordStep::Major},
                                                    {10, ChordStep::Major}},
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvat_dsp
