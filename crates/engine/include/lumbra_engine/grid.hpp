#pragma once
// The beat-grid fit: re-derives a track's tempo and beat phase from the audio of its analysis
// window, correcting octave errors and fractional drift of a rough tempo. A pure function: any
// number of calls may run at once on different threads.

#include <cstdint>
#include <optional>
#include <span>

namespace lumbra_engine::grid {

struct Fit {
    double tempo = 0.0;  // beats per minute
    double phase = 0.0;  // seconds from the window start to a beat of the fitted grid (any beat)

    bool operator==(const Fit&) const = default;
};

// `first_beat`: a beat time of the rough grid in seconds from the window start, when there is
// one; `bpm`: the rough tempo. Nothing when bpm lies outside 40..250 or the window has no clear
// bass pulse (fewer than 32 bass onsets).
std::optional<Fit> fit(std::span<const float> samples, std::uint32_t sample_rate,
                       std::optional<double> first_beat, double bpm);

}  // namespace lumbra_engine::grid
