#pragma once
// What one analysis returns: the result record with its metadata, the musical key and the quality
// flags. Plain value types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvat_dsp/features/beat_tracking/beat_grid.hpp"
#include "zorvat_dsp/features/period/tempogram_candidate.hpp"

namespace zorvat_dsp::analysis {

// A musical key: mode and tonic pitch class in semitones from C (0 = C ... 11 = B). Tonics of 12
// or more are read modulo 12 by every function below. Write `Key{Key::Minor, 9}` for A minor.
struct Key {
    enum Mode : std::uint8_t { Major, Minor };

    Mode mode = Major;
    std::uint32_t tonic = 0;

    // Sharps only: "C", "C#", ..., "B"; a minor key adds "m" ("Am", "F#m").
    std::string name() const;
    // Camelot notation, "1A" to "12B" (A for minor, B for major): C major is "8B", A minor "8A".
    std::string camelot() const;
    // The variant name and the tonic as given: "Minor(9)".
    std::string debug() const;

    bool operator==(const Key&) const = default;
};

// Fallback whenever key detection is skipped or fails: C major (with confidence and clarity 0).
inline constexpr Key kDefaultKey{Key::Major, 0};

// Quality flags; the values are part of the contract.
enum class AnalysisFlag : std::uint8_t {
    LowBpmConfidence = 0,
    WeakTonality = 1,
    UnstableGrid = 2,
};

// "LowBpmConfidence", "WeakTonality" or "UnstableGrid".
std::string_view name(AnalysisFlag flag);

inline constexpr std::string_view kAlgorithmVersion = "0.1.0-alpha";

struct AnalysisMetadata {
    float duration_seconds = 0.0f;  // analysed (trimmed) samples / sample rate
    std::uint32_t sample_rate = 0;  // as the caller passed it
    float processing_time_ms = 0.0f;
    std::string algorithm_version = std::string(kAlgorithmVersion);
    float onset_presence = 0.0f;  // 1 when the energy-flux detector found an onset
    std::vector<std::string> methods = {"energy_flux", "chroma_extraction", "key_detection"};
    std::vector<AnalysisFlag> flags;
    std::vector<std::string> warnings;  // human-readable, in the pipeline's order
    std::optional<std::vector<features::period::TempogramCandidate>> tempogram_candidates;
    std::optional<bool> multires_triggered;
    std::optional<bool> multires_used;
    std::optional<bool> percussive_triggered;
    std::optional<bool> percussive_used;

    bool operator==(const AnalysisMetadata&) const = default;
};

struct AnalysisResult {
    float bpm = 0.0f;             // 0 when no tempo could be estimated
    float bpm_confidence = 0.0f;  // as the tempo stage left it; not clamped
    features::beat_tracking::BeatGrid beat_grid;
    float grid_stability = 0.0f;
    Key key = kDefaultKey;
    float key_confidence = 0.0f;
    float key_clarity = 0.0f;
    AnalysisMetadata metadata;

    bool operator==(const AnalysisResult&) const = default;
};

}  // namespace zorvat_dsp::analysis
