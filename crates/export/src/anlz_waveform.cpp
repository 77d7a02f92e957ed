// The waveform resampler and the byte encoders of PWAV, PWV2, PWV3 and PWV5.
//
//   PWAV byte   height 2 + (23 × peak + 127) / 255 OR whiteness
//   PWV2 byte   1 + (14 × peak + 127) / 255
//   PWV3 byte   (31 × peak + 127) / 255 OR whiteness
//   PWV5 u16    0x2F80 OR ((31 × peak + 127) / 255) << 2
//   whiteness   (envelope × 7 / 255) × 32, or 0xA0 without a whiteness source
// Integer division throughout.

#include <algorithm>

#include "anlz_parts.hpp"

namespace lumbra_export::anlz {
namespace {

constexpr std::uint8_t kNoWhiteness = 0xA0;

std::uint8_t whiteness(int envelope) {
    return envelope < 0 ? kNoWhiteness : static_cast<std::uint8_t>(envelope * 7 / 255 * 32);
}

}  // namespace

Bytes resample(ByteSpan source, std::size_t n) {
    Resampler values(source, n);
    Bytes out(n);
    for (auto& v : out) v = values.next();
    return out;
}

std::uint8_t pwav_byte(std::uint8_t peak, int envelope) {
    return static_cast<std::uint8_t>(2 + (23 * peak + 127) / 255) | whiteness(envelope);
}

std::uint8_t pwv2_byte(std::uint8_t peak) {
    return static_cast<std::uint8_t>(1 + (14 * peak + 127) / 255);
}

std::uint8_t pwv3_byte(std::uint8_t peak, int envelope) {
    return static_cast<std::uint8_t>((31 * peak + 127) / 255) | whiteness(envelope);
}

std::uint16_t pwv5_entry(std::uint8_t peak) {
    return static_cast<std::uint16_t>(0x2F80 | ((31 * peak + 127) / 255) << 2);
}

}  // namespace lumbra_export::anlz
