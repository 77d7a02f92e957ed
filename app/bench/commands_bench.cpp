// The catalogue and waveform commands in process, through the dispatcher as the page calls them:
// set_rating and similar_tracks(id, 60) on tracks with random embeddings, beside the catalogue
// call alone; track_waveform of a generated 10-minute track, cold (decoded) and warm (cached).
// Usage: commands_bench [tracks=50000] [queries=200] [folder=/tmp]
//
// The catalogue is the one the catalogue's own similar_tracks benchmark searches
// (embedded_catalogue.hpp).

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "embedded_catalogue.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"

namespace {

using lumbra_app_lib::Json;
using lumbra_library::bench::Clock;
using lumbra_library::bench::ms_since;
using lumbra_library::bench::percentiles;

// Ends the program on any result code but the three SQLite uses for success: OK for a finished
// call, ROW and DONE for a step. The database handle is needed just for its error text.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Writes one catalogue row over a connection of its own, opened and closed here, so the catalogue
// under test sees a change that came from outside it. The id is given by the caller and must be
// free. The size 1 and mtime 0 are fixed values, not read from the file.
void add_track(const std::filesystem::path& db_path, std::int64_t id,
               const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open(db_path.c_str(), &db), db, "open");
    const std::string sql =
        "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, added_at) VALUES "
        "(" +
        std::to_string(id) + ", '" + file.string() + "', 1, 0, 'f', 'Long " + std::to_string(id) +
        "', 'Bench', 1)";
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "track");
    sqlite3_close(db);
}

// 16-bit mono at 44.1 kHz: a tone with a beat-like loudness pattern.
void write_long_wav(const std::filesystem::path& path, double seconds) {
    const std::uint32_t rate = 44100;
    // Ten minutes give 600 * 44100 = 26,460,000 frames, or 52,920,000 bytes of samples, well
    // within the 32-bit sizes of a WAV header.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string out = "RIFF";
    // Appends the lowest `bytes` bytes of v, least significant first, as RIFF wants them whatever
    // the machine's own order. The rate 44100 is 0xAC44, so four bytes come out as 44 AC 00 00.
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, and the samples follow.
    put(36 + frames * 2, 4);
    out += "WAVEfmt ";
    // In order: chunk length 16, PCM, one channel, rate, bytes per second, bytes per frame, bits
    // per sample. The last three must agree with the 16-bit mono samples written below.
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    out += "data";
    put(frames * 2, 4);
    out.reserve(out.size() + frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The level jumps to 0.9 every half second and decays to about 0.21 before the next beat
        // (0.2 + 0.7 * e^-4). It stays at or under 0.9, so a sample peaks near 29490 and cannot
        // overflow 16 bits.
        const double level = 0.2 + 0.7 * std::exp(-8.0 * std::fmod(t, 0.5));
        // The step through int16_t keeps the sign; as uint16_t the same bits reach put without
        // sign extension, so -1 is stored as FF FF.
        put(static_cast<std::uint16_t>(
                static_cast<std::int16_t>(level * std::sin(2 * M_PI * 110 * t) * 32767.0)),
            2);
    }
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
}

// One call through the dispatcher, timed from invoke to the answer; the reply text is built too,
// as the bridge would, and timed on its own.
struct Timed {
    double call_ms;
    double reply_ms;
    bool ok;
};
// Turns the dispatcher's callback into a blocking call. The callback holds `answered` by
// reference, which is sound because future.get() does not return until the callback has set the
// value.
Timed timed_call(lumbra_app_lib::Dispatcher& dispatcher, const char* name, Json args) {
    std::promise<lumbra_app_lib::Answer> answered;
    auto future = answered.get_future();
    const auto start = Clock::now();
    dispatcher.invoke(name, std::move(args), [&](lumbra_app_lib::Answer answer) {
        answered.set_value(std::move(answer));
    });
    auto answer = future.get();
    const double call_ms = ms_since(start);
    const auto reply_start = Clock::now();
    const auto text = lumbra_app_lib::reply_text(answer);
    const double reply_ms = ms_since(reply_start);
    if (!answer) std::fprintf(stderr, "%s failed: %s\n", name, answer.error().message().c_str());
    // A reply of two characters or fewer, such as an empty object, counts as a failure even when
    // the command itself reported none.
    return {call_ms, reply_ms, answer.has_value() && text.size() > 2};
}

}  // namespace

int main(int argc, char** argv) {
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 200;
    // The process id in the name keeps two runs at the same time apart; a folder left by an
    // earlier process with the same id is emptied first.
    const auto folder = std::filesystem::path(argc > 3 ? argv[3] : "/tmp") /
                        ("commands-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto db = folder / "library.db";
    auto made = lumbra_app_lib::make_app_state(db);
    if (!made) {
        std::fprintf(stderr, "open: %s\n", made.error().full().c_str());
        return 1;
    }
    auto state = *made;
    lumbra_library::bench::fill_embedded_tracks(db, tracks);
    // No event sink is given: the bench looks at answers alone.
    lumbra_app_lib::Dispatcher dispatcher(lumbra_app_lib::AppHandle(state, nullptr));
    std::printf("catalogue: %d tracks with random embeddings; %d queries each\n", tracks, queries);

    // The fixed seed makes each run draw the same ids in the same order, so two runs with the same
    // arguments ask the same questions.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, tracks);

    // The catalogue call alone, under the lock, as the body makes it.
    const auto direct = [&](std::int64_t id) {
        // The lock is taken before the clock starts, so waiting for it is not counted.
        auto library = state->library.lock();
        const auto start = Clock::now();
        auto found = (*library)->similar_tracks(id, 60);
        const double ms = ms_since(start);
        // Anything but a full list of 60 ends the bench, since a shorter answer would be timed as
        // if it were the same work. The catalogue therefore has to be large enough to supply 60
        // neighbours.
        if (!found || found->size() != 60) std::exit(1);
        return ms;
    };
    // Printed by itself and kept out of `alone`, whose percentiles would otherwise include the one
    // call that loads the vectors.
    std::printf("first catalogue call (reads and centres every vector): %.1f ms\n",
                direct(pick(rng)));
    std::vector<double> alone;
    for (int i = 0; i < queries; ++i) alone.push_back(direct(pick(rng)));
    std::vector<double> through, reply;
    for (int i = 0; i < queries; ++i) {
        const auto t =
            timed_call(dispatcher, "similar_tracks", Json{{"id", pick(rng)}, {"limit", 60}});
        if (!t.ok) return 1;
        through.push_back(t.call_ms);
        reply.push_back(t.reply_ms);
    }
    const auto a = percentiles(alone), d = percentiles(through), r = percentiles(reply);
    std::printf("similar_tracks(id, 60) catalogue call:  p50 %.2f ms  p95 %.2f ms\n", a.p50, a.p95);
    std::printf(
        "similar_tracks(id, 60) via dispatcher:  p50 %.2f ms  p95 %.2f ms (+ reply text "
        "p50 %.3f ms)\n",
        d.p50, d.p95, r.p50);

    std::uniform_int_distribution<int> rating(1, 5);
    std::vector<double> ratings;
    for (int i = 0; i < queries; ++i) {
        const auto t =
            timed_call(dispatcher, "set_rating", Json{{"id", pick(rng)}, {"rating", rating(rng)}});
        if (!t.ok) return 1;
        ratings.push_back(t.call_ms);
    }
    const auto s = percentiles(ratings);
    std::printf("set_rating via dispatcher:              p50 %.2f ms  p95 %.2f ms\n", s.p50, s.p95);
    // The ratings above have changed the catalogue since the last search, so this single call
    // shows the cost of the first search after a write.
    const auto after_change =
        timed_call(dispatcher, "similar_tracks", Json{{"id", pick(rng)}, {"limit", 60}});
    std::printf("similar_tracks right after a change (reads again): %.1f ms\n",
                after_change.call_ms);

    // track_waveform: each cold run on a track of its own (nothing stored, nothing cached).
    const auto wav = folder / "ten-minutes.wav";
    write_long_wav(wav, 600.0);
    std::vector<double> cold, warm, warm_reply;
    const int cold_runs = 3;
    for (int i = 0; i < cold_runs; ++i) {
        // Ids carry on after the generated ones: with 50000 tracks the cold runs use 50001, 50002
        // and 50003.
        const std::int64_t id = tracks + 1 + i;
        const auto link = folder / ("ten-minutes-" + std::to_string(i) + ".wav");
        std::filesystem::create_symlink(wav, link);  // a path of its own: paths are unique
        add_track(db, id, link);
        const auto t = timed_call(dispatcher, "track_waveform", Json{{"id", id}});
        if (!t.ok) return 1;
        cold.push_back(t.call_ms);
    }
    // Asks again for the first cold track, whose waveform the loop above has already had computed.
    for (int i = 0; i < 50; ++i) {
        const auto t = timed_call(dispatcher, "track_waveform", Json{{"id", tracks + 1}});
        if (!t.ok) return 1;
        warm.push_back(t.call_ms);
        warm_reply.push_back(t.reply_ms);
    }
    const auto c = percentiles(cold), w = percentiles(warm), wr = percentiles(warm_reply);
    std::printf(
        "track_waveform, 10-minute 44.1 kHz WAV, cold (decode + store), %d runs: p50 %.1f ms\n",
        cold_runs, c.p50);
    std::printf(
        "track_waveform warm (cached), 50 runs:  p50 %.2f ms  p95 %.2f ms; reply text p50 "
        "%.2f ms\n",
        w.p50, w.p95, wr.p50);
    // Setting KEEP to any value, even an empty one, leaves the catalogue and the WAV in place for
    // a look afterwards.
    if (!std::getenv("KEEP")) std::filesystem::remove_all(folder);
    return 0;
}
