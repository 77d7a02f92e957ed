#pragma once
// Time signature from the regularity of beat intervals. Pure functions; safe from any thread.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::beat_tracking::time_signature {

// Declaration order is the order in which the candidates are scored.
enum class TimeSignature : std::uint8_t { FourFour, ThreeFour, SixEight };

// "4/4", "3/4", "6/8".
std::string_view display(TimeSignature signature);
// 4.0, 3.0, 6.0.
float beats_per_bar(TimeSignature signature);

// The signature whose bar length best repeats the beat intervals, with its score (0 … 1). Equal
// scores go to the later candidate, so perfectly even beats give `SixEight`. Fewer than 8 beats
// give (`FourFour`, 0.5); otherwise a BPM of 1e-10 or less is `InvalidInput`.
Result<std::pair<TimeSignature, float>> detect_time_signature(std::span<const float> beat_times,
                                                              float bpm);

}  // namespace zorvat_dsp::features::beat_tracking::time_signature
