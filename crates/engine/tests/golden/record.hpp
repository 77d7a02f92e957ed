#pragma once
// The whole per-file record of one generated track as text, for the committed record file: the
// analysis record's fields and the package's beat list, floats written so they read back exactly.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "golden/tracks.hpp"
#include "lumbra_engine/analysis.hpp"

namespace lumbra_engine::testing {

struct Record {
    std::string name;
    float bpm = 0.0f;
    float bpm_confidence = 0.0f;
    std::string key;
    float key_confidence = 0.0f;
    float key_clarity = 0.0f;
    float grid_stability = 0.0f;
    std::optional<float> first_downbeat;
    std::optional<double> lufs;
    float brightness = 0.0f;
    float onset_rate = 0.0f;
    float cutoff_hz = 0.0f;
    bool long_file = false;
    bool escalated = false;    // the tempo stage ran its multi-resolution escalation
    std::vector<float> beats;  // the package's beats, seconds on its trimmed time line
    std::vector<std::uint8_t> peaks;
    std::vector<std::uint8_t> envelope;
};

// Renders the track into `folder` as a float WAV and analyses it like the engine's front door,
// without the embedding.
Record record_of(const TrackSpec& spec, const std::filesystem::path& folder);

std::string to_text(const std::vector<Record>& records);
// Records by name; an empty map for text that is not a record file.
std::map<std::string, Record> parse(const std::string& text);

}  // namespace lumbra_engine::testing
