// The USB export's shell side, run by hand:
//   lumbra_usb_bench [export tracks=1000] [waveform tracks=100] [scratch=$LUMBRA_TEST_TMP or /tmp]
// 1. usb_sticks over a generated tree of four sticks (the page asks every 2 s).
// 2. An export end to end (run_export: load, fill_details with nothing to do, marker, writer,
//    flush) beside the loader and write_with_progress alone, over tracks with stored waveforms.
// 3. fill_details over tracks lacking detail beside detail_waveform on as many threads; run it
//    under `taskset -c 0,1` for the two-core figure.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/wav_fixture.hpp"
#include "lumbra_app_lib/usb_export.hpp"
#include "lumbra_app_lib/usb_sticks.hpp"
#include "lumbra_engine/waveform.hpp"
#include "lumbra_library/runs.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumbra_app_lib;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), message ? message : "");
        std::exit(1);
    }
}

// Four USB sticks in the media folder, each with a marker, beside a few other mounts.
usb::StickRoots four_sticks(const fs::path& base) {
    fs::create_directories(base / "proc/self");
    std::ofstream mountinfo(base / "proc/self/mountinfo");
    for (int i = 0; i < 30; ++i) {
        mountinfo << i << " 1 0:" << i << " / /sys/other" << i << " rw - tmpfs tmpfs rw\n";
    }
    for (int i = 1; i <= 4; ++i) {
        const std::string number = "8:" + std::to_string(16 * i + 1);
        const fs::path point = base / "media/u" / ("STICK" + std::to_string(i));
        fs::create_directories(point);
        std::ofstream(point / ".lumbra-export")
            << "Written by tavik. Exporting again rewrites PIONEER/.\ndate: 2026-01-02\n"
               "tracks: 10\ntop: Crate\n";
        const fs::path disk =
            base / "sys/devices/pci0000:00/usb2" / std::to_string(i) / "block/sdx";
        fs::create_directories(disk / "sdx1");
        std::ofstream(disk / "size") << "31250000\n";
        std::ofstream(disk / "sdx1/partition") << "1\n";
        fs::create_directories(base / "sys/dev/block");
        fs::create_symlink(disk / "sdx1", base / "sys/dev/block" / number);
        fs::create_directories(base / "run/udev/data");
        std::ofstream(base / "run/udev/data" / ("b" + number))
            << "E:ID_FS_LABEL=S" << i << "\nE:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n";
        mountinfo << 40 + i << " 1 " << number << " / " << point.string()
                  << " rw - vfat /dev/sdx1 rw\n";
    }
    return {base, "u"};
}

struct Catalogue {
    fs::path db;
    std::shared_ptr<AppState> state;
};

Catalogue catalogue(const fs::path& folder, const std::vector<fs::path>& files, bool detail) {
    Catalogue c{folder / "library.db", nullptr};
    auto made = make_app_state(c.db);
    if (!made) std::exit(1);
    c.state = *made;
    sqlite3* db = nullptr;
    sqlite3_open(c.db.c_str(), &db);
    exec(db, "BEGIN");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        exec(db,
             "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, added_at) "
             "VALUES (" +
                 id + ", '" + files[i].string() + "', 5, 1, 'f', 'T" + id + "', 'A', " + id + ")");
        exec(db,
             "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
             "key_confidence, key_clarity, grid_stability, first_downbeat, peaks, envelope, "
             "analyzed_at) VALUES (" +
                 id +
                 ", 1, 1.0, 120.0, 1, '8A', 1, 1, 1, 0.1, "
                 "zeroblob(800), zeroblob(800), 0)");
        if (detail) {
            exec(db,
                 "INSERT INTO detail_waveforms (track_id, per_second, peaks, envelope) "
                 "VALUES (" +
                     id + ", 150, zeroblob(150), zeroblob(150))");
        }
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t export_tracks = argc > 1 ? std::stoul(argv[1]) : 1000;
    const std::size_t waveform_tracks = argc > 2 ? std::stoul(argv[2]) : 100;
    const char* env = std::getenv("LUMBRA_TEST_TMP");
    const fs::path scratch = fs::path(argc > 3 ? argv[3] : (env ? env : "/tmp")) /
                             ("usb-bench-" + std::to_string(getpid()));
    fs::remove_all(scratch);

    {
        const auto roots = four_sticks(scratch / "sticks");
        std::vector<double> ms;
        std::size_t found = 0;
        for (int i = 0; i < 200; ++i) {
            const auto start = Clock::now();
            found = usb::usb_sticks(roots).size();
            ms.push_back(seconds_since(start) * 1000);
        }
        std::printf("usb_sticks, %zu sticks: median %.3f ms, max %.3f ms (goal < 5 ms)\n", found,
                    median(ms), *std::max_element(ms.begin(), ms.end()));
    }

    {
        const fs::path music = scratch / "music";
        fs::create_directories(music);
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < export_tracks; ++i) {
            files.push_back(music / ("t" + std::to_string(i) + ".wav"));
            testing::write_wav(files.back(), 1.0);
        }
        const auto c = catalogue(scratch / "export", files, true);
        const AppHandle app(c.state, nullptr);
        const lumbra_export::Selection all{{}, {}, {}, true};
        std::vector<double> whole, alone;
        const auto whole_run = [&](const fs::path& a) {
            const auto start = Clock::now();
            auto summary = usb::run_export(app, c.db, a, all, false);
            whole.push_back(seconds_since(start));
            if (!summary) std::fprintf(stderr, "export: %s\n", summary.error().full().c_str());
        };
        const auto alone_run = [&](const fs::path& b) {
            const auto start = Clock::now();
            auto connection = lumbra_export::source::open_readonly(c.db);
            auto source = lumbra_export::source::load(*connection, all);
            auto written = lumbra_export::usb::write_with_progress(
                *source, b, lumbra_export::usb::AudioMode::copy, {});
            ::sync();  // as the export's flush
            alone.push_back(seconds_since(start));
            if (!written) std::fprintf(stderr, "write: %s\n", written.error().full().c_str());
        };
        // Alternating which goes first, so that neither always meets a warmer cache.
        for (int round = 0; round < 6; ++round) {
            const fs::path a = scratch / ("a" + std::to_string(round));
            const fs::path b = scratch / ("b" + std::to_string(round));
            fs::create_directories(a);
            fs::create_directories(b);
            if (round % 2 == 0) {
                whole_run(a);
                alone_run(b);
            } else {
                alone_run(b);
                whole_run(a);
            }
            fs::remove_all(a);
            fs::remove_all(b);
        }
        std::printf(
            "export of %zu tracks: run_export median %.3f s, load + write_with_progress "
            "%.3f s (%.3fx; goal within 1.05x)\n",
            export_tracks, median(whole), median(alone), median(whole) / median(alone));
    }

    {
        const fs::path music = scratch / "long";
        fs::create_directories(music);
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < waveform_tracks; ++i) {
            files.push_back(music / ("w" + std::to_string(i) + ".wav"));
            testing::write_wav(files.back(), 30.0, 44100, 220.0 + static_cast<double>(i));
        }
        const unsigned workers = lumbra_library::analysis_workers();
        const auto c = catalogue(scratch / "waveforms", files, false);
        const AppHandle app(c.state, nullptr);
        auto connection = lumbra_export::source::open_readonly(c.db);
        auto source = lumbra_export::source::load(*connection, {{}, {}, {}, true});
        const auto plain_pass = [&] {
            std::atomic<std::size_t> next{0};
            const auto start = Clock::now();
            {
                std::vector<std::jthread> pool;
                for (unsigned i = 0; i < workers; ++i) {
                    pool.emplace_back([&] {
                        for (std::size_t k; (k = next++) < files.size();) {
                            (void)lumbra_engine::detail_waveform(files[k], 150);
                        }
                    });
                }
            }
            return seconds_since(start);
        };
        plain_pass();  // warms the page cache for both
        const auto start = Clock::now();
        usb::fill_details(app, source->tracks);
        const double filled = seconds_since(start);
        const double plain = plain_pass();
        std::printf(
            "fill_details, %zu tracks of 30 s, %u workers: %.0f tracks/min; "
            "detail_waveform alone %.0f tracks/min (%.3fx; goal within 10%%)\n",
            waveform_tracks, workers, waveform_tracks / filled * 60, waveform_tracks / plain * 60,
            filled / plain);
    }
    fs::remove_all(scratch);
    return 0;
}
