// Times Database::to_bytes on a large export: 10,000 tracks (half with non-ASCII titles), 50,000
// playlist entries and 2,000 names. Prints the best and median time, the image's size and rate,
// and the peak resident memory of the process.
//
// usage: lumbra_pdb_bench [runs]     (default 20; under callgrind use 1:
//        valgrind --tool=callgrind --toggle-collect='*to_bytes*' lumbra_pdb_bench 1)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lumbra_export/pdb.hpp"

using lumbra_export::pdb::Database;
using lumbra_export::pdb::TrackRow;

namespace {

// On Linux ru_maxrss is in KiB and is a high-water mark: it rises with the process and never falls
// back when memory is freed. A later reading therefore only shows growth beyond the earlier peak.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Builds the same database on each run, so timings can be compared. Ids start at 1 because 0 means
// "none" in a track row, and 1500 artists, 476 genres and 24 keys make the 2,000 names.
Database large_export() {
    Database db;
    db.date = "2026-12-16";
    for (std::uint32_t id = 1; id <= 1500; ++id) db.artists[id] = "Artist " + std::to_string(id);
    for (std::uint32_t id = 1; id <= 476; ++id)
        db.genres[id] = "Genre \xC3\xA9 " + std::to_string(id);
    for (std::uint32_t id = 1; id <= 24; ++id) db.keys[id] = std::to_string(id) + "m";
    for (std::uint32_t id = 1; id <= 10000; ++id) {
        TrackRow t;
        t.id = id;
        const std::string n = std::to_string(id);
        // Odd ids get a title outside ASCII, which takes the UTF-16LE long form, and even ids stay
        // in ASCII. The title is also part of the path below, so both strings vary in form.
        t.title = id % 2 ? "Sp\xC3\xA4te Stunde Nummer " + n : "Late Hour Number " + n;
        t.comment = id % 3 ? "" : "warm-up, vinyl rip";
        t.date_added = "2025-06-01";
        t.analyze_date = db.date;
        // The remainder plus 1 stays within the ids filled above: track 1499 gets artist 1500 and
        // track 1500 gets artist 1.
        t.artist_id = 1 + id % 1500;
        t.genre_id = 1 + id % 476;
        t.key_id = 1 + id % 24;
        t.path =
            "/Contents/Artist " + std::to_string(t.artist_id) + "/UnknownAlbum/" + t.title + ".mp3";
        t.analyze_path = "/PIONEER/USBANLZ/P0" + std::to_string(10 + id % 90) + "/000" +
                         std::to_string(10000 + id) + "/ANLZ0000.DAT";
        t.tempo = 12000 + id % 800;
        t.sample_rate = 44100;
        t.bitrate = 320;
        t.file_size = 9'000'000 + id;
        t.duration = static_cast<std::uint16_t>(180 + id % 300);
        t.sample_depth = 16;
        t.file_type = 1;
        db.tracks.push_back(std::move(t));
    }
    std::uint32_t playlist = 0;
    for (int folder = 0; folder < 50; ++folder) {
        // Ids follow pre-order, so a folder takes its number before its crates: the first folder
        // is 1 with crates 2 to 11, the second is 12.
        const std::uint32_t folder_id = ++playlist;
        db.playlists.push_back({"Folder " + std::to_string(folder), folder_id, 0,
                                static_cast<std::uint32_t>(folder), true});
        for (int p = 0; p < 10; ++p) {
            db.playlists.push_back({"Crate " + std::to_string(folder) + "." + std::to_string(p),
                                    ++playlist, folder_id, static_cast<std::uint32_t>(p), false});
            std::vector<std::uint32_t> ids;
            // The step of 101 reaches at most 99 * 101 = 9999, so the 100 ids of one playlist are
            // distinct. Playlist 2 starts with tracks 75 and 176.
            for (std::uint32_t k = 0; k < 100; ++k)
                ids.push_back(1 + (playlist * 37 + k * 101) % 10000);
            db.entries.emplace_back(playlist, std::move(ids));
        }
    }
    return db;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number; the floor of 1 keeps `ms` from being empty when its
    // front is read below.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const Database db = large_export();
    // Must be read before the first to_bytes, since the peak can't be lowered afterwards.
    const long before = peak_kib();
    std::vector<double> ms;
    std::size_t size = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto image = db.to_bytes();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (!image) {
            std::fprintf(stderr, "to_bytes: %s\n", image.error().full().c_str());
            return 1;
        }
        size = image->size();
        ms.push_back(took.count());
    }
    std::sort(ms.begin(), ms.end());
    const double best = ms.front();
    // For an even count this is the upper of the two middle values: with 20 runs, the 11th
    // fastest.
    const double median = ms[ms.size() / 2];
    std::printf("tracks %zu, entries 50000, names %zu, runs %d\n", db.tracks.size(),
                db.artists.size() + db.genres.size() + db.keys.size(), runs);
    std::printf("to_bytes: best %.2f ms, median %.2f ms\n", best, median);
    std::printf("image: %zu bytes (%zu pages), %.1f MB/s at the median\n", size, size / 4096,
                size / 1e6 / (median / 1e3));
    std::printf("peak resident: %.1f MB with the database built, %.1f MB after to_bytes\n",
                before / 1024.0, peak_kib() / 1024.0);
    return 0;
}
