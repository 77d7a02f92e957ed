#pragma once
// The pieces of the analysis files: big-endian fields, sections, the file around them, the
// waveform resampler and byte encoders, the beat grid and the cue lists. Pure functions.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "lumbra_export/anlz.hpp"

namespace lumbra_export::anlz {

using Bytes = std::vector<std::uint8_t>;

// Rounds half away from zero into an unsigned field, saturating at its limits: NaN and anything
// below 0 give 0, anything past the top (infinity too) the largest value.
template <class U>
U round_saturating(double x) {
    constexpr U top = std::numeric_limits<U>::max();
    if (!(x > 0)) return 0;  // NaN too
    const double r = std::round(x);
    if (r >= static_cast<double>(top)) return top;
    return static_cast<U>(r);
}

void put_u16(Bytes& out, std::uint16_t v);
void put_u32(Bytes& out, std::uint32_t v);
void put_u16_at(Bytes& out, std::size_t at, std::uint16_t v);

// One section as it is about to be written.
struct Section {
    std::string_view tag;  // 4 ASCII bytes
    Bytes payload;         // the header after tag and the two lengths
    Bytes body;
};

// Appends one section:
//   OFFSET  SIZE  VALUE
//   0       4     tag
//   4       u32   header length, 12 + payload
//   8       u32   total length, header + body
//   12      ...   payload
//   ...     ...   body
void anlz_section(Bytes& out, std::string_view tag, const Bytes& payload, const Bytes& body);

// The whole file: the 28-byte header and the sections in order.
Bytes anlz_file(const std::vector<Section>& sections);

// PPTH: the path as UTF-16BE with a terminating 0x0000 unit.
Section path_section(std::string_view path);

// `source` resampled to `n` values: value k is the maximum of source[lo, hi) with
// lo = floor(d × k / n), hi = min(d, max(floor(d × (k + 1) / n), lo + 1)), d = the source's
// length, or 0 when that range is empty.
Bytes resample(ByteSpan source, std::size_t n);

// The whiteness source resampled to `n`, or none: an absent envelope has none, an empty one
// gives zeros.
std::optional<Bytes> whiteness_source(const std::optional<ByteSpan>& envelope, std::size_t n);

// One overview byte of PWAV (height 2-25 OR whiteness) and of PWV3 (height 0-31 OR whiteness);
// `envelope` < 0 means no whiteness source (0xA0).
std::uint8_t pwav_byte(std::uint8_t peak, int envelope);
std::uint8_t pwv2_byte(std::uint8_t peak);
std::uint8_t pwv3_byte(std::uint8_t peak, int envelope);
std::uint16_t pwv5_entry(std::uint8_t peak);

struct Beat {
    std::uint16_t beat = 0;   // in bar, 1-4
    std::uint16_t tempo = 0;  // BPM × 100
    std::uint32_t ms = 0;

    bool operator==(const Beat&) const = default;
};

// Most beats a grid holds; a tempo that would give more writes no grid.
inline constexpr std::size_t kMaxBeats = std::size_t{1} << 24;

// Every beat from the earliest at or after 0 up to `duration`, or none when the track has no
// usable grid: no tempo, a tempo ≤ 0 or not finite, no finite downbeat, or more than kMaxBeats.
std::optional<std::vector<Beat>> beat_grid(std::optional<double> bpm,
                                           std::optional<double> first_downbeat, double duration);

// PCOB and PCO2 of the hot list (`hot`) or of the memory list, which the writer leaves empty.
Section pcob(const std::vector<HotCue>& cues, bool hot);
Section pco2(const std::vector<HotCue>& cues, bool hot);

}  // namespace lumbra_export::anlz
