#pragma once
// Readable test failures for beat records.

#include <ostream>

#include "zorvat_dsp/features/beat_tracking/hmm.hpp"

namespace zorvat_dsp::features::beat_tracking::hmm {

inline void PrintTo(const BeatPosition& beat, std::ostream* out) {
    *out << "{" << beat.time << " s, " << beat.confidence << "}";
}

}  // namespace zorvat_dsp::features::beat_tracking::hmm
