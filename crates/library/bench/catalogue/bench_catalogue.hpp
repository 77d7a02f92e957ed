#pragma once
// A synthetic catalogue for benchmarks, shaped like a real DJ library: tempi by genre, all 24
// keys, genres (some missing), ratings, tags, styles, titles and artists of very different
// lengths (some non-ASCII, some with quotes), comments and notes on some tracks, and crates with
// sections and timelines, crate folders and saved sets. The same seed gives the same catalogue.

#include <cstdint>
#include <filesystem>

namespace lumbra_library::bench {

struct CatalogueShape {
    int tracks = 50000;
    int crates = 0;  // each with `crate_tracks` members
    int crate_tracks = 50;
    int crate_folders = 0;   // crates are spread over them; some stay at the top level
    int saved_sets = 0;      // each with 10 to 25 clips
    double analysed = 0.85;  // share of tracks with a current analysis
    double embedded = 0.0;   // share with a current embedding (its full-size vector)
    std::uint64_t seed = 17;
};

// Replaces whatever is at `path` with a freshly made catalogue. Exits the process on failure:
// a benchmark without its catalogue has nothing to measure.
void generate_catalogue(const std::filesystem::path& path, const CatalogueShape& shape);

}  // namespace lumbra_library::bench
