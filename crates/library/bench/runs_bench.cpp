// analyze_pending over generated tracks. Usage: runs_bench FOLDER TRACKS SECONDS WORKERS
// Makes FOLDER/music once (WAV files of drums and chords at tempos from 100 to 140 BPM), then
// syncs a fresh catalogue and analyses every track with WORKERS workers. Prints tracks per
// minute and the process's peak memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../../engine/tests/music.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library/runs.hpp"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: runs_bench FOLDER TRACKS SECONDS WORKERS\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int tracks = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const unsigned workers = static_cast<unsigned>(std::atoi(argv[4]));
    const auto music = folder / "music";
    std::filesystem::create_directories(music);
    for (int i = 0; i < tracks; ++i) {
        const auto raw = folder / "track.f32";
        const auto wav = music / ("track " + std::to_string(i) + ".wav");
        if (std::filesystem::exists(wav)) continue;
        const auto samples =
            lumbra_engine::testing::groove(100.0 + (i * 7) % 41, 1.0, seconds, 44100);
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f f32le -ar 44100 -ac 1 -i '" + raw.string() +
            "' -c:a pcm_s16le '" + wav.string() + "'";
        if (std::system(command.c_str()) != 0) return 1;
    }
    const auto db = folder / ("bench-" + std::to_string(workers) + ".db");
    std::filesystem::remove(db);
    auto library = lumbra_library::Library::open(db);
    if (!library || !library->sync(music)) return 1;
    auto list = library->pending_analysis();
    if (!list) return 1;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = lumbra_library::analyze_pending(db, *list, workers, {});
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().full().c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "workers %u: %llu of %zu tracks of %.0f s in %.1f s, %.1f tracks/min, peak %ld MiB\n",
        workers, static_cast<unsigned long long>(outcome->stored), list->size(), seconds, elapsed,
        60.0 * static_cast<double>(outcome->stored) / elapsed, usage.ru_maxrss / 1024);
    return 0;
}
