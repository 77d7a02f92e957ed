#pragma once
// The catalogue the similarity benchmarks search: `tracks` plain track rows (ids 1..tracks,
// paths "/music/{id}.mp3"), each with a current 1280-value embedding drawn from N(0, 1) with
// seed 42, written in one transaction into the catalogue at `path`, which must exist already.
// Exits the process on failure.

#include <filesystem>

namespace lumbra_library::bench {

void fill_embedded_tracks(const std::filesystem::path& path, int tracks);

}  // namespace lumbra_library::bench
