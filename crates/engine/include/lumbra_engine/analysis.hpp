#pragma once
// The per-file analysis record: what the engine measured for one audio file. A plain value,
// built by the analysis pipeline and owned by the caller; the catalogue stores it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumbra_engine/embedding.hpp"
#include "lumbra_engine/tags.hpp"

namespace lumbra_engine {

struct Analysis {
    std::filesystem::path path;      // the analysed file, as given
    std::optional<tags::Tags> tags;  // the file's tags; none when they cannot be read
    float duration = 0.0f;           // seconds: decoded sample count / sample rate (the whole file)
    std::uint32_t sample_rate = 0;   // Hz, the decoded stream's rate
    float bpm = 0.0f;                // beats per minute
    float bpm_confidence = 0.0f;     // 0..1
    std::string key;                 // Camelot, "1A" to "12B"
    float key_confidence = 0.0f;     // 0..1
    float key_clarity = 0.0f;
    float grid_stability = 0.0f;
    // Seconds from the start of the file to the first downbeat; none when none was found.
    std::optional<float> first_downbeat;
    std::optional<double> lufs;          // integrated loudness of the whole file; none if unknown
    std::vector<std::uint8_t> peaks;     // overview peaks, one byte per bucket, at most 800
    std::vector<std::uint8_t> envelope;  // overview envelope, same buckets as `peaks`
    float brightness = 0.0f;             // spectral brightness, Hz
    float onset_rate = 0.0f;             // onsets per second
    float cutoff_hz = 0.0f;              // audible bandwidth, Hz
    std::optional<Embedding> embedding;  // none when the models are unavailable or failed
    // Longer than 1200 s: tempo and key were measured on the middle 600 s only.
    bool long_file = false;
    std::uint64_t decode_ms = 0;    // whole milliseconds spent decoding
    std::uint64_t analysis_ms = 0;  // whole milliseconds from decoded to embedded
};

}  // namespace lumbra_engine
