#pragma once
// The two analysis files a club player reads for each track from "PIONEER/USBANLZ/.../":
// "ANLZ0000.DAT" (path, beat grid, overview waveforms, hot cues) and "ANLZ0000.EXT" (path,
// scrolling and colour waveforms, hot cues with colours). Pure functions returning whole file
// images; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lumbra_common/error.hpp"

namespace lumbra_export::anlz {

using ByteSpan = std::span<const std::uint8_t>;

// The zoomable waveform: one peak and one envelope byte per 1/150 s.
struct DetailBytes {
    ByteSpan peaks;
    ByteSpan envelope;
};

// One track's values, borrowed from the caller for the call; nothing is copied in.
struct AnlzInput {
    std::optional<double> bpm;
    std::optional<double> first_downbeat;       // seconds
    std::array<std::optional<double>, 4> cues;  // seconds, hot-cue slots 1 to 4
    std::string_view path;                      // on the stick; invalid UTF-8 is replaced
    ByteSpan peaks;                             // overview peaks, may be empty
    double duration = 0;                        // seconds, > 0
    std::optional<ByteSpan> envelope;           // overview envelope
    std::optional<DetailBytes> detail;          // 150 values per second
};

struct HotCue {
    std::uint32_t slot = 0;  // 1 to 4
    std::uint32_t ms = 0;    // position, saturated to the field

    bool operator==(const HotCue&) const = default;
};

// The set cues by position, ascending; equal positions keep slot order. A negative or NaN cue
// is at 0 ms, an infinite or too distant one at 0xFFFFFFFF.
std::vector<HotCue> hot_cues(const std::array<std::optional<double>, 4>& cues);

// Longest track the files are made for: one day. The scrolling waveforms grow with the duration,
// so a longer, infinite or NaN one is refused before any size is derived from it.
inline constexpr double kMaxDuration = 86400.0;

// Whether `duration` (seconds) is one the files can be made for: above 0, at most a day.
bool usable_duration(double duration);

// The bytes of "ANLZ0000.DAT" and of "ANLZ0000.EXT"; the error "duration of N s is not a track
// length" when `usable_duration` refuses the input's.
lumbra_common::Result<std::vector<std::uint8_t>> dat(const AnlzInput& input);
lumbra_common::Result<std::vector<std::uint8_t>> ext(const AnlzInput& input);

}  // namespace lumbra_export::anlz
