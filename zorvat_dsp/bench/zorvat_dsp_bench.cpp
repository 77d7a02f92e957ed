// Measuring tool of the analysis package: analyses generated material or raw mono f32 files and
// prints one JSON line per analysis with the result fields and the time taken.
//
//   zorvat_dsp_bench music MINUTES [--engine]    generated music (128 BPM, A minor)
//   zorvat_dsp_bench file PATH RATE [--engine]   raw little-endian f32 mono samples
//   zorvat_dsp_bench sweep [--engine]            the synthetic accuracy set, with truth and
//   verdicts
//
// --engine applies the audio engine's key settings (key hop 4096, windows of 128/64 frames,
// time margin 1). Run under `taskset -c 0` for single-core figures.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/chords.hpp"
#include "support/material.hpp"
#include "support/trimmed_lead.hpp"
#include "zorvat_dsp/log.hpp"
#include "zorvat_dsp/zorvat_dsp.hpp"

namespace {

using namespace zorvat_dsp;

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

AnalysisConfig make_config(bool engine) {
    AnalysisConfig c;
    if (engine) {
        c.key_stft_hop = 4096;
        c.key_window_frames = 128;
        c.key_window_hop_frames = 64;
        c.key_time_margin = 1;
    }
    return c;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + quoted(items[i]);
    return out + "]";
}

struct Timed {
    Result<AnalysisResult> result;
    double seconds;      // wall time
    double cpu_seconds;  // user and system time of the process
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Timed run(const std::vector<float>& samples, std::uint32_t rate, const AnalysisConfig& config) {
    const double cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto result = analyze_audio(samples, rate, config);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {std::move(result), elapsed.count(), cpu_seconds() - cpu};
}

// The result fields shared by every mode, as the inside of a JSON object.
std::string fields(const Timed& t, std::size_t samples, std::uint32_t rate) {
    const double audio = static_cast<double>(samples) / rate;
    std::string out =
        fmt::format(R"("audio_s":{:.1f},"wall_s":{:.3f},"cpu_s":{:.3f},"realtime":{:.1f},)", audio,
                    t.seconds, t.cpu_seconds, audio / t.seconds);
    if (!t.result) return out + fmt::format(R"("error":{})", quoted(t.result.error().debug()));
    const AnalysisResult& r = *t.result;
    std::vector<std::string> flags;
    for (const auto f : r.metadata.flags) flags.emplace_back(analysis::name(f));
    out += fmt::format(
        R"("bpm":{:.3f},"bpm_confidence":{:.3f},"key":{},"camelot":{},"key_confidence":{:.3f},)"
        R"("key_clarity":{:.3f},"grid_stability":{:.3f},"beats":{},"first_downbeat":{:.3f},)"
        R"("multires_triggered":{},"multires_used":{},"warnings":{},"flags":{})",
        r.bpm, r.bpm_confidence, quoted(r.key.name()), quoted(r.key.camelot()), r.key_confidence,
        r.key_clarity, r.grid_stability, r.beat_grid.beats.size(),
        r.beat_grid.downbeats.empty() ? -1.0 : r.beat_grid.downbeats.front(),
        r.metadata.multires_triggered.value_or(false), r.metadata.multires_used.value_or(false),
        list(r.metadata.warnings), list(flags));
    return out;
}

int music(double minutes, bool engine) {
    const std::uint32_t rate = 44100;
    const auto track = testing::music(minutes * 60.0, rate, 11);
    const double baseline = peak_rss_mb();
    const Timed t = run(track.samples, rate, make_config(engine));
    fmt::print(R"({{"mode":"music","minutes":{},"engine":{},{},"input_mb":{:.1f},)"
               R"("rss_before_mb":{:.1f},"peak_rss_mb":{:.1f}}})"
               "\n",
               minutes, engine, fields(t, track.samples.size(), rate),
               static_cast<double>(track.samples.size() * sizeof(float)) / 1048576.0, baseline,
               peak_rss_mb());
    return t.result ? 0 : 1;
}

int file(const char* path, std::uint32_t rate, bool engine) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fmt::print(stderr, "cannot open {}\n", path);
        return 2;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    const Timed t = run(samples, rate, make_config(engine));
    fmt::print(R"({{"mode":"file","path":{},{},"peak_rss_mb":{:.1f}}})"
               "\n",
               quoted(path), fields(t, samples.size(), rate), peak_rss_mb());
    return t.result ? 0 : 1;
}

// Tempo verdict: within 1 BPM; in the trap zones an octave (T/2 or 2T within 2 %) also counts.
bool tempo_ok(double truth, double bpm) {
    if (std::fabs(bpm - truth) <= 1.0) return true;
    const bool trap = (truth >= 55.0 && truth <= 80.0) || (truth >= 170.0 && truth <= 200.0);
    if (!trap) return false;
    for (const double k : {0.5, 2.0}) {
        if (std::fabs(bpm - k * truth) <= 0.02 * k * truth) return true;
    }
    return false;
}

struct BeatErrors {
    double worst_ms = -1.0;        // largest distance of a tracked beat to the nearest true beat
    double median_ms = 0.0;        // median signed distance (negative: early)
    double within_70ms = 0.0;      // share of tracked beats within 70 ms of a true beat
    std::size_t before_music = 0;  // tracked beats before the first true one, not judged
};

// Beats more than 70 ms before the first true beat are counted apart.
BeatErrors beat_errors(const std::vector<float>& tracked, const std::vector<double>& truth) {
    BeatErrors e;
    if (tracked.empty() || truth.empty()) return e;
    double worst = 0.0;
    std::size_t close = 0;
    std::vector<double> signed_errors;
    for (const float b : tracked) {
        if (b < truth.front() - 0.070) {
            ++e.before_music;
            continue;
        }
        const auto it = std::lower_bound(truth.begin(), truth.end(), static_cast<double>(b));
        double best = 1e9;
        if (it != truth.end()) best = b - *it;
        if (it != truth.begin() && std::fabs(b - *(it - 1)) < std::fabs(best)) best = b - *(it - 1);
        worst = std::max(worst, std::fabs(best));
        if (std::fabs(best) <= 0.070) ++close;
        signed_errors.push_back(best);
    }
    if (signed_errors.empty()) return e;
    std::nth_element(signed_errors.begin(), signed_errors.begin() + signed_errors.size() / 2,
                     signed_errors.end());
    e.worst_ms = worst * 1000.0;
    e.median_ms = signed_errors[signed_errors.size() / 2] * 1000.0;
    e.within_70ms = static_cast<double>(close) / static_cast<double>(signed_errors.size());
    return e;
}

void sweep_tempo(const char* kind, double truth, testing::Track track, double second_truth,
                 const AnalysisConfig& config) {
    const std::uint32_t rate = 44100;
    const Timed t = run(track.samples, rate, config);
    const double lead = testing::trimmed_lead(track.samples, rate, config);
    for (double& b : track.beats) b -= lead;
    std::string verdict;
    if (t.result) {
        const double bpm = t.result->bpm;
        const bool ok = tempo_ok(truth, bpm) || (second_truth > 0 && tempo_ok(second_truth, bpm));
        const BeatErrors e = beat_errors(t.result->beat_grid.beats, track.beats);
        verdict = fmt::format(R"(,"tempo_ok":{},"beat_worst_ms":{:.1f},"beat_median_ms":{:.1f},)"
                              R"("beats_within_70ms":{:.3f},"beats_before_music":{})",
                              ok, e.worst_ms, e.median_ms, e.within_70ms, e.before_music);
    }
    fmt::print(R"({{"mode":"sweep","kind":"{}","truth_bpm":{},"truth_bpm_2":{},{}{}}})"
               "\n",
               kind, truth, second_truth, fields(t, track.samples.size(), rate), verdict);
    std::fflush(stdout);
}

// The chord progressions of the key tests in all 24 keys, drums under every other tonic.
void sweep_keys(const AnalysisConfig& config) {
    using testing::ChordStep;
    struct Progression {
        const char* name;
        analysis::Key::Mode mode;
        std::vector<ChordStep> chords;
    };
    const std::vector<Progression> progressions = {
        {"I-IV-V-I",
         analysis::Key::Major,
         {{0, ChordStep::Major},
          {5, ChordStep::Major},
          {7, ChordStep::Major},
          {0, ChordStep::Major}}},
        {"I-V-vi-IV",
         analysis::Key::Major,
         {{0, ChordStep::Major},
          {7, ChordStep::Major},
          {9, ChordStep::Minor},
          {5, ChordStep::Major}}},
        {"i-iv-V-i",
         analysis::Key::Minor,
         {{0, ChordStep::Minor},
          {5, ChordStep::Minor},
          {7, ChordStep::Major},
          {0, ChordStep::Minor}}},
        {"i-VI-III-VII",
         analysis::Key::Minor,
         {{0, ChordStep::Minor},
          {8, ChordStep::Major},
          {3, ChordStep::Major},
          {10, ChordStep::Major}}},
    };
    for (const auto& p : progressions) {
        for (int tonic = 0; tonic < 12; ++tonic) {
            testing::ProgressionSpec spec;
            spec.tonic = tonic;
            spec.chords = p.chords;
            spec.drums = tonic % 2 == 1;
            spec.seed = static_cast<std::uint32_t>(1000 + tonic);
            const auto samples = testing::synthesise_progression(spec);
            const Timed t = run(samples, spec.rate, config);
            const analysis::Key truth{p.mode, static_cast<std::uint32_t>(tonic)};
            const bool exact = t.result && t.result->key == truth;
            fmt::print(R"({{"mode":"sweep","kind":"key","progression":"{}","drums":{},)"
                       R"("truth_key":{},{},"key_exact":{}}})"
                       "\n",
                       p.name, spec.drums, quoted(truth.name()),
                       fields(t, samples.size(), spec.rate), exact);
            std::fflush(stdout);
        }
    }
}

int sweep(bool engine) {
    const std::uint32_t rate = 44100;
    const AnalysisConfig config = make_config(engine);
    const auto lead = [&](testing::Track t, std::uint32_t) {
        return testing::with_lead_in(std::move(t), 0.5, rate);
    };
    for (int bpm = 60; bpm <= 200; bpm += 5) {
        const auto seed = static_cast<std::uint32_t>(100 + bpm);
        sweep_tempo("drums", bpm, lead(testing::drum_track(bpm, 30.0, rate, seed), seed), 0.0,
                    config);
    }
    for (int bpm = 60; bpm <= 200; bpm += 10) {
        sweep_tempo("clicks", bpm, lead(testing::click_track(bpm, 30.0, rate), 7), 0.0, config);
    }
    sweep_tempo("step", 120.0, lead(testing::tempo_step(120.0, 126.0, 40.0, rate, 5), 5), 126.0,
                config);
    sweep_tempo("step", 100.0, lead(testing::tempo_step(100.0, 110.0, 40.0, rate, 6), 6), 110.0,
                config);
    sweep_keys(config);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    log::set_level(log::Level::Error);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool engine = std::find(args.begin(), args.end(), "--engine") != args.end();
    if (args.size() >= 2 && args[0] == "music")
        return music(std::stod(std::string(args[1])), engine);
    if (args.size() >= 3 && args[0] == "file") {
        return file(argv[2], static_cast<std::uint32_t>(std::stoul(std::string(args[2]))), engine);
    }
    if (!args.empty() && args[0] == "sweep") return sweep(engine);
    fmt::print(stderr,
               "usage: zorvat_dsp_bench music MINUTES [--engine]\n"
               "       zorvat_dsp_bench file PATH RATE [--engine]\n"
               "       zorvat_dsp_bench sweep [--engine]\n");
    return 2;
}
