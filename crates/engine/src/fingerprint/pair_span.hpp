#pragma once

#include <cstdint>

namespace lumbra_engine::fingerprint {

// Frames between the two peaks of a landmark pair; the index reads back only what the pairing
// could have made.
inline constexpr std::uint32_t kMinDt = 2;
inline constexpr std::uint32_t kMaxDt = 48;

}  // namespace lumbra_engine::fingerprint
