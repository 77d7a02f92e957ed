// file_bench PATH: decode_mono alone, then landmarks_of_file, on one file (best of 3 each).
#include <chrono>
#include <cstdio>

#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/fingerprint.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    using Clock = std::chrono::steady_clock;
    double best_decode = 1e9, best_landmarks = 1e9;
    std::size_t n = 0;
    for (int k = 0; k < 3; ++k) {
        auto t0 = Clock::now();
        auto d = lumbra_engine::decode_mono(argv[1]);
        best_decode =
            std::min(best_decode, std::chrono::duration<double>(Clock::now() - t0).count());
        t0 = Clock::now();
        auto l = lumbra_engine::fingerprint::landmarks_of_file(argv[1]);
        best_landmarks =
            std::min(best_landmarks, std::chrono::duration<double>(Clock::now() - t0).count());
        if (!d || !l) return 1;
        n = l->size();
    }
    std::printf("decode_mono %.3f s, landmarks_of_file %.3f s (%zu landmarks)\n", best_decode,
                best_landmarks, n);
}
