// Measures the `library_state` command in process: its body with the JSON answer (through the
// dispatcher, as the page calls it) beside the catalogue reads alone, and the answer's size.
// Usage: library_state_bench [folder] [tracks] [runs]
//
// The catalogue: bench_catalogue.hpp with 200 crates of 50 tracks in 20 folders and 50 saved
// sets; 85% of the tracks analysed, 60% with an embedding.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "bench_catalogue.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/records.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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
    lumbra_library::bench::generate_catalogue(db, shape);
    std::printf("generated %d tracks, 200 crates, 50 saved sets in %.2f s\n", tracks,
                seconds_since(start));

    auto state = lumbra_app_lib::make_app_state(db);
    if (!state) die(state.error());
    {
        auto library = (*state)->library.lock();
        if (!library || !(*library)->set_root("/home/dj/Music/vux-crates")) return 1;
    }
    lumbra_app_lib::Dispatcher dispatcher(lumbra_app_lib::AppHandle(*state, nullptr));

    std::vector<double> reads, body, build, dump, text_time;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        auto parts = read_all(**state);
        reads.push_back(seconds_since(start));

        start = Clock::now();
        auto json = lumbra_app_lib::to_json(parts);
        build.push_back(seconds_since(start));

        std::promise<lumbra_app_lib::Answer> answered;
        start = Clock::now();
        dispatcher.invoke(
            "library_state", lumbra_app_lib::Json::object(),
            [&](lumbra_app_lib::Answer answer) { answered.set_value(std::move(answer)); });
        auto answer = answered.get_future().get();
        body.push_back(seconds_since(start));
        if (!answer) die(answer.error());

        start = Clock::now();
        const std::string text = answer->dump();
        dump.push_back(seconds_since(start));

        start = Clock::now();
        const std::string reply = lumbra_app_lib::reply_text(answer);
        text_time.push_back(seconds_since(start));
        bytes = reply.size();
        if (i == 0 && lumbra_app_lib::Json::parse(reply)["value"] != *answer) {
            std::fprintf(stderr, "the reply text does not read back as the answer\n");
            return 1;
        }
    }
    const double r = median(reads), b = median(body), j = median(build), d = median(dump),
                 t = median(text_time);
    std::printf("median over %d runs at %d tracks:\n", runs, tracks);
    std::printf("  reads alone (five catalogue reads under the lock): %8.1f ms\n", r * 1e3);
    std::printf("  records to JSON value alone:                       %8.1f ms\n", j * 1e3);
    std::printf("  library_state body with its JSON (dispatched):     %8.1f ms  (%.2f x reads)\n",
                b * 1e3, b / r);
    std::printf("  answer to text by Json::dump, for comparison:      %8.1f ms\n", d * 1e3);
    std::printf("  the reply as text (reply_text):                    %8.1f ms\n", t * 1e3);
    std::printf("  body + reply text:                                 %8.1f ms  (%.2f x reads)\n",
                (b + t) * 1e3, (b + t) / r);
    std::printf("  reply size: %zu bytes (%.1f MiB)\n", bytes, bytes / 1048576.0);
    return 0;
}
