// Watching a large music folder: time to set the watch up, watches used, and the delay from the
// last file event to the action (the quiet period plus the gathering's own lag).
//
// Usage: watch_bench <tree folder> [folders files]   (the tree is made once, then reused)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "lumbra_library/watch.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t watches_in_use() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) n += line.rfind("inotify wd:", 0) == 0;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fputs("usage: watch_bench <tree folder> [folders files]\n", stderr);
        return 2;
    }
    const fs::path tree = argv[1];
    const int folders = argc == 4 ? std::atoi(argv[2]) : 500;
    const int files = argc == 4 ? std::atoi(argv[3]) : 100;
    if (!fs::exists(tree)) {
        for (int f = 0; f < folders; ++f) {
            const fs::path folder = tree / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < files; ++i) {
                std::ofstream(folder / ("track" + std::to_string(i) + ".mp3")) << "x";
            }
        }
    }
    std::mutex mutex;
    std::condition_variable wake;
    Clock::time_point fired{};
    const auto quiet = std::chrono::milliseconds(2000);
    const auto start = Clock::now();
    auto handle = lumbra_library::watch::watch(tree, quiet, [&] {
        std::lock_guard hold(mutex);
        fired = Clock::now();
        wake.notify_all();
    });
    const auto set_up = Clock::now() - start;
    if (!handle) {
        std::fprintf(stderr, "watch: %s\n", handle.error().full().c_str());
        return 1;
    }
    std::printf("watch set up: %.1f ms, watches used: %zu\n",
                std::chrono::duration<double, std::milli>(set_up).count(), watches_in_use());
    const auto last = Clock::now();
    std::ofstream(tree / "folder0" / "track0.mp3") << "changed";
    std::unique_lock hold(mutex);
    wake.wait_for(hold, std::chrono::seconds(30), [&] { return fired != Clock::time_point{}; });
    std::printf("last file event to the action: %.1f ms (quiet period %lld ms)\n",
                std::chrono::duration<double, std::milli>(fired - last).count(),
                static_cast<long long>(quiet.count()));
    return 0;
}
