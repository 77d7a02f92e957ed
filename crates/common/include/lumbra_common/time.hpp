#pragma once

#include <cstdint>

namespace lumbra_common {

// The wall-clock time as whole Unix seconds; 0 when the clock reads before 1970.
std::int64_t now_unix();

}  // namespace lumbra_common
