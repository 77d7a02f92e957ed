#pragma once
// Versions that rows are stored with. They are always bound as parameters, never written into
// SQL, so that rows written under another version count as absent.

#include <cstdint>

namespace lumbra_library {

inline constexpr std::int64_t ANALYSIS_VERSION = 3;
inline constexpr const char* EMBED_MODEL = "discogs-effnet-bsdynamic-1";
inline constexpr std::int64_t EMBED_VERSION = 1;
inline constexpr std::int64_t FINGERPRINT_VERSION = 1;

// The number of migrations: `user_version` of a current catalogue.
inline constexpr std::int64_t SCHEMA_VERSION = 18;

}  // namespace lumbra_library
