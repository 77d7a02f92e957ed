// How long the shared embedder's first load takes when the model repository cannot be reached,
// and its later calls. Run with XDG_DATA_HOME naming an empty folder and, to simulate a network
// that drops packets, LUMBRA_MODEL_BASE_URL naming an address nobody answers.

#include <chrono>
#include <cstdio>

#include "lumbra_engine/embedder.hpp"

int main() {
    using clock = std::chrono::steady_clock;
    for (int call = 1; call <= 3; ++call) {
        const auto start = clock::now();
        const auto embedder = lumbra_engine::embed::shared();
        const std::chrono::duration<double> took = clock::now() - start;
        std::printf("call %d: %.3f s, %s\n", call, took.count(),
                    embedder ? "loaded" : embedder.error().full().c_str());
    }
    return 0;
}
