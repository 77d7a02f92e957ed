#pragma once
// Analysis rows: what the engine measured for a track, and the work lists that say which
// tracks still need work.

#include <cstdint>
#include <vector>

#include "lumbra_engine/analysis.hpp"

namespace lumbra_library {

// The spectral values and overview envelope with which the extras back-fill completes a row.
struct Extras {
    std::vector<std::uint8_t> envelope;  // one byte per overview bucket, at most 800
    float brightness = 0.0f;             // Hz
    float onset_rate = 0.0f;             // onsets per second
    float cutoff_hz = 0.0f;              // audible bandwidth, Hz
};

}  // namespace lumbra_library
