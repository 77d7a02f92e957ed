// Measures Library::tracks on a synthetic catalogue beside the same SELECT run by the sqlite3
// shell. Usage: lumbra_library_bench [folder] [tracks] [runs]
//
// The catalogue: N tracks, 80% analysed, 3 tags and 3 styles each; with "embed" as a fourth
// argument 60% of them also get an embedding row.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lumbra_library/library.hpp"
#include "track_query.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, message);
        std::exit(1);
    }
}

void generate(const std::filesystem::path& path, int tracks, bool embed) {
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    { auto library = lumbra_library::Library::open(path); }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "BEGIN");
    sqlite3_stmt *track, *analysis, *tag, *style, *embedding;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, "
                       "genre, added_at) VALUES (?1, ?2, 9000000, 1, 'f', ?3, ?4, 'Techno', ?5)",
                       -1, &track, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO analysis VALUES (?1, 3, 360.5, 124.0, 0.9, '8A', 0.8, 0.7, "
                       "0.6, 0.12, -8.2, zeroblob(800), 1, zeroblob(800), 2400.0, 3.1, 19500.0)",
                       -1, &analysis, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO track_tags VALUES (?1, ?2)", -1, &tag, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO track_styles VALUES (?1, ?2, ?3, 0.4)", -1, &style,
                       nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO track_embeddings VALUES (?1, 'discogs-effnet-bsdynamic-1', 1, "
                       "zeroblob(5120), zeroblob(1600), 0.5, 5.0, 1)",
                       -1, &embedding, nullptr);
    const char* tags[] = {"acid", "deep", "peak", "warm up", "vocal", "dub", "closing"};
    const char* styles[] = {"Electronic---Techno", "Electronic---House", "Electronic---Dub Techno",
                            "Electronic---Acid", "Electronic---Minimal"};
    auto run = [](sqlite3_stmt* s) {
        sqlite3_step(s);
        sqlite3_reset(s);
    };
    for (int i = 1; i <= tracks; ++i) {
        const std::string p = "/home/dj/Music/vux-crates/folder " + std::to_string(i % 500) +
                              "/track " + std::to_string(i) + ".mp3";
        const std::string title = "Track " + std::to_string(i);
        const std::string artist = "Artist " + std::to_string(i % 2000);
        sqlite3_bind_int(track, 1, i);
        sqlite3_bind_text(track, 2, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(track, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(track, 4, artist.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(track, 5, i / 10);
        run(track);
        if (i % 5 != 0) {
            sqlite3_bind_int(analysis, 1, i);
            run(analysis);
        }
        for (int k = 0; k < 3; ++k) {
            sqlite3_bind_int(tag, 1, i);
            sqlite3_bind_text(tag, 2, tags[(i + k * 2) % 7], -1, SQLITE_STATIC);
            run(tag);
            sqlite3_bind_int(style, 1, i);
            sqlite3_bind_text(style, 2, styles[(i + k) % 5], -1, SQLITE_STATIC);
            sqlite3_bind_int(style, 3, k);
            run(style);
        }
        if (embed && i % 5 < 3) {
            sqlite3_bind_int(embedding, 1, i);
            run(embedding);
        }
    }
    for (auto* s : {track, analysis, tag, style, embedding}) sqlite3_finalize(s);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Wall time of one sqlite3 shell process running `script` on the catalogue.
double shell_seconds(const std::filesystem::path& db, const std::filesystem::path& script) {
    const std::string command = "sqlite3 '" + db.string() + "' < '" + script.string() + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "sqlite3 shell failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp/lumbra-bench";
    const int tracks = argc > 2 ? std::atoi(argv[2]) : 50000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
    const bool embed = argc > 4 && std::string(argv[4]) == "embed";
    std::filesystem::create_directories(folder);
    const auto db = folder / "library.db";

    auto start = Clock::now();
    generate(db, tracks, embed);
    std::printf("generated %d tracks in %.2f s\n", tracks,
                std::chrono::duration<double>(Clock::now() - start).count());

    auto library = lumbra_library::Library::open(db);
    if (!library) {
        std::fprintf(stderr, "%s\n", library.error().full().c_str());
        return 1;
    }
    std::vector<double> ours;
    std::size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        auto list = library->tracks();
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!list) {
            std::fprintf(stderr, "%s\n", list.error().full().c_str());
            return 1;
        }
        rows = list->size();
    }

    // The same SELECT with its parameters written in, its rows formatted by the shell and
    // thrown away; the time of an empty shell run is taken off.
    std::string select = lumbra_library::kTracksSql;
    auto replace = [&](const std::string& from, const std::string& to) {
        select.replace(select.find(from), from.size(), to);
    };
    replace("?1", "3");
    replace("?2", "'discogs-effnet-bsdynamic-1'");
    replace("?3", "1");
    const auto query_script = folder / "query.sql";
    const auto empty_script = folder / "empty.sql";
    std::ofstream(query_script) << ".output /dev/null\n" << select << ";\n";
    std::ofstream(empty_script) << ".output /dev/null\nSELECT 1;\n";
    std::vector<double> shell, empty;
    for (int i = 0; i < runs; ++i) {
        shell.push_back(shell_seconds(db, query_script));
        empty.push_back(shell_seconds(db, empty_script));
    }
    const double theirs = median(shell) - median(empty);

    std::printf("Library::tracks: %zu rows, median %.1f ms over %d runs\n", rows,
                median(ours) * 1e3, runs);
    std::printf("sqlite3 shell, same SELECT: median %.1f ms (process start-up %.1f ms taken off)\n",
                theirs * 1e3, median(empty) * 1e3);
    std::printf("ratio: %.2f\n", median(ours) / theirs);
    return 0;
}
