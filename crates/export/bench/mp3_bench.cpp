// Times mp3::probe over 1,000 files in the page cache and counts the bytes it reads from each
// (the read(2) counter of a thread that probes only that file). The files are written here: one
// encoder-made MP3 (ffmpeg's LAME, or hand-made frames when ffmpeg is missing) behind ID3v2 tags of
// 0 to 200 KB, every tenth with 300 KB of no frame at all.
//
// usage: lumbra_mp3_bench [dir]     (default: a folder under /tmp, removed at the end)

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_export/mp3.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes audio(const fs::path& dir) {
    const fs::path made = dir / "made.mp3";
    const std::string command =
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame "
        "-b:a 192k -id3v2_version 0 -y '" +
        made.string() + "'";
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(made, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes frames;  // 44.1 kHz, 128 kbit/s, 417 bytes a frame
    for (int i = 0; i < 200; ++i) {
        const std::size_t at = frames.size();
        frames.resize(at + 417, 0);
        frames[at] = 0xFF, frames[at + 1] = 0xFB, frames[at + 2] = 0x90;
    }
    return frames;
}

Bytes tag(std::size_t size) {
    Bytes t = {'I',
               'D',
               '3',
               4,
               0,
               0,
               static_cast<std::uint8_t>(size >> 21 & 0x7F),
               static_cast<std::uint8_t>(size >> 14 & 0x7F),
               static_cast<std::uint8_t>(size >> 7 & 0x7F),
               static_cast<std::uint8_t>(size & 0x7F)};
    t.resize(10 + size, 0);
    return t;
}

std::uint64_t rchar_of(pid_t tid) {
    std::ifstream io("/proc/self/task/" + std::to_string(tid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Bytes read by probing `file` on a fresh thread, read while that thread still lives.
std::uint64_t bytes_read(const fs::path& file) {
    std::atomic<pid_t> tid = 0;
    std::atomic<int> stage = 0;
    std::jthread worker([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        (void)lumbra_export::mp3::probe(file);
        stage = 1;
        stage.notify_all();
        stage.wait(1);
    });
    stage.wait(0);
    const std::uint64_t n = rchar_of(tid);
    stage = 2;
    stage.notify_all();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const bool own = argc < 2;
    const fs::path dir =
        own ? fs::temp_directory_path() / ("lumbra_mp3_bench_" + std::to_string(::getpid()))
            : fs::path(argv[1]);
    fs::create_directories(dir);
    const Bytes body = audio(dir);
    std::mt19937 random(7);
    std::vector<fs::path> files;
    for (int i = 0; i < 1000; ++i) {
        Bytes b = tag(i % 10 == 9 ? 0 : random() % 200000);
        if (i % 10 == 9) {
            b.resize(300000, 0x11);  // no frame: the whole head is read and searched
        } else {
            b.insert(b.end(), body.begin(), body.end());
        }
        files.push_back(dir / ("f" + std::to_string(i) + ".mp3"));
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    int found = 0;
    for (const auto& f : files) found += lumbra_export::mp3::probe(f).has_value();  // warm cache
    std::vector<double> passes;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& f : files) (void)lumbra_export::mp3::probe(f);
        passes.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(passes.begin(), passes.end());
    std::uint64_t most = 0, total = 0;
    for (const auto& f : files) {
        const std::uint64_t n = bytes_read(f);
        most = std::max(most, n);
        total += n;
    }
    std::printf("%zu files (%d with a frame): best %.4f ms a file, median %.4f ms a file\n",
                files.size(), found, passes.front() / files.size(),
                passes[passes.size() / 2] / files.size());
    std::printf("bytes read: at most %llu a file (limit %zu), %.0f on average\n",
                static_cast<unsigned long long>(most), 10 + lumbra_export::mp3::kHeadBytes,
                static_cast<double>(total) / files.size());
    if (own) fs::remove_all(dir);
    return most <= 10 + lumbra_export::mp3::kHeadBytes ? 0 : 1;
}
