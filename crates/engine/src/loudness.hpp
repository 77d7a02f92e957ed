#pragma once
// Integrated loudness of mono samples as EBU R 128 defines it (BS.1770: K-weighting, 400 ms
// blocks every 100 ms, the -70 LUFS absolute and the -10 LU relative gate), measured the way
// libebur128's integrated mode does: the same filter coefficients for any rate, blocks of four
// 100 ms steps of (rate + 5) / 10 samples, a trailing partial step left out. The filter's
// recursion adds its terms in another order, so values differ from libebur128's by rounding only
// (about 1e-12 LU). A pure function, safe from any thread.

#include <cstdint>
#include <optional>
#include <span>

namespace lumbra_engine {

// LUFS; none for a rate below 16 Hz, fewer than 400 ms of samples, or when no block passes the
// gates (silence).
std::optional<double> integrated_loudness(std::span<const float> samples,
                                          std::uint32_t sample_rate);

}  // namespace lumbra_engine
