// similar_tracks on a synthetic catalogue: latency of the first (reading) call, of the calls
// that the cache serves, and of calls right after each kind of write, on this connection and on
// another one; peak memory.
//
// Usage: similar_tracks_bench [tracks=50000] [queries=200] [folder=/tmp]

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "embedded_catalogue.hpp"
#include "lumbra_library/library.hpp"

namespace {

using lumbra_library::bench::Clock;
using lumbra_library::bench::peak_mib;
using lumbra_library::bench::percentiles;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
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
    lumbra_library::bench::fill_embedded_tracks(path, tracks);
    std::printf("catalogue: %d embedded tracks, peak RSS before searching %.0f MiB\n", tracks,
                peak_mib());

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, tracks);
    const auto timed = [&](std::int64_t q) {
        const auto start = Clock::now();
        auto found = library->similar_tracks(q, 60);
        const double ms = lumbra_library::bench::ms_since(start);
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
    const auto w = percentiles(warm);
    std::printf("first call (reads and centres every vector): %.1f ms, peak RSS then %.0f MiB\n",
                first, first_peak);
    std::printf("cached, %d calls: median %.2f ms, p95 %.2f ms, max %.2f ms\n", queries, w.p50,
                w.p95, w.max);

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
        const auto s = percentiles(ms);
        std::printf("after %s, %d calls: median %.1f ms, p95 %.1f ms, max %.1f ms\n", what,
                    after_writes, s.p50, s.p95, s.max);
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
