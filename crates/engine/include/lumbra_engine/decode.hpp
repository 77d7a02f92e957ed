#pragma once
// Decoding any supported audio file to mono, and the file-name test for audio files.
// Plain functions without state: any number of calls may run at once on different threads.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "lumbra_engine/error.hpp"

namespace lumbra_engine {

// Mono samples (the channel average, nominally -1..1) and the stream's rate. Never empty.
struct Decoded {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

// Decodes the whole file. Only plain files are opened: no URL protocols, playlists or
// concatenation names. Rates outside 1,000 .. 2,822,400 Hz are refused ("unsupported sample rate
// N"). A NaN or infinite mono value becomes 0; their number is written to standard error, one
// line per file. Values beyond -1..1 are kept.
Result<Decoded> decode_mono(const std::filesystem::path& path);

// True when the file name does not begin with "._" and its extension is a supported audio one.
// Looks at the name only; never opens the file.
bool is_audio(const std::filesystem::path& path);

}  // namespace lumbra_engine
