// The USB export's figures, each beside its reference from the same run. Run by hand:
//   lumbra_usb_bench [export tracks=1000] [load tracks=10000] [waveform tracks=40] [scratch]
// (scratch defaults to $LUMBRA_TEST_TMP or /tmp; it needs room for the audio three times over).
// 1. usb_sticks over a generated tree of four sticks (the page asks every 2 s).
// 2. source::load of a generated library (tags, styles, comments, a detail waveform per track,
//    every file present) beside one statement reading the same rows.
// 3. The peak resident memory of a whole export of that library (run_export in a child process)
//    beside a child that only loads it.
// 4. fill_details with the analysis worker count beside ffmpeg decoding the same files to mono
//    with as many processes.
// 5. A repeat export (every detail waveform stored) to an empty stick beside `cp -r` of the same
//    audio, both with their flush; and the export again over the stick it wrote.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "bench_catalogue.hpp"
#include "lumbra_app_lib/usb_export.hpp"
#include "lumbra_app_lib/usb_sticks.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library/runs.hpp"

// Builds synthetic inputs in a scratch folder, times the export code and a plain reference over
// the same inputs in alternation or pass by pass, and prints medians side by side. main runs the
// sections in order, and each works on files it made itself. Peak memory is the exception to
// in-process measuring: main starts this same program again, which child() handles, so that one
// job's peak is not mixed with another's. Most helpers end the process on failure, so their
// callers go on without checking.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumbra_app_lib;

namespace {

// The steady clock never steps backwards, so a change of the system's time during a long pass
// cannot distort the result.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so the caller's samples keep their order. Three values give the middle one;
// an even count gives the upper of the two middle ones, so 200 samples give index 100. The list
// must not be empty.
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

// std::system gives a wait status, where zero means the shell ran and the command succeeded; a
// failing command, a signal or a shell that could not start all end the benchmark.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Single quotes make the shell take spaces literally, as in "track 0.mp3". The path itself must
// not hold a single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Four USB sticks in the media folder, each with a marker, beside a few other mounts.
usb::StickRoots four_sticks(const fs::path& base) {
    // `base` plays the part of "/": the proc, sys, run and media trees below it mirror the
    // system's, and the returned roots point usb_sticks at them.
    fs::create_directories(base / "proc/self");
    std::ofstream mountinfo(base / "proc/self/mountinfo");
    // These mounts carry device numbers 0:0 to 0:29, which get no entry under sys/dev/block, so
    // they can be told from the sticks.
    for (int i = 0; i < 30; ++i) {
        mountinfo << i << " 1 0:" << i << " / /sys/other" << i << " rw - tmpfs tmpfs rw\n";
    }
    for (int i = 1; i <= 4; ++i) {
        // Gives 8:17, 8:33, 8:49 and 8:65, the first partition of four successive disks at 16
        // minors each. The same text names the mountinfo device, the sys/dev/block link and the
        // udev record, and all three must agree for a stick to be described.
        const std::string number = "8:" + std::to_string(16 * i + 1);
        const fs::path point = base / "media/u" / ("STICK" + std::to_string(i));
        fs::create_directories(point);
        // The stream is a temporary, so the file is closed and complete at the end of the
        // statement.
        std::ofstream(point / ".lumbra-export")
            << "Written by tavik. Exporting again rewrites PIONEER/.\ndate: 2026-01-02\n"
               "tracks: 10\ntop: Crate\n";
        // Every disk is called sdx; the numbered folder above it keeps the four apart.
        const fs::path disk =
            base / "sys/devices/pci0000:00/usb2" / std::to_string(i) / "block/sdx";
        fs::create_directories(disk / "sdx1");
        // sysfs counts in 512-byte sectors whatever the disk's own sector size, so 31250000
        // sectors are 16 GB.
        std::ofstream(disk / "size") << "31250000\n";
        std::ofstream(disk / "sdx1/partition") << "1\n";
        fs::create_directories(base / "sys/dev/block");
        // The link leads to the partition's folder, whose parent is the disk's, so the size file
        // is found one level up from where the link ends.
        fs::create_symlink(disk / "sdx1", base / "sys/dev/block" / number);
        fs::create_directories(base / "run/udev/data");
        std::ofstream(base / "run/udev/data" / ("b" + number))
            << "E:ID_FS_LABEL=S" << i << "\nE:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n";
        // Mount ids 41 to 44 stay clear of the 0 to 29 used above. This stream is flushed only
        // when the function returns, so the tree is not ready to read before then.
        mountinfo << 40 + i << " 1 " << number << " / " << point.string()
                  << " rw - vfat /dev/sdx1 rw\n";
    }
    return {base, "u"};
}

// The generated library made real: every path under `music` is a hard link to a small seed of
// its type (the catalogue row holds the seed's size and time, as sync would), and every track has
// a detail waveform as long as its analysed duration.
void make_library(const fs::path& db_path, const fs::path& music, int tracks) {
    lumbra_library::bench::CatalogueShape shape;
    shape.tracks = tracks;
    shape.crates = 40;
    shape.saved_sets = 10;
    lumbra_library::bench::generate_catalogue(db_path, shape);
    fs::create_directories(music / ".seeds");
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    // One transaction spans all rows; without it SQLite would commit, and sync, after every single
    // update and insert.
    exec(db, "BEGIN");
    sqlite3_stmt* rows = nullptr;
    // A track without analysis counts as 240 s long, so it too gets a detail waveform.
    sqlite3_prepare_v2(db,
                       "SELECT t.id, t.path, coalesce(a.duration, 240.0) FROM tracks t LEFT JOIN "
                       "analysis a ON a.track_id = t.id",
                       -1, &rows, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE tracks SET path = ?2, size = ?3, mtime = ?4 WHERE id = ?1", -1,
                       &update, nullptr);
    sqlite3_stmt* detail = nullptr;
    // ?2 appears twice, so one bound blob fills both peaks and envelope.
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO detail_waveforms (track_id, per_second, peaks, "
                       "envelope) VALUES (?1, 150, ?2, ?2)",
                       -1, &detail, nullptr);
    std::vector<std::uint8_t> wave;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(rows, 0);
        const fs::path old(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)));
        const double duration = sqlite3_column_double(rows, 2);
        const fs::path seed = music / ".seeds" / ("seed" + old.extension().string());
        // One 64 KiB seed exists per file extension, made when that extension first turns up. The
        // stream closes before the link below is made.
        if (!fs::exists(seed)) std::ofstream(seed) << std::string(64 * 1024, 'a');
        // Moves the generated path under `music`: "/home/dj/Music/A/b.mp3" loses its root, then
        // its "home/dj/Music" prefix, and becomes music/"A/b.mp3".
        const fs::path path = music / old.relative_path().lexically_relative("home/dj/Music");
        fs::create_directories(path.parent_path());
        // Linked files share the seed's data, so thousands of tracks take little room. The call
        // throws when the target exists, so the generated paths must be distinct.
        fs::create_hard_link(seed, path);
        struct stat st {};
        ::stat(path.c_str(), &st);
        sqlite3_bind_int64(update, 1, id);
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the binding does not depend on
        // how long `path` lives.
        sqlite3_bind_text(update, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 3, st.st_size);
        sqlite3_bind_int64(update, 4, st.st_mtim.tv_sec);
        sqlite3_step(update);
        sqlite3_reset(update);
        // The length matches the 150 per second written to the row: 240 s give 36000 bytes, with
        // any fraction cut off.
        wave.assign(static_cast<std::size_t>(duration * 150), 120);
        sqlite3_bind_int64(detail, 1, id);
        // SQLITE_STATIC makes no copy: `wave` must stay unchanged until the step is done. The next
        // row refills it only after that, and binds again before stepping.
        sqlite3_bind_blob(detail, 2, wave.data(), static_cast<int>(wave.size()), SQLITE_STATIC);
        sqlite3_step(detail);
        sqlite3_reset(detail);
    }
    // The statements go first because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (sqlite3_stmt* s : {rows, update, detail}) sqlite3_finalize(s);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// A catalogue of real audio files, one crate-free track each, analysed with their true length.
void make_catalogue(const fs::path& db_path, const std::vector<fs::path>& files,
                    const std::vector<double>& durations) {
    // The raw connection below inserts into tables it never creates, so the library has to open
    // the file first.
    auto made = lumbra_library::Library::open(db_path);
    if (!made) std::exit(1);
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    exec(db, "BEGIN");
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        ::stat(files[i].c_str(), &st);
        // Ids start at 1 and follow the order of `files`.
        const std::string id = std::to_string(i + 1);
        exec(db,
             "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, added_at) "
             "VALUES (" +
                 id + ", '" + files[i].string() + "', " + std::to_string(st.st_size) + ", " +
                 std::to_string(st.st_mtim.tv_sec) + ", 'f', 'T" + id + "', 'Artist " +
                 std::to_string(i % 50) + "', " + id + ")");
        // The index wraps, so `durations` may be shorter than `files`, but it must not be empty
        // when there are files.
        exec(db,
             "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
             "key_confidence, key_clarity, grid_stability, first_downbeat, peaks, envelope, "
             "analyzed_at) VALUES (" +
                 id + ", 1, " + std::to_string(durations[i % durations.size()]) +
                 ", 124.0, 1, '8A', 1, 1, 1, 0.1, zeroblob(800), zeroblob(800), 0)");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// Runs this program again with `args` and returns its peak resident megabytes.
double child_peak_mb(const std::vector<std::string>& args) {
    // The first entry is the program name, so `args` begins at the child's argv[1], where main
    // looks for the leading "--".
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of `all`, which must not be changed or moved until the
    // spawn. The list has to end in a null pointer.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        std::exit(1);
    }
    int status = 0;
    // wait4 reports the usage of this one child, whereas getrusage for children would give the
    // largest of all children so far. Linux counts ru_maxrss in KiB, hence the division by 1024.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The child's side: "--load DB" loads the library; "--export DB STICK" exports it whole.
int child(int argc, char** argv) {
    const std::string what = argv[1];
    const lumbra_export::Selection all{{}, {}, {}, true};
    if (what == "--load" && argc == 3) {
        auto connection = lumbra_export::source::open_readonly(argv[2]);
        auto loaded = lumbra_export::source::load(*connection, all);
        return loaded ? 0 : 1;
    }
    if (what == "--export" && argc == 4) {
        auto state = make_app_state(argv[2]);
        if (!state) return 1;
        const AppHandle app(*state, nullptr);
        const auto start = Clock::now();
        auto summary = usb::run_export(app, argv[2], argv[3], all, false);
        if (!summary) {
            std::fprintf(stderr, "export: %s\n", summary.error().full().c_str());
            return 1;
        }
        std::printf("  (the export of %llu tracks took %.1f s)\n",
                    static_cast<unsigned long long>(summary->tracks), seconds_since(start));
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before anything is written to stdout. Parent and child both pass here and share
    // the same output, so neither holds back a finished line.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a child's line lands where it was printed
    // Comes before the positional arguments are parsed, since std::stoul would throw on "--load".
    if (argc > 1 && std::string(argv[1]).starts_with("--")) return child(argc, argv);
    const std::size_t export_tracks = argc > 1 ? std::stoul(argv[1]) : 1000;
    const int load_tracks = argc > 2 ? std::stoi(argv[2]) : 10000;
    const std::size_t waveform_tracks = argc > 3 ? std::stoul(argv[3]) : 40;
    const char* env = std::getenv("LUMBRA_TEST_TMP");
    // The process id keeps runs at the same time apart, so the removal below can only hit what an
    // earlier process with the same id left.
    const fs::path scratch = fs::path(argc > 4 ? argv[4] : (env ? env : "/tmp")) /
                             ("usb-bench-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // The ffmpeg reference in section 4 uses this same count, so both sides get equal parallelism.
    const unsigned workers = lumbra_library::analysis_workers();
    std::printf("load average at the start: %s\n", load_average().c_str());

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

    // 2 and 3: the generated library.
    {
        const fs::path db = scratch / "library.db";
        make_library(db, scratch / "library", load_tracks);
        const lumbra_export::Selection all{{}, {}, {}, true};
        auto connection = lumbra_export::source::open_readonly(db);
        std::vector<double> load, plain;
        std::size_t loaded_tracks = 0;
        // Four passes with the first dropped leave three samples, so the median is the middle one.
        for (int pass = 0; pass < 4; ++pass) {
            auto start = Clock::now();
            auto loaded = lumbra_export::source::load(*connection, all);
            const double secs = seconds_since(start);
            if (!loaded) {
                std::fprintf(stderr, "load: %s\n", loaded.error().full().c_str());
                return 1;
            }
            loaded_tracks = loaded->tracks.size();
            start = Clock::now();
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(connection->get(),
                               "SELECT t.path, t.title, t.artist, t.genre, t.comment, t.missing, "
                               "a.bpm, a.key, a.duration, a.first_downbeat, a.peaks, a.envelope, "
                               "t.tag_bpm, t.tag_key, t.rating, t.size, t.mtime FROM tracks t "
                               "LEFT JOIN analysis a ON a.track_id = t.id",
                               -1, &s, nullptr);
            // Columns count from zero, so column 10 is a.peaks.
            std::size_t bytes = 0;
            while (sqlite3_step(s) == SQLITE_ROW) bytes += sqlite3_column_bytes(s, 10);
            sqlite3_finalize(s);
            // The time covers preparing, stepping through and finalizing the statement.
            const double one = seconds_since(start);
            if (pass == 0) continue;  // warms the page cache for both
            load.push_back(secs);
            plain.push_back(one);
        }
        std::printf(
            "source::load, %d tracks (%zu loaded): median %.3f s (goal < 1.5 s); one statement "
            "over the same rows %.3f s\n",
            load_tracks, loaded_tracks, median(load), median(plain));

        const double load_mb = child_peak_mb({"--load", db.string()});
        // The stick's folder is made here, before the child is started to export into it.
        fs::create_directories(scratch / "stick-rss");
        const double export_mb =
            child_peak_mb({"--export", db.string(), (scratch / "stick-rss").string()});
        std::printf(
            "export of the whole library: peak resident %.0f MB (goal < 300 MB); loading it "
            "alone %.0f MB\n",
            export_mb, load_mb);
        fs::remove_all(scratch / "stick-rss");
        fs::remove_all(scratch / "library");
        // SQLite may keep "-wal" and "-shm" files beside the database; fs::remove merely returns
        // false for one that is not there. `connection` is still open, so Linux frees the space
        // once it closes at the end of the block.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    }

    // 4: fill_details beside ffmpeg.
    {
        const fs::path music = scratch / "waveforms";
        fs::create_directories(music);
        std::vector<fs::path> files;
        std::vector<double> durations;
        for (std::size_t i = 0; i < waveform_tracks; ++i) {
            // Lengths cycle through 180, 200, up to 300 s, the 3 to 5 minutes named in the printed
            // line.
            const double seconds = 180 + 20 * static_cast<double>(i % 7);
            // Indexes 3, 7, 11 and so on are FLAC: of 40 tracks, 10 are FLAC and 30 MP3.
            const bool flac = i % 4 == 3;
            files.push_back(music / ("w" + std::to_string(i) + (flac ? ".flac" : ".mp3")));
            durations.push_back(seconds);
            // The sine's pitch is 200 + i Hz, so no two files hold the same tone.
            run("ffmpeg -v error -y -f lavfi -i 'sine=f=" + std::to_string(200 + i) + ":d=" +
                std::to_string(seconds) + "' -f lavfi -i 'anoisesrc=d=" + std::to_string(seconds) +
                ":a=0.05' -filter_complex amix=inputs=2,aformat=channel_layouts=stereo -ar 44100 " +
                (flac ? "-c:a flac " : "-c:a libmp3lame -b:a 320k ") + quoted(files.back()));
        }
        const fs::path db = scratch / "waveforms.db";
        make_catalogue(db, files, durations);
        auto state = make_app_state(db);
        if (!state) return 1;
        const AppHandle app(*state, nullptr);
        const auto ffmpeg_pass = [&] {
            std::atomic<std::size_t> next{0};
            const auto start = Clock::now();
            {
                // The pool lives in its own block because a jthread joins when destroyed: every
                // ffmpeg has ended by the closing brace, and only then is the time read.
                std::vector<std::jthread> pool;
                for (unsigned w = 0; w < workers; ++w) {
                    pool.emplace_back([&] {
                        // The atomic counter hands each index to exactly one worker. Each worker
                        // stops at its first index past the end, so 40 files and 8 workers leave
                        // the counter at 48.
                        for (std::size_t k; (k = next++) < files.size();) {
                            run("ffmpeg -v error -nostdin -i " + quoted(files[k]) +
                                " -ac 1 -f f32le -y /dev/null");
                        }
                    });
                }
            }
            return seconds_since(start);
        };
        // Clears the stored waveforms first, because those left by the round before would spare
        // fill_details the work being measured. The delete and the load stay outside the timed
        // part, and the load must follow the delete.
        const auto fill_pass = [&] {
            {
                sqlite3* handle = nullptr;
                sqlite3_open(db.c_str(), &handle);
                exec(handle, "DELETE FROM detail_waveforms");
                sqlite3_close(handle);
            }
            auto connection = lumbra_export::source::open_readonly(db);
            auto source = lumbra_export::source::load(*connection, {{}, {}, {}, true});
            const auto start = Clock::now();
            usb::fill_details(app, source->tracks);
            return seconds_since(start);
        };
        ffmpeg_pass();  // warms the page cache for both
        std::vector<double> filled, plain;
        for (int round = 0; round < 3; ++round) {
            // Rounds 0 and 2 start with fill_details, round 1 with ffmpeg, so neither side always
            // runs in the other's wake.
            if (round % 2 == 0) {
                filled.push_back(fill_pass());
                plain.push_back(ffmpeg_pass());
            } else {
                plain.push_back(ffmpeg_pass());
                filled.push_back(fill_pass());
            }
        }
        // A ratio below 1 means fill_details was faster than ffmpeg.
        std::printf(
            "fill_details, %zu tracks of 3-5 min (MP3 320k, FLAC), %u workers: median %.2f s; "
            "ffmpeg to mono, %u processes: %.2f s (%.3fx; goal within 1.2x)\n",
            waveform_tracks, workers, median(filled), workers, median(plain),
            median(filled) / median(plain));
        fs::remove_all(music);
    }

    // 5: a repeat export beside cp -r.
    {
        const fs::path seeds = scratch / "seeds";
        const fs::path music = scratch / "music";
        fs::create_directories(seeds);
        fs::create_directories(music);
        // MP3s of 3, 5 and 7 MB (320 kbit/s), FLACs of about 4, 6 and 8 MB.
        std::vector<std::pair<fs::path, double>> made;
        // 320 kbit/s is 40000 bytes a second, so 75 s come to 3 MB, 125 s to 5 MB and 175 s to 7
        // MB.
        for (int seconds : {75, 125, 175}) {
            const fs::path p = seeds / ("s" + std::to_string(seconds) + ".mp3");
            run("ffmpeg -v error -y -f lavfi -i sine=f=330:d=" + std::to_string(seconds) +
                " -ac 2 -c:a libmp3lame -b:a 320k " + quoted(p));
            // The length travels with the seed, so the catalogue can later state the true duration
            // of every copy.
            made.emplace_back(p, seconds);
        }
        for (int seconds : {25, 37, 50}) {
            const fs::path p = seeds / ("s" + std::to_string(seconds) + ".flac");
            run("ffmpeg -v error -y -f lavfi -i anoisesrc=d=" + std::to_string(seconds) +
                ":a=0.1 -ac 2 -c:a flac " + quoted(p));
            made.emplace_back(p, seconds);
        }
        std::vector<fs::path> files;
        std::vector<double> durations;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < export_tracks; ++i) {
            // The six seeds repeat in turn: track 6 has the same audio as track 0.
            const auto& [seed, seconds] = made[i % made.size()];
            files.push_back(music / ("track " + std::to_string(i) + seed.extension().string()));
            // Separate files rather than the hard links of make_library, so `total` is the sum of
            // the audio both sides have to copy.
            fs::copy_file(seed, files.back());
            durations.push_back(seconds);
            total += fs::file_size(files.back());
        }
        fs::remove_all(seeds);
        const fs::path db = scratch / "export.db";
        std::vector<double> by_track;
        for (std::size_t i = 0; i < export_tracks; ++i) by_track.push_back(durations[i]);
        make_catalogue(db, files, by_track);
        auto state = make_app_state(db);
        if (!state) return 1;
        const AppHandle app(*state, nullptr);
        const lumbra_export::Selection all{{}, {}, {}, true};
        // The first export computes and stores every detail waveform; it is not timed.
        const fs::path first = scratch / "first";
        fs::create_directories(first);
        // Uses the same database as the timed passes, which is how they find the waveforms stored
        // here.
        if (auto r = usb::run_export(app, db, first, all, false); !r) {
            std::fprintf(stderr, "export: %s\n", r.error().full().c_str());
            return 1;
        }
        fs::remove_all(first);
        // Pushes out the writes still pending from the setup, which would otherwise slow the first
        // timed pass.
        run("sync -f " + quoted(scratch));
        // Creating the folder does nothing when it exists, so the same function serves the empty
        // stick and the export over its own earlier result.
        const auto export_pass = [&](const fs::path& stick) {
            fs::create_directories(stick);
            const auto start = Clock::now();
            auto summary = usb::run_export(app, db, stick, all, false);  // flushes as it ends
            if (!summary) std::fprintf(stderr, "export: %s\n", summary.error().full().c_str());
            return seconds_since(start);
        };
        const auto cp_pass = [&](const fs::path& into) {
            fs::create_directories(into);
            const auto start = Clock::now();
            // The sync is inside the timed part as the counterpart of the flush at the end of
            // run_export; without it cp would be credited for data still in memory.
            run("cp -r " + quoted(music) + " " + quoted(into) + "/ && sync -f " + quoted(into));
            return seconds_since(start);
        };
        std::vector<double> exported, copied, again;
        for (int round = 0; round < 3; ++round) {
            const fs::path stick = scratch / "stick";
            const fs::path copy = scratch / "copy";
            if (round % 2 == 0) {
                exported.push_back(export_pass(stick));
                copied.push_back(cp_pass(copy));
            } else {
                copied.push_back(cp_pass(copy));
                exported.push_back(export_pass(stick));
            }
            // Has to come after the export to the empty stick and before the removal below, in
            // both orders of the round.
            again.push_back(export_pass(stick));
            // Both targets go, so the next round starts empty, and the sync after them keeps the
            // cost of these deletions out of its times.
            fs::remove_all(stick);
            fs::remove_all(copy);
            run("sync -f " + quoted(scratch));
        }
        // Megabytes here are decimal, a million bytes each.
        std::printf(
            "repeat export of %zu tracks (%.0f MB) to an empty stick: median %.2f s; cp -r + "
            "sync of the same audio %.2f s (%.3fx; goal within 1.2x); again over that stick "
            "%.2f s\n",
            export_tracks, static_cast<double>(total) / 1e6, median(exported), median(copied),
            median(exported) / median(copied), median(again));
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    fs::remove_all(scratch);
    return 0;
}
