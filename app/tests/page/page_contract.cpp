// Prints what the page's tests check the page against, from the real back end:
//   page_contract registry       every registered command with its argument keys, as JSON
//   page_contract library-state  the library_state answer over a small generated catalogue
//   page_contract refresh-status  the refresh_status answers and "status" events, clear and not
//   page_contract catalogue DB N  makes a generated catalogue of N tracks at DB (benchmarks)
// The catalogue is made in a temporary folder under LUMBRA_TEST_TMP (or /tmp) and removed after.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <string_view>

#include "bench_catalogue.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/refresh.hpp"

namespace {

using lumbra_app_lib::Json;

int print_registry() {
    const auto table = lumbra_app_lib::command_table();
    auto rows = table.rows();
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->name < b->name; });
    Json out = Json::object();
    for (const auto* row : rows) out[row->name] = row->keys;
    std::cout << out.dump() << "\n";
    return 0;
}

int print_library_state() {
    const char* base = std::getenv("LUMBRA_TEST_TMP");
    const auto dir = std::filesystem::path(base ? base : "/tmp") /
                     ("page-contract-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto db = dir / "library.db";
    // Small but varied: analysed and unanalysed tracks, missing genres, non-ASCII and quoted
    // titles, crates in folders with sections and timelines, saved sets.
    lumbra_library::bench::CatalogueShape shape;
    shape.tracks = 120;
    shape.crates = 4;
    shape.crate_tracks = 12;
    shape.crate_folders = 2;
    shape.saved_sets = 2;
    shape.analysed = 0.7;
    lumbra_library::bench::generate_catalogue(db, shape);

    int status = 1;
    {
        auto state = lumbra_app_lib::make_app_state(db);
        if (!state) {
            std::cerr << "open catalogue: " << state.error().full() << "\n";
        } else {
            lumbra_app_lib::Dispatcher dispatcher(lumbra_app_lib::AppHandle(*state, nullptr));
            std::promise<lumbra_app_lib::Answer> answered;
            auto future = answered.get_future();
            dispatcher.invoke("library_state", Json::object(),
                              [&](lumbra_app_lib::Answer a) { answered.set_value(std::move(a)); });
            auto answer = future.get();
            if (answer) {
                std::cout << lumbra_app_lib::json_text(*answer) << "\n";
                status = 0;
            } else {
                std::cerr << "library_state: " << answer.error().message() << "\n";
            }
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}

// Every folder problem, with and without the models: the answer and the event of each.
int print_refresh_status() {
    Json out = Json::array();
    const std::optional<lumbra_library::RootProblem> folders[] = {
        std::nullopt, lumbra_library::RootProblem::absent, lumbra_library::RootProblem::not_folder,
        lumbra_library::RootProblem::unreadable};
    for (const auto& folder : folders) {
        for (const bool models : {false, true}) {
            const lumbra_app_lib::RefreshStatus status{folder, models};
            out.push_back({{"answer", lumbra_app_lib::status_json(status)},
                           {"event", lumbra_app_lib::status_event(status)}});
        }
    }
    std::cout << out.dump() << "\n";
    return 0;
}

// The benchmark's shape: 200 crates of 50 tracks and 50 saved sets beside the tracks.
int make_catalogue(const char* db, const char* tracks) {
    lumbra_library::bench::CatalogueShape shape;
    shape.tracks = std::atoi(tracks);
    shape.crates = shape.tracks >= 10000 ? 200 : 2;
    shape.crate_folders = shape.tracks >= 10000 ? 10 : 1;
    shape.saved_sets = shape.tracks >= 10000 ? 50 : 1;
    shape.crate_tracks = std::min(50, std::max(1, shape.tracks / 2));
    lumbra_library::bench::generate_catalogue(db, shape);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "registry") return print_registry();
    if (what == "library-state") return print_library_state();
    if (what == "refresh-status") return print_refresh_status();
    if (what == "catalogue" && argc == 4) return make_catalogue(argv[2], argv[3]);
    std::cerr
        << "usage: page_contract registry | library-state | refresh-status | catalogue DB TRACKS\n";
    return 2;
}
