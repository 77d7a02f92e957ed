// similar_tracks on a synthetic catalogue: latency of the first (reading) call, of the calls
// that the cache serves, and of calls right after each kind of write, on this connection and on
// another one; peak memory.
//
// Usage: similar_tracks_bench [tracks=50000] [queries=200] [folder=/tmp]

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lumbra_library/library.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Tracks with random 1280-value embeddings, written in one transaction.
void fill(const std::filesystem::path& path, int tracks) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* track = nullptr;
    sqlite3_stmt* embedding = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, "
                             "artist, added_at) VALUES (?1, ?2, 1, 0, 'f', ?3, ?4, ?1)",
                             -1, &track, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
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
        check(sqlite3_step(track), db, "track");
        sqlite3_reset(track);
        for (auto& x : v) x = dist(rng);
        sqlite3_bind_int64(embedding, 1, i);
        sqlite3_bind_blob(embedding, 2, v.data(), 1280 * 4, SQLITE_TRANSIENT);
        check(sqlite3_step(embedding), db, "embedding");
        sqlite3_reset(embedding);
    }
    sqlite3_finalize(track);
    sqlite3_finalize(embedding);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

struct Stats {
    double median_ms, p95_ms, max_ms;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95), ms.back()};
}

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::filesystem::path folder = std::filesystem::path(argc > 3 ? argv[3] : "/tmp") /
                                         ("similar-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto path = folder / "library.db";
    auto library = lumbra_library::Library::open(path);
    if (!library) {
        std::fprintf(stderr, "open: %s\n", library.error().full().c_str());
        return 1;
    }
    fill(path, tracks);
    std::printf("catalogue: %d embedded tracks, peak RSS before searching %.0f MiB\n", tracks,
                peak_mib());

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, tracks);
    const auto timed = [&](std::int64_t q) {
        const auto start = Clock::now();
        auto found = library->similar_tracks(q, 60);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!found || found->size() != 60) {
            std::fprintf(stderr, "similar_tracks failed\n");
            std::exit(1);
        }
        return ms;
    };

    const double first = timed(pick(rng));
    const double first_peak = peak_mib();
    std::vector<double> warm;
    for (int i = 0; i < queries; ++i) warm.push_back(timed(pick(rng)));
    const Stats w = stats(warm);
    std::printf("first call (reads and centres every vector): %.1f ms, peak RSS then %.0f MiB\n",
                first, first_peak);
    std::printf("cached, %d calls: median %.2f ms, p95 %.2f ms, max %.2f ms\n", queries,
                w.median_ms, w.p95_ms, w.max_ms);

    // Calls right after a write, one write before each call.
    const int after_writes = std::max(20, queries / 10);
    std::set<std::int64_t> gone;  // tracks marked missing: they find nothing
    const auto after = [&](const char* what, auto&& write) {
        std::vector<double> ms;
        for (int i = 0; i < after_writes; ++i) {
            write(i);
            std::int64_t q = pick(rng);
            while (gone.count(q)) q = pick(rng);
            ms.push_back(timed(q));
        }
        const Stats s = stats(ms);
        std::printf("after %s, %d calls: median %.1f ms, p95 %.1f ms, max %.1f ms\n", what,
                    after_writes, s.median_ms, s.p95_ms, s.max_ms);
    };
    auto other = lumbra_library::Library::open(path);
    if (!other) {
        std::fprintf(stderr, "open: %s\n", other.error().full().c_str());
        return 1;
    }
    sqlite3* raw = nullptr;
    check(sqlite3_open(path.c_str(), &raw), raw, "open");
    sqlite3_busy_timeout(raw, 5000);
    const auto exec = [&](const std::string& sql) {
        check(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), raw, sql.c_str());
    };
    std::normal_distribution<float> dist(0.0f, 1.0f);
    const auto embedding = [&] {
        lumbra_engine::Embedding e;
        e.vector.resize(1280);
        for (auto& x : e.vector) x = dist(rng);
        e.styles.assign(400, 0.01f);
        e.bright = 0.5f;
        e.arousal = 5.0f;
        return e;
    };
    const auto store = [&](lumbra_library::Library& on, std::int64_t id) {
        if (auto r = on.store_embedding(id, embedding()); !r) {
            std::fprintf(stderr, "store: %s\n", r.error().full().c_str());
            std::exit(1);
        }
    };

    after("a setting written on this connection", [&](int i) {
        if (!library->set_root("/music/" + std::to_string(i))) std::exit(1);
    });
    after("a rating written on this connection", [&](int i) {
        if (!library->set_rating(pick(rng), static_cast<std::uint8_t>(i % 5 + 1))) std::exit(1);
    });
    after("a setting written on another connection", [&](int i) {
        if (!other->set_root("/music/other/" + std::to_string(i))) std::exit(1);
    });
    after("an embedding replaced on this connection", [&](int) { store(*library, pick(rng)); });
    after("an embedding replaced on another connection", [&](int) { store(*other, pick(rng)); });
    std::int64_t next_id = tracks;
    after("a new track's embedding stored on another connection", [&](int) {
        ++next_id;
        exec(
            "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, added_at) "
            "VALUES (" +
            std::to_string(next_id) + ", '/music/new/" + std::to_string(next_id) +
            ".mp3', 1, 0, 'f', 'New', 'New " + std::to_string(next_id) + "', 0)");
        store(*other, next_id);
    });
    after("a track marked missing on another connection", [&](int) {
        const std::int64_t id = pick(rng);
        gone.insert(id);
        exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(id));
    });
    sqlite3_close(raw);
    std::printf("peak RSS: %.0f MiB\n", peak_mib());
    if (!std::getenv("KEEP")) std::filesystem::remove_all(folder);
    return 0;
}
