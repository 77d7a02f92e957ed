#pragma once
// Median smoothing of a chroma sequence along time. Pure function; safe to call from any thread.

#include <cstddef>
#include <vector>

namespace zorvat_dsp::features::chroma {

// Each dimension of vector c becomes the median (index k/2 of the k sorted values, the upper
// middle one for even k) of the vectors c - window/2 ... c - window/2 + L - 1 that exist, L being
// the next odd number at or above `window`; the window shrinks at both ends of the list. The
// first vector's length sets the dimensions. A window of 0 or 1 gives an unchanged copy; the
// smoothed vectors are not normalised again.
std::vector<std::vector<float>> smooth_chroma(const std::vector<std::vector<float>>& chroma,
                                              std::size_t window);

}  // namespace zorvat_dsp::features::chroma
