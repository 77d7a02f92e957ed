// The first downbeat and the grid's phase on generated 4/4 tracks, through the whole per-file
// analysis: tracks that begin on their first kick, after silence or after a swelling pad, and
// tracks with open hats on every off-beat.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "golden/tracks.hpp"
#include "pipeline/pipeline.hpp"
#include "wav_file.hpp"
#include "zorvat_dsp/zorvat_dsp.hpp"

namespace lumbra_engine::testing {
namespace {

struct Outcome {
    TrackSpec spec;
    float bpm = 0.0f;
    std::optional<float> first_downbeat;
};

std::vector<Outcome> analyse(const std::vector<TrackSpec>& specs) {
    TempDir dir;
    std::vector<Outcome> out(specs.size());
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < 2; ++w) {
            workers.emplace_back([&, w] {
                for (std::size_t i = w; i < specs.size(); i += 2) {
                    const auto path = dir / (specs[i].name + ".wav");
                    write_float_wav(path, render(specs[i]), specs[i].rate);
                    const pipeline::Stages stages{
                        .analyze =
                            [](std::span<const float> window, std::uint32_t rate,
                               zorvat_dsp::AnalysisConfig config) {
                                return zorvat_dsp::analyze_audio(window, rate, std::move(config));
                            },
                        .embed = nullptr};
                    const auto a = pipeline::analyze_file_with(path, stages);
                    out[i].spec = specs[i];
                    if (a) {
                        out[i].bpm = a->bpm;
                        out[i].first_downbeat = a->first_downbeat;
                    }
                }
            });
        }
    }
    return out;
}

// Distance from t to the nearest kick of the track.
double from_nearest_kick(const TrackSpec& s, double t) {
    const double beat = 60.0 / s.bpm;
    const double n = std::max(0.0, std::round((t - s.first_kick) / beat));
    return std::fabs(t - (s.first_kick + n * beat));
}

TEST(FirstDownbeat, IsTheFirstKickWhereverTheTrackStarts) {
    struct Start {
        const char* name;
        double first_kick;
        bool pad;
    };
    const Start starts[] = {{"at 0", 0.0, false},      {"at 5 ms", 0.005, false},
                            {"at 40 ms", 0.04, false}, {"at 0.5 s", 0.5, false},
                            {"after 2 s", 2.0, false}, {"after a 3 s pad", 3.0, true}};
    std::vector<TrackSpec> specs;
    std::uint32_t seed = 100;
    for (const double bpm : {96.0, 122.0, 128.0, 140.0, 170.0}) {
        for (const Start& start : starts) {
            TrackSpec s;
            s.name = std::to_string(static_cast<int>(bpm)) + " BPM, first kick " + start.name;
            s.bpm = bpm;
            s.tonic = static_cast<int>(seed % 12);
            s.minor = seed % 2 == 0;
            s.seconds = start.first_kick + 24.0;
            s.rate = 22050;
            s.first_kick = start.first_kick;
            s.pad_swell = start.pad;
            s.seed = seed++;
            specs.push_back(s);
        }
    }
    for (const Outcome& o : analyse(specs)) {
        SCOPED_TRACE(o.spec.name);
        EXPECT_NEAR(o.bpm, o.spec.bpm, 0.05);
        ASSERT_TRUE(o.first_downbeat.has_value());
        EXPECT_GE(*o.first_downbeat, 0.0f);
        EXPECT_NEAR(*o.first_downbeat, o.spec.first_kick, 0.03);
    }
}

TEST(BeatGrid, StaysOnTheKicksWithOpenHatsOnTheOffBeat) {
    std::vector<TrackSpec> specs;
    std::uint32_t seed = 200;
    for (const double bpm : {140.0, 145.0}) {
        for (const double first : {0.0, 0.3, 1.0}) {
            TrackSpec s;
            s.name = std::to_string(static_cast<int>(bpm)) + " BPM, open hats, first kick " +
                     std::to_string(first);
            s.bpm = bpm;
            s.tonic = static_cast<int>(seed % 12);
            s.open_hats = true;
            s.seconds = first + 30.0;
            s.first_kick = first;
            s.seed = seed++;
            specs.push_back(s);
        }
    }
    for (const Outcome& o : analyse(specs)) {
        SCOPED_TRACE(o.spec.name);
        ASSERT_TRUE(o.first_downbeat.has_value());
        // Every beat of the grid is a whole number of periods from the first downbeat.
        EXPECT_LE(from_nearest_kick(o.spec, *o.first_downbeat), 0.07);
    }
}

}  // namespace
}  // namespace lumbra_engine::testing
