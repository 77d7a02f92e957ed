// The page's messages parsed as the bridge parses them, on the window's main thread: a deeply
// nested message (refused at its 65th level) and arguments of many keys, beside a small call.
// Usage: parse_call_bench [keys=100000] [levels=100000] [rounds=5]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lumbra_app_lib/dispatcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The best of `rounds` parses, in milliseconds.
double best_ms(const std::string& message, int rounds) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        auto parsed = lumbra_app_lib::parse_call(message);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long keys = argc > 1 ? std::atol(argv[1]) : 100000;
    const long levels = argc > 2 ? std::atol(argv[2]) : 100000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    const std::string small = R"({"cmd":"set_rating","args":{"id":3,"rating":4}})";
    std::string nested =
        R"({"cmd":"x","args":{"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    std::string wide = R"({"cmd":"x","args":{)";
    for (long i = 0; i < keys; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    wide += "}}";

    std::printf("small call (%zu bytes): %.4f ms\n", small.size(), best_ms(small, rounds));
    std::printf("%ld levels (%zu bytes): %.3f ms\n", levels, nested.size(),
                best_ms(nested, rounds));
    std::printf("%ld keys (%zu bytes): %.3f ms\n", keys, wide.size(), best_ms(wide, rounds));
    return 0;
}
