#pragma once
// Stored embeddings and the similarity search over them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lumbra_engine/embedding.hpp"

namespace lumbra_library {

// Values in a stored embedding vector.
inline constexpr std::size_t EMBEDDING_DIMS = 1280;

// One similarity result.
struct Similar {
    std::int64_t id = 0;
    // Cosine similarity of the centred vectors in percent with one decimal, -100.0 to 100.0.
    float score = 0.0f;

    bool operator==(const Similar&) const = default;
};

// v - m over the shorter of the two lengths, divided by its length when that is above 0, else
// unchanged. All in single precision, the squares summed in index order from -0.0.
std::vector<float> centre_unit(const std::vector<float>& v, const std::vector<float>& mean);

// The decoded vectors of the last similarity search, reused while the catalogue is unchanged.
class SimilarityCache;

}  // namespace lumbra_library
