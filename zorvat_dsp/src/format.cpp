#include "format.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace zorvat_dsp {

namespace {

template <class T>
std::string full(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Plain notation of the largest doubles needs a little over 300 digits.
    std::array<char, 400> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed);
    return std::string(buffer.data(), end.ptr);
}

}  // namespace

std::string format_full(float value) {
    return full(value);
}
std::string format_full(double value) {
    return full(value);
}

}  // namespace zorvat_dsp
