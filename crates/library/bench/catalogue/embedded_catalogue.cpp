#include "embedded_catalogue.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace lumbra_library::bench {
namespace {

void check_rc(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

}  // namespace

void fill_embedded_tracks(const std::filesystem::path& path, int tracks) {
    sqlite3* db = nullptr;
    check_rc(sqlite3_open(path.c_str(), &db), db, "open");
    check_rc(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* track = nullptr;
    sqlite3_stmt* embedding = nullptr;
    check_rc(sqlite3_prepare_v2(db,
                                "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, "
                                "artist, added_at) VALUES (?1, ?2, 1, 0, 'f', ?3, ?4, ?1)",
                                -1, &track, nullptr),
             db, "prepare");
    check_rc(sqlite3_prepare_v2(db,
                                "INSERT INTO track_embeddings VALUES (?1, "
                                "'discogs-effnet-bsdynamic-1', 1, ?2, zeroblob(1600), 0.5, 5, 1)",
                                -1, &embedding, nullptr),
             db, "prepare");
    std::mt19937 rng(42);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(1280);
    for (int i = 1; i <= tracks; ++i) {
        const std::string name = "/music/" + std::to_string(i) + ".mp3";
        const std::string title = "Title " + std::to_string(i);
        const std::string artist = "Artist " + std::to_string(i % 5000);
        sqlite3_bind_int64(track, 1, i);
        sqlite3_bind_text(track, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(track, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(track, 4, artist.c_str(), -1, SQLITE_TRANSIENT);
        check_rc(sqlite3_step(track), db, "track");
        sqlite3_reset(track);
        for (auto& x : v) x = dist(rng);
        sqlite3_bind_int64(embedding, 1, i);
        sqlite3_bind_blob(embedding, 2, v.data(), 1280 * 4, SQLITE_TRANSIENT);
        check_rc(sqlite3_step(embedding), db, "embedding");
        sqlite3_reset(embedding);
    }
    sqlite3_finalize(track);
    sqlite3_finalize(embedding);
    check_rc(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

}  // namespace lumbra_library::bench
