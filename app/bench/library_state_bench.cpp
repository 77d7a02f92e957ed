// Measures the `library_state` command in process, beside the sqlite3 shell's plain scan of the
// tracks table on the same file: the catalogue reads, Library::tracks alone, the records to text,
// the body after another connection moved a track in the list (a full read, through the
// dispatcher as the page calls it) with its reply text; then the calls after changes that only
// some tracks are read again after: another connection's analysis of a few tracks, a setting and
// an edit of one track through the shell's connection; the same call again with nothing changed,
// and the answer's size. The body's page faults are counted too: memory faulted in afresh on
// every answer costs tens of milliseconds. Last, in a process of its own that opens the same
// catalogue (so that the memory the generation touched is not counted), resident memory after
// the first answer and after twenty answers of each kind.
// Usage: library_state_bench [folder] [tracks] [runs] ("memory" after them: the memory part alone;
// "cold": on the catalogue already there, the full read after a move alone, for a profiler)
//
// The catalogue: bench_catalogue.hpp with 200 crates of 50 tracks in 20 folders and 50 saved
// sets; 85% of the tracks analysed, 60% with an embedding.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>

#include "bench_catalogue.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/records.hpp"
#include "lumbra_common/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Minor page faults of the process so far: a body that faults its memory in afresh on every
// answer pays for it in time.
double page_faults() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// Resident memory of the process, in MiB.
double resident_mib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib / 1024;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void die(const lumbra_common::Error& error) {
    std::fprintf(stderr, "%s\n", error.full().c_str());
    std::exit(1);
}

// The body's five reads, under one lock, as `library_state` does them.
lumbra_app_lib::LibraryState read_all(lumbra_app_lib::AppState& state) {
    auto library = state.library.lock();
    if (!library) die(library.error());
    auto& catalogue = **library;
    lumbra_app_lib::LibraryState out;
    auto root = catalogue.root();
    auto tracks = catalogue.tracks();
    auto crates = catalogue.crates();
    auto folders = catalogue.folders();
    auto sets = catalogue.saved_sets();
    if (!root || !tracks || !crates || !folders || !sets) die(lumbra_common::Error("read failed"));
    if (*root) out.root = lumbra_common::path_text(**root);
    out.tracks = std::move(*tracks);
    out.crates = std::move(*crates);
    out.folders = std::move(*folders);
    out.saved_sets = std::move(*sets);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp/lumbra-app-bench";
    const int tracks = argc > 2 ? std::atoi(argv[2]) : 50000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
    const bool memory_only = argc > 4 && std::string(argv[4]) == "memory";
    const bool cold_only = argc > 4 && std::string(argv[4]) == "cold";
    lumbra_app_lib::keep_large_blocks();  // as the program does
    std::filesystem::create_directories(folder);
    const auto db = folder / "library.db";

    lumbra_library::bench::CatalogueShape shape;
    shape.tracks = tracks;
    shape.crates = 200;
    shape.crate_tracks = 50;
    shape.crate_folders = 20;
    shape.saved_sets = 50;
    shape.analysed = 0.85;
    shape.embedded = 0.6;
    auto start = Clock::now();
    if (!memory_only && !cold_only) {
        lumbra_library::bench::generate_catalogue(db, shape);
        std::printf("generated %d tracks, 200 crates, 50 saved sets in %.2f s\n", tracks,
                    seconds_since(start));
    }

    auto state = lumbra_app_lib::make_app_state(db);
    if (!state) die(state.error());
    {
        auto library = (*state)->library.lock();
        if (!library || !(*library)->set_root("/home/dj/Music/vux-crates")) return 1;
    }
    lumbra_app_lib::Dispatcher dispatcher(lumbra_app_lib::AppHandle(*state, nullptr));
    auto dispatch = [&] {
        std::promise<lumbra_app_lib::Answer> answered;
        dispatcher.invoke(
            "library_state", lumbra_app_lib::Json::object(),
            [&](lumbra_app_lib::Answer answer) { answered.set_value(std::move(answer)); });
        auto answer = answered.get_future().get();
        if (!answer) die(answer.error());
        return std::move(*answer);
    };
    // Another program's connection to the same file, as an analysis run or a second program has.
    sqlite3* other = nullptr;
    if (sqlite3_open(db.c_str(), &other) != SQLITE_OK) die(lumbra_common::Error("open"));
    sqlite3_busy_timeout(other, 5000);
    auto other_writes = [&](const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            die(lumbra_common::Error(std::string("another connection: ") +
                                     (message ? message : "")));
        }
    };
    // A track moved in the list's order by another connection: the whole list is read again,
    // after the write emptied the connection's page cache.
    auto move_one = [&](int i) {
        const auto id = std::to_string(1 + (i * 104729) % tracks);
        other_writes("UPDATE tracks SET added_at = added_at " + std::string(i % 2 ? "-" : "+") +
                     " 1 WHERE id = " + id);
    };
    // Eight tracks' analyses stored by another connection, as an analysis run stores them
    // between two of the page's reloads.
    auto analyse_some = [&](int i) {
        std::string ids;
        for (int k = 0; k < 8; ++k) {
            if (k) ids += ",";
            ids += std::to_string(1 + ((i * 8 + k) * 6151) % tracks);
        }
        other_writes("UPDATE analysis SET bpm = bpm + 0.5 WHERE track_id IN (" + ids + ")");
    };
    // A setting written through the shell's connection: no track changed.
    auto touch = [&] {
        auto library = (*state)->library.lock();
        if (!library || !(*library)->set_root("/home/dj/Music/vux-crates"))
            die(lumbra_common::Error("touch"));
    };
    // The answer must be the text of the records read afresh.
    auto check_fresh = [&](const std::string& text, const char* what) {
        auto fresh = read_all(**state);
        std::string expected;
        lumbra_app_lib::append_json(expected, fresh);
        if (text != "{\"ok\":true,\"value\":" + expected + "}") {
            std::fprintf(stderr, "the answer after %s differs from a fresh one\n", what);
            std::exit(1);
        }
    };

    // An edit of one track through the shell's connection, as the page makes one: only that
    // track is read again.
    auto edit = [&](int i) {
        auto library = (*state)->library.lock();
        const auto id = static_cast<std::int64_t>(1 + (i * 7919) % tracks);
        if (!library || !(*library)->set_rating(id, static_cast<std::uint8_t>(1 + i % 5)))
            die(lumbra_common::Error("edit"));
    };

    // Resident memory over twenty reloads of each kind, each answer's text dropped as the
    // page's bridge drops it once sent.
    if (memory_only) {
        (void)lumbra_app_lib::reply_text(dispatch());
        const double first = resident_mib();
        double after_one = 0, after_ten = 0;
        for (int i = 0; i < 20; ++i) {
            analyse_some(1000 + i);
            (void)lumbra_app_lib::reply_text(dispatch());
            if (i == 0) after_one = resident_mib();
            if (i == 9) after_ten = resident_mib();
        }
        const double after_patched = resident_mib();
        std::printf("resident memory after 1, 10 patched reloads: %.1f, %.1f MiB\n", after_one,
                    after_ten);
        for (int i = 0; i < 20; ++i) {
            move_one(1000 + i);
            (void)lumbra_app_lib::reply_text(dispatch());
        }
        const double after_full = resident_mib();
        std::printf(
            "resident memory: %.1f MiB after the first answer; after 20 patched reloads "
            "%.1f MiB (%+.1f %%); after 20 more full reads %.1f MiB (%+.1f %%)\n",
            first, after_patched, (after_patched / first - 1) * 100, after_full,
            (after_full / first - 1) * 100);
        sqlite3_close(other);
        return 0;
    }

    if (cold_only) {
        (void)lumbra_app_lib::reply_text(dispatch());
        std::vector<double> cold;
        for (int i = 0; i < runs; ++i) {
            move_one(i);
            start = Clock::now();
            (void)lumbra_app_lib::reply_text(dispatch());
            cold.push_back(seconds_since(start));
        }
        std::printf("body + reply text after a move, median over %d runs: %.1f ms\n", runs,
                    median(cold) * 1e3);
        sqlite3_close(other);
        return 0;
    }

    std::vector<double> reads, tracks_alone, text_time, value_time, free_time, body, body_faults,
        reply, again, analysed, set, edited, shell;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        {
            auto library = (*state)->library.lock();
            if (!library) die(library.error());
            start = Clock::now();
            auto list = (*library)->tracks();
            tracks_alone.push_back(seconds_since(start));
            if (!list) die(list.error());
        }

        start = Clock::now();
        auto parts = read_all(**state);
        reads.push_back(seconds_since(start));

        start = Clock::now();
        std::string direct;
        lumbra_app_lib::append_json(direct, parts);
        text_time.push_back(seconds_since(start));

        start = Clock::now();
        const std::string through_value = lumbra_app_lib::json_text(lumbra_app_lib::to_json(parts));
        value_time.push_back(seconds_since(start));
        if (i == 0 && through_value != direct) {
            std::fprintf(stderr,
                         "the answer written from the records differs from its Json value's\n");
            return 1;
        }

        start = Clock::now();
        { const auto gone = std::move(parts); }
        free_time.push_back(seconds_since(start));

        move_one(i);
        const double faults = page_faults();
        start = Clock::now();
        auto answer = dispatch();
        body.push_back(seconds_since(start));
        body_faults.push_back(page_faults() - faults);

        start = Clock::now();
        const std::string text = lumbra_app_lib::reply_text(answer);
        reply.push_back(seconds_since(start));
        bytes = text.size();

        start = Clock::now();
        auto second = dispatch();
        const std::string second_text = lumbra_app_lib::reply_text(second);
        again.push_back(seconds_since(start));
        if (i == 0 && (second_text != text || text != "{\"ok\":true,\"value\":" + direct + "}")) {
            std::fprintf(stderr, "the kept answer differs from a fresh one\n");
            return 1;
        }

        if (i == 0) check_fresh(text, "a track moved");

        analyse_some(i);
        start = Clock::now();
        const std::string analysed_text = lumbra_app_lib::reply_text(dispatch());
        analysed.push_back(seconds_since(start));
        if (i == 0) check_fresh(analysed_text, "another connection's analyses");

        touch();
        start = Clock::now();
        const std::string set_text = lumbra_app_lib::reply_text(dispatch());
        set.push_back(seconds_since(start));
        if (i == 0) check_fresh(set_text, "a setting");

        edit(i);
        start = Clock::now();
        const std::string edited_text = lumbra_app_lib::reply_text(dispatch());
        edited.push_back(seconds_since(start));
        if (i == 0) check_fresh(edited_text, "an edit");

        const std::string command =
            "sqlite3 '" + db.string() + "' 'SELECT * FROM tracks' > /dev/null";
        start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "the sqlite3 shell failed: %s\n", command.c_str());
            return 1;
        }
        shell.push_back(seconds_since(start));
    }
    const double sh = median(shell), r = median(reads), ta = median(tracks_alone),
                 t = median(text_time), v = median(value_time), b = median(body), p = median(reply),
                 a = median(again), f = median(free_time);
    std::printf("median over %d runs at %d tracks:\n", runs, tracks);
    std::printf("  reference: sqlite3 shell, SELECT * FROM tracks:     %8.1f ms\n", sh * 1e3);
    std::printf("  Library::tracks alone:                              %8.1f ms  (%.2f x shell)\n",
                ta * 1e3, ta / sh);
    std::printf("  reads (the five catalogue reads under the lock):    %8.1f ms  (%.2f x shell)\n",
                r * 1e3, r / sh);
    std::printf("  records to text, written straight:                  %8.1f ms\n", t * 1e3);
    std::printf("  records to text through a Json value, for compare:  %8.1f ms\n", v * 1e3);
    std::printf("  freeing the records:                                %8.1f ms\n", f * 1e3);
    std::printf("full read, after another connection moved a track in the list (cold):\n");
    std::printf("  body (dispatched: reads + text):                    %8.1f ms  (%.2f x shell)\n",
                b * 1e3, b / sh);
    std::printf("  page faults in the body:                            %8.0f\n",
                median(body_faults));
    std::printf("  the reply as text (reply_text):                     %8.1f ms\n", p * 1e3);
    std::printf("  body + reply text:                                  %8.1f ms  (%.2f x shell)\n",
                (b + p) * 1e3, (b + p) / sh);
    std::printf("patched (only the changed tracks read again), body + reply text:\n");
    const double an = median(analysed), st = median(set), e = median(edited);
    std::printf("  after another connection's analysis of 8 tracks:   %8.1f ms  (%.2f x shell)\n",
                an * 1e3, an / sh);
    std::printf("  after a setting through the shell's connection:     %8.1f ms  (%.2f x shell)\n",
                st * 1e3, st / sh);
    std::printf("  after one track's edit:                             %8.1f ms  (%.2f x shell)\n",
                e * 1e3, e / sh);
    std::printf("  again with nothing changed:                         %8.1f ms\n", a * 1e3);
    std::printf("  reply size: %zu bytes (%.1f MiB)\n", bytes, bytes / 1048576.0);

    sqlite3_close(other);
    const std::string memory = std::string(argv[0]) + " '" + folder.string() + "' " +
                               std::to_string(tracks) + " " + std::to_string(runs) + " memory";
    std::fflush(stdout);
    return std::system(memory.c_str()) == 0 ? 0 : 1;
}
