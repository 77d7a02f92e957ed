// PulseHost under load, on a private server of its own (started and stopped by its PID).
//   lumbra_pulse_bench [seconds [input streams]]   (default 600 s, 2 input streams)
// Plays a 1024-frame output stream into deckA for the given time with two other cores kept busy
// and two input streams recording deckA's monitor, then prints the underflows, the main-loop
// thread's share of a core, and the times of device-list and default-device calls.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_audio/pulse_host.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"

namespace {

using namespace lumbra_audio;
using Clock = std::chrono::steady_clock;

// CPU seconds used so far by this process's thread of the given name.
double thread_cpu_seconds(const std::string& name) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
        total += (std::stod(fields[11]) + std::stod(fields[12])) /
                 static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return total;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
    const int inputs = argc > 2 ? std::atoi(argv[2]) : 2;
    auto server = lumbra_audio_testing::OwnPulseServer::start();
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().full().c_str());
        return 1;
    }
    PulseHost host(server->server());

    // Query times first, on a quiet server.
    std::vector<double> list_ms, default_ms;
    for (int i = 0; i < 1000; ++i) {
        auto t = Clock::now();
        if (!host.devices(Direction::Output)) return 1;
        list_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        t = Clock::now();
        if (!host.default_device(Direction::Output)) return 1;
        default_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }

    const Device deck_a{"deckA", "DeckA"};
    const Device monitor{"deckA.monitor", "Monitor of DeckA"};
    auto out_config = host.default_config(deck_a, Direction::Output);
    auto in_config = host.default_config(monitor, Direction::Input);
    if (!out_config || !in_config) return 1;

    std::atomic<std::uint64_t> frames{0};
    const std::uint32_t rate = out_config->rate;
    const std::uint16_t channels = out_config->channels;
    auto output = host.open_output(
        deck_a, *out_config, 1024,
        [&](std::span<float> out) {
            std::uint64_t f = frames.load(std::memory_order_relaxed);
            for (std::size_t i = 0; i < out.size(); i += channels, ++f) {
                const float s = 0.25f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f *
                                                 static_cast<float>(f % rate) / rate);
                for (std::size_t c = 0; c < channels; ++c) out[i + c] = s;
            }
            frames.store(f, std::memory_order_relaxed);
        },
        {});
    std::atomic<std::uint64_t> received{0}, deliveries{0};
    auto count = [&](const InputBuffer& b) {
        received += b.samples();
        ++deliveries;
    };
    auto in1 = host.open_input(monitor, *in_config, count, {});
    auto in2 = host.open_input(monitor, *in_config, count, {});
    if (!output || !in1 || !in2) {
        std::fprintf(stderr, "could not open the streams\n");
        return 1;
    }

    // Two other cores kept busy for the whole run.
    std::vector<std::jthread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([](std::stop_token stop) {
            volatile std::uint64_t x = 0;
            while (!stop.stop_requested()) x = x + 1;
        });

    const double cpu_before = thread_cpu_seconds("pulse");
    const auto start = Clock::now();
    if (!(*output)->start()) return 1;
    if (inputs > 0 && !(*in1)->start()) return 1;
    if (inputs > 1 && !(*in2)->start()) return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = thread_cpu_seconds("pulse") - cpu_before;
    const std::uint64_t underflows = (*output)->underflows();
    const bool failed = (*output)->failure().has_value();
    busy.clear();
    output->reset();
    in1->reset();
    in2->reset();

    std::printf("playback: %.0f s at %u Hz, %llu frames pulled, %llu underflows%s (goal 0)\n", wall,
                rate, static_cast<unsigned long long>(frames.load()),
                static_cast<unsigned long long>(underflows), failed ? ", stream failed" : "");
    std::printf(
        "main-loop thread: %.2f %% of a core with %d input streams (goal < 2 %%); %llu "
        "samples recorded in %llu deliveries\n",
        100.0 * cpu / wall, inputs, static_cast<unsigned long long>(received.load()),
        static_cast<unsigned long long>(deliveries.load()));
    std::printf(
        "device list: median %.3f ms, p95 %.3f ms; default device: median %.3f ms, p95 "
        "%.3f ms (goal p95 < 5 ms)\n",
        percentile(list_ms, 0.5), percentile(list_ms, 0.95), percentile(default_ms, 0.5),
        percentile(default_ms, 0.95));
    return 0;
}
