// Time and memory of embedding one track. Usage: lumbra_embed_bench MODEL_DIR [seconds] [runs]
// The models are those of make_bench_models.py (the real ones' shapes, random weights).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "lumbra_engine/embedder.hpp"

namespace {

double max_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL_DIR [seconds] [runs]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 360.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    constexpr std::uint32_t rate = 44100;

    std::vector<float> track(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < track.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        track[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 110.0 * t) *
                                      (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2.0 * t)));
    }
    const double rss_track = max_rss_mib();

    const auto start_load = std::chrono::steady_clock::now();
    auto embedder = lumbra_engine::Embedder::load(argv[1]);
    if (!embedder) {
        std::fprintf(stderr, "%s\n", embedder.error().full().c_str());
        return 1;
    }
    const double load_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_load)
            .count();
    const double rss_loaded = max_rss_mib();

    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        auto e = embedder->embed(track, rate);
        const auto t1 = std::chrono::steady_clock::now();
        if (!e) {
            std::fprintf(stderr, "%s\n", e.error().full().c_str());
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("track %.0f s at %u Hz, %d runs\n", seconds, rate, runs);
    std::printf("load: %.0f ms\n", load_ms);
    std::printf("embed: min %.0f ms, median %.0f ms, max %.0f ms\n", times.front(),
                times[times.size() / 2], times.back());
    std::printf("max RSS: %.0f MiB with the track, %.0f MiB loaded, %.0f MiB after embedding\n",
                rss_track, rss_loaded, max_rss_mib());
    return 0;
}
