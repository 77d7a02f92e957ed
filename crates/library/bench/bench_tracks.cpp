// Measures Library::tracks on a synthetic catalogue beside the same SELECT run by the sqlite3
// shell. Usage: lumbra_library_bench [folder] [tracks] [runs]
//
// The catalogue (bench_catalogue.hpp): N tracks, 80% analysed, with varied values; with "embed"
// as a fourth argument 60% of them also get an embedding row.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bench_catalogue.hpp"
#include "lumbra_library/library.hpp"
#include "track_query.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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
    lumbra_library::bench::CatalogueShape shape;
    shape.tracks = tracks;
    shape.analysed = 0.8;
    shape.embedded = embed ? 0.6 : 0.0;
    lumbra_library::bench::generate_catalogue(db, shape);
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

    // The same SELECTs with their parameters written in, their rows formatted by the shell and
    // thrown away; the time of an empty shell run is taken off.
    auto written = [](std::string select,
                      std::initializer_list<std::pair<std::string, std::string>> params) {
        for (const auto& [from, to] : params) select.replace(select.find(from), from.size(), to);
        return select + ";\n";
    };
    const std::string select = written(lumbra_library::kTracksSql, {{"?1", "3"}}) +
                               lumbra_library::kTrackTagsSql + ";\n" +
                               lumbra_library::kTrackStylesSql + ";\n" +
                               written(lumbra_library::kTrackTimbreSql,
                                       {{"?1", "'discogs-effnet-bsdynamic-1'"}, {"?2", "1"}});
    const auto query_script = folder / "query.sql";
    const auto empty_script = folder / "empty.sql";
    std::ofstream(query_script) << ".output /dev/null\n" << select;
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
