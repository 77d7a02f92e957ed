// Whole-library throughput through the program's own refresh: a music folder of N generated
// tracks of 3 to 6 minutes (alternately MP3 320 kbit/s and FLAC, made with ffmpeg), one
// `refresh_once` over a fresh catalogue with the workers `analysis_workers` gives this machine,
// beside ffmpeg decoding the same files to mono with as many processes, and with one process a
// processor. While the refresh runs, the page's `library_state` call goes through the dispatcher
// every 100 ms; its round trip is printed. The embedding models are out of reach (a closed
// loopback port), so the embedding stage ends at once, as on a machine without them.
// Usage: refresh_bench [tracks=60] [folder=/tmp/refresh-bench]; the made files are kept in
// <folder>/music and used again by the next run.

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../crates/engine/tests/golden/tracks.hpp"
#include "../../crates/engine/tests/wav_file.hpp"
#include "bench_timing.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_library/runs.hpp"

namespace {

using lumbra_app_lib::Json;
using lumbra_engine::testing::quoted;
using lumbra_library::bench::Clock;
using lumbra_library::bench::ms_since;
using lumbra_library::bench::percentiles;

std::string load_average() {
    double avg[3] = {};
    if (getloadavg(avg, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", avg[0], avg[1], avg[2]);
    return text;
}

unsigned processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// Runs `work(i)` for i in [0, n) on `threads` threads, each taking the next index.
template <class Work>
void on_threads(std::size_t n, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < n; i = next++) work(i);
        });
    }
}

// The i-th track: tempo, key, length and format vary from track to track.
std::filesystem::path make_track(const std::filesystem::path& music, std::size_t i) {
    const bool mp3 = i % 2 == 0;
    char name[64];
    std::snprintf(name, sizeof name, "track-%03zu.%s", i, mp3 ? "mp3" : "flac");
    const auto path = music / name;
    if (std::filesystem::exists(path)) return path;
    lumbra_engine::testing::TrackSpec spec;
    spec.name = name;
    spec.bpm = 90.0 + static_cast<double>((i * 7) % 85);
    spec.tonic = static_cast<int>(i % 12);
    spec.minor = i % 3 != 0;
    spec.seconds = 180.0 + static_cast<double>((i * 37) % 181);
    spec.first_kick = 0.1 * static_cast<double>(i % 7);
    spec.open_hats = i % 5 == 0;
    spec.seed = static_cast<std::uint32_t>(i + 1);
    const auto wav = music.parent_path() / (std::string(name) + ".wav");
    lumbra_engine::testing::write_float_wav(wav, lumbra_engine::testing::render(spec), spec.rate);
    const std::string codec = mp3 ? " -c:a libmp3lame -b:a 320k " : " -c:a flac ";
    const auto partial = music.parent_path() / name;
    const bool made = lumbra_engine::testing::run("ffmpeg -nostdin -loglevel error -y -i " +
                                                  quoted(wav) + codec + quoted(partial));
    std::filesystem::remove(wav);
    if (!made) {
        std::fprintf(stderr, "could not make %s\n", name);
        std::exit(1);
    }
    std::filesystem::rename(partial, path);
    return path;
}

// Wall seconds for ffmpeg to decode every file to mono f32 with `processes` at a time.
double ffmpeg_seconds(const std::vector<std::filesystem::path>& files, unsigned processes) {
    const auto start = Clock::now();
    on_threads(files.size(), processes, [&](std::size_t i) {
        if (!lumbra_engine::testing::run("ffmpeg -nostdin -loglevel error -threads 1 -i " +
                                         quoted(files[i]) + " -ac 1 -f f32le -y /dev/null")) {
            std::fprintf(stderr, "ffmpeg could not decode %s\n", files[i].c_str());
        }
    });
    return ms_since(start) / 1e3;
}

// The instants of the refresh's stages, from its events.
class StageClock : public lumbra_app_lib::EventSink {
  public:
    explicit StageClock(Clock::time_point start) : start_(start) {}

    void emit(std::string event, Json payload) override {
        if (event != "library") return;
        const std::string kind = payload.at("kind").get<std::string>();
        const double at = ms_since(start_) / 1e3;
        std::lock_guard hold(mutex_);
        if (kind == "changed" && synced_ == 0.0) synced_ = at;
        std::string stage;
        if (kind == "analyzing") stage = "analysis";
        if (kind == "progress") stage = payload.at("stage").get<std::string>();
        if (stage.empty()) return;
        for (auto& s : stages_) {
            if (s.name == stage) {
                s.last = at;
                return;
            }
        }
        // The analysis stage tells of each file as it ends; it starts as the sync ends.
        stages_.push_back({stage, stage == "analysis" ? synced_ : at, at});
    }

    struct Stage {
        std::string name;
        double first = 0.0;
        double last = 0.0;
    };
    std::vector<Stage> stages() const {
        std::lock_guard hold(mutex_);
        return stages_;
    }

  private:
    Clock::time_point start_;
    mutable std::mutex mutex_;
    std::vector<Stage> stages_;
    double synced_ = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tracks = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 60;
    const std::filesystem::path folder = argc > 2 ? argv[2] : "/tmp/refresh-bench";
    const auto music = folder / "music";
    std::filesystem::create_directories(music);
    const unsigned cores = processors();

    std::printf("making %zu tracks in %s (kept for the next run)\n", tracks, music.c_str());
    std::vector<std::filesystem::path> files(tracks);
    on_threads(tracks, cores, [&](std::size_t i) { files[i] = make_track(music, i); });
    // Files of an earlier run with more tracks are not part of this one.
    for (const auto& entry : std::filesystem::directory_iterator(music)) {
        if (std::find(files.begin(), files.end(), entry.path()) == files.end()) {
            std::filesystem::remove(entry.path());
        }
    }
    double audio_s = 0.0;
    for (std::size_t i = 0; i < tracks; ++i) audio_s += 180.0 + static_cast<double>((i * 37) % 181);

    const auto run_dir = folder / ("run-" + std::to_string(::getpid()));
    std::filesystem::remove_all(run_dir);
    std::filesystem::create_directories(run_dir / "home");
    setenv("HOME", (run_dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (run_dir / "data").c_str(), 1);
    setenv("LUMBRA_MODEL_BASE_URL", "http://127.0.0.1:9", 1);
    auto made = lumbra_app_lib::make_app_state(run_dir / "library.db");
    if (!made) {
        std::fprintf(stderr, "open: %s\n", made.error().full().c_str());
        return 1;
    }
    auto state = *made;
    state->refresh = std::make_shared<lumbra_app_lib::Refresh>();
    {
        auto library = state->library.lock();
        if (!library || !(*library)->set_root(music)) {
            std::fprintf(stderr, "could not set the music folder\n");
            return 1;
        }
    }
    const unsigned workers = lumbra_library::analysis_workers();
    std::printf("%zu tracks, %.1f min of audio; %u analysis workers on %u processors\n", tracks,
                audio_s / 60.0, workers, cores);

    const std::string load_before = load_average();
    const auto start = Clock::now();
    auto sink = std::make_shared<StageClock>(start);
    const lumbra_app_lib::AppHandle app(state, sink);
    lumbra_app_lib::Dispatcher dispatcher(app);
    std::vector<double> round_trips;
    std::atomic<bool> refreshing{true};
    std::jthread page([&] {
        while (refreshing) {
            std::promise<lumbra_app_lib::Answer> answered;
            auto future = answered.get_future();
            const auto call = Clock::now();
            dispatcher.invoke("library_state", Json::object(),
                              [&](lumbra_app_lib::Answer a) { answered.set_value(std::move(a)); });
            future.wait();
            round_trips.push_back(ms_since(call));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto done = lumbra_app_lib::refresh_once(app);
    const double refresh_s = ms_since(start) / 1e3;
    refreshing = false;
    page.join();
    const std::string load_after = load_average();
    if (!done) {
        std::fprintf(stderr, "refresh: %s\n", done.error().full().c_str());
        return 1;
    }
    {
        auto library = state->library.lock();
        const auto pending = (*library)->pending_analysis();
        const auto unprinted = (*library)->missing_fingerprints();
        if (!pending || !unprinted || !pending->empty() || !unprinted->empty()) {
            std::fprintf(stderr, "the refresh left tracks unanalysed or without fingerprints\n");
            return 1;
        }
    }
    lumbra_app_lib::stop_background(*state);

    const double ffmpeg_workers_s = ffmpeg_seconds(files, workers);
    const double ffmpeg_cores_s = ffmpeg_seconds(files, cores);
    const std::string load_end = load_average();
    const auto per_minute = [&](double seconds) {
        return static_cast<double>(tracks) / seconds * 60.0;
    };

    std::printf("refresh_once            %7.1f s  %6.1f tracks/min\n", refresh_s,
                per_minute(refresh_s));
    for (const auto& s : sink->stages()) {
        std::printf("  %-20s  %7.1f s  (from %.1f s to %.1f s)\n", s.name.c_str(), s.last - s.first,
                    s.first, s.last);
    }
    std::printf("ffmpeg, %u processes    %7.1f s  %6.1f tracks/min\n", workers, ffmpeg_workers_s,
                per_minute(ffmpeg_workers_s));
    std::printf("ffmpeg, %u processes    %7.1f s  %6.1f tracks/min\n", cores, ffmpeg_cores_s,
                per_minute(ffmpeg_cores_s));
    const auto rt = percentiles(round_trips);
    std::printf("library_state during the refresh: %zu calls, p50 %.1f ms, p95 %.1f ms\n",
                round_trips.size(), rt.p50, rt.p95);
    std::printf("load average: before %s, after the refresh %s, after ffmpeg %s\n",
                load_before.c_str(), load_after.c_str(), load_end.c_str());
    std::filesystem::remove_all(run_dir);
    return 0;
}
