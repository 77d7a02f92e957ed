#pragma once
// Three numbers that describe a track's sound beyond tempo and key, from one short-time spectral
// pass over the whole decoded file. A pure function: any number of calls may run at once.

#include <cstdint>
#include <span>

namespace lumbra_engine {

struct SpectralValues {
    float brightness = 0.0f;  // Hz: median spectral centroid of the loud frames
    float onset_rate = 0.0f;  // attacks per second of loud (audible) frames
    float cutoff_hz = 0.0f;   // Hz: highest frequency clearly above the spectrum's floor; 0 if none

    bool operator==(const SpectralValues&) const = default;
};

// All three are 0 for fewer than 8192 samples, for silence and for a rate of 0. Never fails.
SpectralValues spectral(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace lumbra_engine
