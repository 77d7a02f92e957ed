#pragma once
// GoogleTest prints keys by name in failure messages.

#include <ostream>

#include "zorvat_dsp/analysis/result.hpp"

namespace zorvat_dsp::analysis {
inline void PrintTo(const Key& key, std::ostream* os) {
    *os << key.name();
}
}  // namespace zorvat_dsp::analysis
