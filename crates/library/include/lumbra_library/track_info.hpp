#pragma once
// The records of tracks that the catalogue hands out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumbra_engine/waveform.hpp"

namespace lumbra_library {

// One row of `tracks` with its current analysis and embedding, as the library view shows it.
struct TrackInfo {
    std::int64_t id = 0;
    std::string path;
    std::int64_t size = 0;  // bytes
    std::string title;
    std::string artist;
    std::optional<std::string> genre;
    std::optional<std::string> comment;
    std::optional<double> tag_bpm;
    std::optional<std::string> tag_key;  // Camelot
    std::optional<std::string> notes;
    std::vector<std::string> tags;  // byte order
    bool missing = false;
    bool analyzed = false;           // an analysis row of the current version exists
    std::optional<double> duration;  // seconds
    std::optional<double> bpm;
    std::optional<double> bpm_confidence;
    std::optional<std::string> key;  // Camelot
    std::optional<double> key_confidence;
    std::optional<double> lufs;
    std::optional<double> brightness;  // spectral brightness, Hz
    std::optional<double> onset_rate;
    std::optional<double> cutoff_hz;
    std::optional<double> first_downbeat;  // seconds
    std::optional<std::string> flag;
    bool played = false;
    bool cleared = false;
    std::optional<std::uint8_t> rating;
    std::vector<std::string> styles;  // most likely first
    std::optional<double> bright;     // timbre probability of "bright", 0..1
    std::optional<double> arousal;    // about 1 (calm) to 9 (intense)

    bool operator==(const TrackInfo&) const = default;
};

// The same track as it is read, for writers that need no record: the texts point into the row
// SQLite holds and the lists into the read's own storage, so a view lives only for the call it
// is handed to.
struct TrackRowView {
    std::int64_t id = 0;
    std::string_view path;
    std::int64_t size = 0;
    std::string_view title;
    std::string_view artist;
    std::optional<std::string_view> genre;
    std::optional<std::string_view> comment;
    std::optional<double> tag_bpm;
    std::optional<std::string_view> tag_key;
    std::optional<std::string_view> notes;
    std::span<const std::string_view> tags;
    bool missing = false;
    bool analyzed = false;
    std::optional<double> duration;
    std::optional<double> bpm;
    std::optional<double> bpm_confidence;
    std::optional<std::string_view> key;
    std::optional<double> key_confidence;
    std::optional<double> lufs;
    std::optional<double> brightness;
    std::optional<double> onset_rate;
    std::optional<double> cutoff_hz;
    std::optional<double> first_downbeat;
    std::optional<std::string_view> flag;
    bool played = false;
    bool cleared = false;
    std::optional<std::uint8_t> rating;
    std::span<const std::string_view> styles;
    std::optional<double> bright;
    std::optional<double> arousal;
};

struct TrackPath {
    std::string path;
    std::optional<double> duration;  // seconds, from an analysis row of any version
};

struct TrackTitle {
    std::string title;
    std::string artist;
};

// The overview waveform: empty peaks and no envelope when the track has no analysis row.
struct OverviewWaveform {
    std::vector<std::uint8_t> peaks;
    std::optional<std::vector<std::uint8_t>> envelope;
};

// The zoomable waveform, as the engine computes it: one peak and one envelope byte per value.
using DetailWaveform = lumbra_engine::DetailWaveform;

}  // namespace lumbra_library
