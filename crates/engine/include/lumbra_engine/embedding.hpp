#pragma once
// A track's neural embedding: the vector that says how it sounds, its style probabilities,
// brightness and arousal. A plain value, built by the embedder and owned by the caller.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra_engine {

// Number of style labels, one per value of `Embedding::styles`.
inline constexpr std::size_t STYLE_COUNT = 400;

// The fixed style labels, all different, in the order of the model's style outputs. The views
// point into static storage and stay valid for the life of the process.
std::span<const std::string_view, STYLE_COUNT> style_names();

struct Embedding {
    // The track's embedding: 1280 values, the mean over patches, not normalised.
    std::vector<float> vector;
    // Style probabilities, 0..1, in `style_names()` order (400 values).
    std::vector<float> styles;
    // Probability of the "bright" timbre class, 0..1.
    float bright = 0.0f;
    // About 1 (calm) to 9 (intense); NaN when the audio was too short for the arousal model.
    float arousal = 0.0f;

    // The styles worth showing, most probable first: the best one always, then the following
    // ones while their probability is at least 0.15, at most five. Probabilities are ordered by
    // IEEE total order, equal ones keeping table order. Values beyond the table are ignored.
    std::vector<std::pair<std::string_view, float>> top_styles() const;
};

}  // namespace lumbra_engine
