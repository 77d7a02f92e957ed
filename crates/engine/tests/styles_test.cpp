// Tempo and first downbeat through the whole per-file analysis on generated drum patterns whose
// tempo and first downbeat are known: two-step breakbeats at drum & bass tempi, half-time beats,
// and four-on-the-floor with off-beat hats and an off-beat bass as loud as the kick.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "pipeline/pipeline.hpp"
#include "styles.hpp"
#include "wav_file.hpp"
#include "zorvat_dsp/zorvat_dsp.hpp"

namespace lumbra_engine::testing {
namespace {

struct Case {
    PatternSpec spec;
    bool double_allowed = false;  // a half-time beat may read at twice its tempo
};

struct Outcome {
    float package_bpm = 0.0f;
    float bpm = 0.0f;
    std::optional<float> first_downbeat;
};

std::vector<Outcome> analyse(const std::vector<Case>& cases) {
    TempDir dir;
    std::vector<Outcome> out(cases.size());
    constexpr std::size_t kWorkers = 3;
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] {
                for (std::size_t i = w; i < cases.size(); i += kWorkers) {
                    const PatternSpec& s = cases[i].spec;
                    const auto path = dir / ("case" + std::to_string(i) + ".wav");
                    write_float_wav(path, render_pattern(s), s.rate);
                    float package_bpm = 0.0f;
                    const pipeline::Stages stages{
                        .analyze =
                            [&package_bpm](std::span<const float> window, std::uint32_t rate,
                                           zorvat_dsp::AnalysisConfig config) {
                                auto r = zorvat_dsp::analyze_audio(window, rate, std::move(config));
                                if (r) package_bpm = r->bpm;
                                return r;
                            },
                        .embed = nullptr};
                    const auto a = pipeline::analyze_file_with(path, stages);
                    out[i].package_bpm = package_bpm;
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

std::vector<Case> cases() {
    std::vector<Case> c;
    std::uint32_t seed = 300;
    const auto add = [&](const char* style, Pattern p, double bpm, double first, bool bass,
                         bool double_allowed = false) {
        PatternSpec s;
        s.name = std::string(style) + " " + std::to_string(bpm).substr(0, 5) + " BPM, first kick " +
                 std::to_string(first).substr(0, 4) + (bass ? "" : ", no bass");
        s.pattern = p;
        s.bpm = bpm;
        s.first_kick = first;
        s.bass = bass;
        s.seed = seed++;
        c.push_back({.spec = s, .double_allowed = double_allowed});
    };
    // Two-step beats starting on their first kick with a bass line, and after a lead-in without.
    for (const double bpm : {165.0, 170.0, 172.0, 174.0, 176.0, 180.0})
        add("two-step", Pattern::TwoStep, bpm, 0.0, true);
    for (const double bpm : {165.0, 170.0, 172.0, 174.0, 176.0, 180.0}) {
        add("two-step", Pattern::TwoStep, bpm, 0.4, false);
    }
    for (const double bpm : {85.0, 87.0}) add("half-time", Pattern::HalfTime, bpm, 0.2, true, true);
    for (const double bpm : {90.0, 110.0, 124.0, 128.0, 138.0, 145.0, 150.0, 160.0, 174.0}) {
        add("four-on-the-floor", Pattern::FourFloor, bpm, 0.0, true);
        add("four-on-the-floor", Pattern::FourFloor, bpm, 0.6, true);
    }
    return c;
}

TEST(DrumPatterns, ReadAtTheirTempoWithTheFirstKickAsFirstDownbeat) {
    const std::vector<Case> table = cases();
    const std::vector<Outcome> got = analyse(table);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PatternSpec& s = table[i].spec;
        const Outcome& o = got[i];
        SCOPED_TRACE(s.name + ", package read " + std::to_string(o.package_bpm));
        const bool at_tempo = std::fabs(o.bpm - s.bpm) <= 0.02 * s.bpm;
        const bool at_double =
            table[i].double_allowed && std::fabs(o.bpm - 2.0 * s.bpm) <= 0.04 * s.bpm;
        EXPECT_TRUE(at_tempo || at_double) << "read at " << o.bpm;
        ASSERT_TRUE(o.first_downbeat.has_value());
        EXPECT_NEAR(*o.first_downbeat, s.first_kick, 0.07);
    }
}

}  // namespace
}  // namespace lumbra_engine::testing
