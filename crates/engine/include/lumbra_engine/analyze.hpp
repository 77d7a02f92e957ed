#pragma once
// The front door of the engine: one audio file to its analysis record. A plain function without
// state of its own; any number of files may be analysed at once on different threads.

#include <filesystem>

#include "lumbra_engine/analysis.hpp"
#include "lumbra_engine/error.hpp"

namespace lumbra_engine {

// Reads the tags, decodes the whole file once and measures it: tempo and key on at most 600 s
// (the middle 600 s of files over 1200 s), the fitted grid and first downbeat, loudness, the
// overview and the spectral values over the whole file.
// Errors: the decoder's, unchanged; "analysis failed: " and the analysis package's error, e.g.
// for a file that is silent throughout. Unreadable tags, an unmeasurable loudness and a missing
// embedding only leave their fields empty.
Result<Analysis> analyze_file(const std::filesystem::path& path);

}  // namespace lumbra_engine
