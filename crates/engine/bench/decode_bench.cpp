// Times decode_mono on the files given, best of a few runs, to set beside
// `ffmpeg -threads 1 -i FILE -ac 1 -f f32le -y /dev/null`.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lumbra_engine/decode.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE... (runs: LUMBRA_BENCH_RUNS, default 5)\n", argv[0]);
        return 2;
    }
    const char* runs_text = std::getenv("LUMBRA_BENCH_RUNS");
    const int runs = runs_text ? std::atoi(runs_text) : 5;
    for (int i = 1; i < argc; ++i) {
        double best = 1e300;
        std::size_t samples = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const auto decoded = lumbra_engine::decode_mono(argv[i]);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (!decoded) {
                std::fprintf(stderr, "%s: %s\n", argv[i], decoded.error().full().c_str());
                return 1;
            }
            samples = decoded->samples.size();
            if (took.count() < best) best = took.count();
        }
        std::printf("%s: %.3f s (best of %d), %zu samples\n", argv[i], best, runs, samples);
    }
    return 0;
}
