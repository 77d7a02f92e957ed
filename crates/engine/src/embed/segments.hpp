#pragma once
// Which stretches of a track the models see, and how frames are cut into patches.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumbra_engine::embed {

inline constexpr std::size_t kSegmentSamples = 480000;  // 30 s at 16 kHz

// A stretch of the track resampled to 16 kHz: output samples start .. start + count - 1.
struct Segment {
    std::uint64_t start = 0;
    std::size_t count = 0;
};

// Up to 30 s: the whole track. Longer: three 30-s windows centred on 30 %, 50 % and 70 %.
// `rate` must not be 0.
std::vector<Segment> segments(std::size_t length, std::uint32_t rate);

// Patches of `size` frames every `hop` frames that fit in `frames`: 0 when even one does not.
inline std::size_t patch_count(std::size_t frames, std::size_t size, std::size_t hop) {
    return frames < size ? 0 : (frames - size) / hop + 1;
}

}  // namespace lumbra_engine::embed
