#pragma once
// Mono audio at any rate to 16 kHz with a fixed polyphase windowed-sinc filter, one window of the
// output at a time. Pure: no state, no threads; any number of calls may run at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumbra_engine {

// Output samples start .. start + count - 1 of the whole signal resampled to 16 kHz (output
// sample i stands at input position i * rate / 16000), always exactly `count` values, zeros where
// the window runs past either end. Every output sample depends only on its index, so a window is
// bit for bit the same slice of one whole-signal run. A rate of 0 has no defined output and
// yields `count` zeros.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate,
                                   std::uint64_t start, std::size_t count);

}  // namespace lumbra_engine
