#pragma once
// Sharpening of chroma vectors. Pure function; safe to call from any thread.

#include <span>
#include <vector>

namespace zorvat_dsp::features::chroma {

// Every value raised to `power`, then L2-normalised (when the norm exceeds 1e-10), which stresses
// the strongest classes. An empty vector gives an empty vector.
std::vector<float> sharpen_chroma(std::span<const float> chroma, float power);

}  // namespace zorvat_dsp::features::chroma
