// fingerprint_bench landmarks          landmarks of a generated 6-minute 44.1 kHz track, by stage
// fingerprint_bench match N [minutes]  a generated set matched against N synthetic tracks
// Prints wall times and the process's peak resident memory after each stage.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "fingerprint/synth.hpp"
#include "lumbra_engine/fingerprint_index.hpp"
#include "lumbra_engine/resample.hpp"
#include "lumbra_engine/tracklist.hpp"

namespace fp = lumbra_engine::fingerprint;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6 +
           static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec / 1e6;
}

double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Wall time of a stage, the process's CPU time so far (the machine may be shared) and peak RSS.
void report(const char* stage, double seconds) {
    std::printf("%-34s %8.3f s wall   %8.3f s CPU so far   peak RSS %8.1f MiB\n", stage, seconds,
                cpu_seconds(), peak_rss_mib());
}

int bench_landmarks() {
    const std::uint32_t rate = 44100;
    const std::vector<float> x = fp::testing::render(fp::testing::make_track(1, 360.0), rate);
    auto t0 = Clock::now();
    const std::vector<float> y =
        lumbra_engine::resample_to_16k(x, rate, 0, x.size() * 16000 / rate);
    report("resample 360 s to 16 kHz", since(t0));
    t0 = Clock::now();
    const std::vector<fp::Peak> p = fp::peaks(x, rate);
    report("peaks (resampling included)", since(t0));
    t0 = Clock::now();
    const std::vector<fp::Pair> q = fp::pairs(p);
    report("pairs", since(t0));
    t0 = Clock::now();
    const std::vector<fp::Landmark> l = fp::landmarks(x, rate);
    report("landmarks (all stages)", since(t0));
    std::printf("%zu peaks, %zu landmarks (%.1f a second)\n", p.size(), l.size(), l.size() / 360.0);
    return y.empty() || q.size() != l.size();
}

// Library tracks whose hashes follow the bin, dbin and dt frequencies of real landmarks (drawn
// independently), 13,000 landmarks each, frames spread over six minutes.
std::vector<fp::TrackLandmarks> synthetic_library(std::size_t count,
                                                  const std::vector<fp::Pair>& model) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::size_t> pick(0, model.size() - 1);
    std::uniform_int_distribution<std::uint32_t> frame(0, 360 * 62);
    std::vector<fp::TrackLandmarks> out(count);
    for (std::size_t t = 0; t < count; ++t) {
        out[t].track = static_cast<std::uint32_t>(t + 1000);
        out[t].landmarks.resize(13000);
        for (fp::Landmark& l : out[t].landmarks) {
            const fp::Pair& a = model[pick(rng)];
            const fp::Pair& b = model[pick(rng)];
            const fp::Pair& c = model[pick(rng)];
            l = {fp::landmark_hash(a.bin, b.dbin, c.dt), frame(rng)};
        }
    }
    return out;
}

int bench_match(std::size_t tracks, int minutes) {
    // The set: generated tracks of 5 minutes back to back, at 16 kHz (the resampler is measured
    // on its own above); those tracks are in the library too.
    std::vector<float> set;
    std::vector<fp::TrackLandmarks> real;
    for (int k = 0; k < minutes / 5; ++k) {
        const std::vector<float> x =
            fp::testing::render(fp::testing::make_track(500 + k, 300.0), 16000);
        real.push_back({static_cast<std::uint32_t>(k + 1), fp::landmarks(x, 16000)});
        set.insert(set.end(), x.begin(), x.end());
    }
    auto t0 = Clock::now();
    const std::vector<fp::Pair> query = fp::pairs(fp::peaks(set, 16000));
    report("peaks and pairs of the set", since(t0));
    set = {};

    std::vector<fp::TrackLandmarks> library = synthetic_library(tracks - real.size(), query);
    library.insert(library.begin(), real.begin(), real.end());
    report("library landmarks in memory", 0.0);
    t0 = Clock::now();
    const fp::Index index = fp::Index::build(library);
    report("index build", since(t0));
    std::printf("index: %zu postings, %.1f MiB\n", index.postings(),
                (index.postings() * 8.0 + (fp::kHashCount + 1) * 4.0) / (1 << 20));
    library = {};

    t0 = Clock::now();
    std::vector<fp::Window> probes;
    std::size_t cursor = 0;
    const float duration = minutes * 60.0f;
    for (std::uint32_t k = 0; 5.0f * k + 7.5f < duration; ++k) {
        const float t = 5.0f * k;
        const auto start = static_cast<std::uint32_t>(t / 0.016f);
        const auto end = static_cast<std::uint32_t>((t + 15.0f) / 0.016f);
        while (cursor < query.size() && query[cursor].frame < start) ++cursor;
        std::vector<fp::Pair> window;
        for (std::size_t i = cursor; i < query.size() && query[i].frame < end; ++i) {
            window.push_back(query[i]);
            window.back().frame -= start;
        }
        probes.push_back({t, index.search(window, 4)});
    }
    const double search = since(t0);
    report("search of every probe window", search);
    std::printf("%zu probes, %.1f ms each\n", probes.size(), 1000.0 * search / probes.size());
    const std::vector<fp::Found> found = fp::tracklist(probes, 5.0f);
    std::printf("tracklist: %zu entries (of %zu tracks played)\n", found.size(), real.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "landmarks") return bench_landmarks();
    if (mode == "match" && argc > 2) {
        return bench_match(std::strtoul(argv[2], nullptr, 10), argc > 3 ? std::atoi(argv[3]) : 60);
    }
    std::fprintf(stderr, "usage: fingerprint_bench landmarks | match TRACKS [MINUTES]\n");
    return 2;
}
