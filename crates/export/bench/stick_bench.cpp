// The stick writer end to end beside `cp -r`, and the source loader with and without a writer
// beside it. Run by hand:
//   lumbra_stick_bench [tracks=1000] [load_tracks=10000] [scratch folder=$LUMBRA_TEST_TMP or /tmp]
// Audio: a few generated MP3 and FLAC files of 3-8 MB copied under distinct names.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_export/source.hpp"
#include "lumbra_export/usb.hpp"
#include "lumbra_library/library.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumbra_export;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory of the whole process so far, from ru_maxrss in KiB on Linux. It never
// falls, so each later figure also covers the phases before it.
double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs a shell command and ends the program on any non-zero status, so no figure is printed for a
// step that failed. The exit skips the clean-up in main and leaves the scratch folder behind.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// SQLite sets `message` only on failure, and the process then ends, so nothing here has to free
// it.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), message ? message : "");
        std::exit(1);
    }
}

// A catalogue of `paths` in one crate, each with an analysis row and a stored detail waveform.
void make_catalogue(const fs::path& file, const std::vector<fs::path>& paths) {
    {
        // The inner scope destroys the library object before the raw connection below opens the
        // same file. Opening it has to leave the tables in place, because the statements below
        // only insert.
        auto library = lumbra_library::Library::open(file);
        if (!library) {
            std::fprintf(stderr, "%s\n", library.error().full().c_str());
            std::exit(1);
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // One transaction spans all rows up to the COMMIT; without it each insert would be committed
    // on its own, which is far slower. The crate has to get id 1, which the crate_tracks insert
    // names, and `load` selects it by the name 'Bench'.
    exec(db, "BEGIN; INSERT INTO crates (name, created_at) VALUES ('Bench', 1)");
    const std::vector<std::uint8_t> peaks(800, 100);
    // 150 values a second for 240 s is 36,000 bytes, matching the per_second and duration written
    // in the SQL. The blob is bound to both peaks and envelope, so each track stores 72,000 bytes
    // of detail.
    const std::vector<std::uint8_t> detail(150 * 240, 90);
    sqlite3_stmt* track = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, "
                       "added_at) VALUES (?1, ?2, ?5, ?6, 'f', ?3, ?4, ?1)",
                       -1, &track, nullptr);
    sqlite3_stmt* analysis = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, "
                       "key, key_confidence, key_clarity, grid_stability, first_downbeat, peaks, "
                       "envelope, analyzed_at) VALUES (?1, 1, 240.0, 124.0, 1, '8A', 1, 1, 1, "
                       "0.1, ?2, ?2, 0)",
                       -1, &analysis, nullptr);
    sqlite3_stmt* wave = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO detail_waveforms (track_id, per_second, peaks, envelope) "
                       "VALUES (?1, 150, ?2, ?2)",
                       -1, &wave, nullptr);
    sqlite3_stmt* member = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO crate_tracks (crate_id, track_id, position, added_at) VALUES "
                       "(1, ?1, ?1, 0)",
                       -1, &member, nullptr);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Ids run from 1 in path order and also serve as added_at and as the position in the
        // crate.
        const std::int64_t id = static_cast<std::int64_t>(i + 1);
        const std::string title = "Track " + std::to_string(i);
        const std::string artist = "Artist " + std::to_string(i % 97);
        sqlite3_bind_int64(track, 1, id);
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed for title and artist, which go
        // at the end of each pass. The blobs below can be SQLITE_STATIC, as their vectors outlive
        // the statements.
        sqlite3_bind_text(track, 2, paths[i].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(track, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(track, 4, artist.c_str(), -1, SQLITE_TRANSIENT);
        // As sync notes a file, so that the loader takes it for the one analysed.
        struct stat st {};
        ::stat(paths[i].c_str(), &st);
        // For a path that doesn't exist, stat leaves the zeroed struct alone and size and time are
        // stored as 0. That does no harm, since the loader keeps missing files.
        sqlite3_bind_int64(track, 5, st.st_size);
        sqlite3_bind_int64(track, 6, st.st_mtim.tv_sec);
        for (sqlite3_stmt* s : {track}) {
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_bind_int64(analysis, 1, id);
        sqlite3_bind_blob(analysis, 2, peaks.data(), static_cast<int>(peaks.size()), SQLITE_STATIC);
        sqlite3_bind_int64(wave, 1, id);
        sqlite3_bind_blob(wave, 2, detail.data(), static_cast<int>(detail.size()), SQLITE_STATIC);
        sqlite3_bind_int64(member, 1, id);
        for (sqlite3_stmt* s : {analysis, wave, member}) {
            // SQLITE_DONE is the success result of an insert, which returns no rows. The reset
            // after it is required before the next pass can bind new values.
            if (sqlite3_step(s) != SQLITE_DONE) {
                std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
                std::exit(1);
            }
            sqlite3_reset(s);
        }
    }
    // Statements must be finalized first: sqlite3_close refuses to close a connection that still
    // has any.
    for (sqlite3_stmt* s : {track, analysis, wave, member}) sqlite3_finalize(s);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// Loads the 'Bench' crate on a fresh read-only connection and puts the time in `secs`. The clock
// starts after the connection is open, so only source::load is measured.
ExportSource load(const fs::path& catalogue, double& secs) {
    auto connection = source::open_readonly(catalogue);
    if (!connection) std::exit(1);
    const auto start = Clock::now();
    auto loaded = source::load(*connection, {{"Bench"}, {}, {}, false});
    secs = seconds_since(start);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().full().c_str());
        std::exit(1);
    }
    // Moves the tracks out of the local result instead of copying them; the connection closes on
    // return.
    return std::move(*loaded);
}

// Times one export including the flush to disk. Without the sync, much of the audio could still
// sit in the page cache, and the figure would not compare with `cp -r`, which is timed with the
// same sync.
double export_to(const ExportSource& src, const fs::path& stick, usb::AudioMode mode,
                 const usb::Details& details) {
    const auto start = Clock::now();
    auto written = usb::write_with_progress(src, stick, mode, {}, {}, details);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().full().c_str());
        std::exit(1);
    }
    run("sync -f '" + stick.string() + "'");
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tracks = argc > 1 ? std::stoul(argv[1]) : 1000;
    const std::size_t load_tracks = argc > 2 ? std::stoul(argv[2]) : 10000;
    const char* tmp = std::getenv("LUMBRA_TEST_TMP");
    // The folder comes from the third argument, else the environment variable, else /tmp. The
    // process id keeps runs apart, and the final remove_all deletes only this subfolder.
    const fs::path base = fs::path(argc > 3 ? argv[3] : (tmp ? tmp : "/tmp")) /
                          ("stick-bench-" + std::to_string(::getpid()));
    fs::create_directories(base / "seed");
    fs::create_directories(base / "music");

    // Seeds: MP3s of 3, 5 and 7 MB (320 kbit/s), FLACs of about 4, 6 and 8 MB (noise).
    std::vector<fs::path> seeds;
    // 320 kbit/s is 40,000 bytes a second, so 75 s gives 3 MB.
    for (int seconds : {75, 125, 175}) {
        const fs::path p = base / "seed" / ("s" + std::to_string(seconds) + ".mp3");
        run("ffmpeg -v error -y -f lavfi -i sine=f=330:d=" + std::to_string(seconds) +
            " -ac 2 -c:a libmp3lame -b:a 320k '" + p.string() + "'");
        seeds.push_back(p);
    }
    // Noise hardly compresses, so the FLAC size follows the duration; a plain tone would shrink to
    // far less.
    for (int seconds : {25, 37, 50}) {
        const fs::path p = base / "seed" / ("s" + std::to_string(seconds) + ".flac");
        run("ffmpeg -v error -y -f lavfi -i anoisesrc=d=" + std::to_string(seconds) +
            ":a=0.1 -ac 2 -c:a flac '" + p.string() + "'");
        seeds.push_back(p);
    }
    std::vector<fs::path> paths;
    std::uint64_t total_bytes = 0;
    for (std::size_t i = 0; i < tracks; ++i) {
        // The six seeds take turns: tracks 0 to 2 are MP3, 3 to 5 FLAC, then again from the first.
        const fs::path& seed = seeds[i % seeds.size()];
        const fs::path p =
            base / "music" / ("track " + std::to_string(i) + seed.extension().string());
        fs::copy_file(seed, p);
        total_bytes += fs::file_size(p);
        paths.push_back(p);
    }
    // Writes the copies out now; otherwise the first timed sync, which flushes the whole
    // filesystem, would also pay for them.
    run("sync -f '" + base.string() + "'");
    make_catalogue(base / "catalogue.db", paths);
    std::printf("%zu tracks, %.1f MB of audio, in %s\n", tracks, total_bytes / 1e6, base.c_str());

    sqlite3* open_catalogue = nullptr;
    sqlite3_open((base / "catalogue.db").c_str(), &open_catalogue);
    // sqlite3_open defers reading the file until a statement needs it, so this query makes the
    // connection really use the catalogue before the load.
    exec(open_catalogue, "SELECT count(*) FROM tracks");
    double load_secs = 0;
    const ExportSource src = load(base / "catalogue.db", load_secs);
    sqlite3_close(open_catalogue);
    std::printf("source::load, %zu tracks: %.3f s, peak %.0f MB\n", tracks, load_secs, peak_mb());

    fs::create_directories(base / "cp");
    auto start = Clock::now();
    run("cp -r '" + (base / "music").string() + "' '" + (base / "cp").string() + "/' && sync -f '" +
        (base / "cp").string() + "'");
    const double cp_secs = seconds_since(start);
    fs::create_directories(base / "stick");
    // The stored detail waveforms are read as each track is written, as the export runner does.
    auto reading = source::open_readonly(base / "catalogue.db");
    if (!reading) std::exit(1);
    // The reader borrows the raw handle of `reading`, and the lambda below refers to `stored`.
    // Both must outlive the exports, and the declaration order destroys the reader before its
    // connection.
    source::DetailReader stored(*reading);
    const usb::Details details = [&](const Track& t) { return stored.read(t.id); };
    // The order matters: the first export meets an empty folder, the second the result of the
    // first, and the third runs on the same folder without audio.
    const double first = export_to(src, base / "stick", usb::AudioMode::copy, details);
    const double repeat = export_to(src, base / "stick", usb::AudioMode::copy, details);
    const double noop = export_to(src, base / "stick", usb::AudioMode::none, details);
    std::printf("cp -r + sync: %.2f s\n", cp_secs);
    std::printf("first export + sync: %.2f s (%.2f x cp -r)\n", first, first / cp_secs);
    std::printf("repeat export: %.2f s; no-op export (no audio): %.2f s (%.2f x)\n", repeat, noop,
                repeat / noop);
    std::printf("peak resident after the exports: %.0f MB\n", peak_mb());
    fs::remove_all(base / "cp");
    fs::remove_all(base / "stick");
    fs::remove_all(base / "music");

    // The loader over a larger catalogue (paths need not exist for it).
    std::vector<fs::path> many;
    for (std::size_t i = 0; i < load_tracks; ++i) {
        many.push_back(base / ("missing " + std::to_string(i) + ".mp3"));
    }
    make_catalogue(base / "many.db", many);
    // The program keeps its own connection open while it exports, so the loader reads beside it.
    sqlite3* held = nullptr;
    sqlite3_open((base / "many.db").c_str(), &held);
    exec(held, "SELECT count(*) FROM tracks");
    // The first pass warms the page cache; the second is the figure.
    double quiet = 0;
    // `quiet` is overwritten by each pass, so the comparison at the end uses the second one.
    for (int pass = 0; pass < 2; ++pass) {
        const ExportSource s = load(base / "many.db", quiet);
        std::printf("source::load, %zu tracks, pass %d: %.3f s\n", load_tracks, pass + 1, quiet);
    }
    std::atomic<bool> done{false};
    // Updates random rows on its own connection, each statement being its own transaction, until
    // `done` is set. The 5 s busy timeout matters because `exec` ends the whole program on any
    // error, including a lock held by another connection.
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open((base / "many.db").c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        std::mt19937 random(1);
        while (!done) {
            exec(db, "UPDATE tracks SET notes = '" + std::to_string(random()) +
                         "' WHERE id = " + std::to_string(1 + random() % load_tracks));
        }
        sqlite3_close(db);
    });
    double busy = 0;
    { const ExportSource s = load(base / "many.db", busy); }
    // The flag is tested between updates, so join waits for the one in progress. The join must
    // come before the folder is removed, and a std::thread destroyed while joinable would
    // terminate the program.
    done = true;
    writer.join();
    std::printf("source::load, %zu tracks: %.3f s quiet, %.3f s beside a writer (%.2f x)\n",
                load_tracks, quiet, busy, busy / quiet);
    std::printf("peak resident: %.0f MB\n", peak_mb());
    sqlite3_close(held);
    fs::remove_all(base);
    return 0;
}
