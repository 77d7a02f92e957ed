#pragma once
// The pieces of the analysis files: big-endian fields, sections, the file around them, the
// waveform resampler and byte encoders, the beat grid and the cue lists. Pure functions.

#include <algorithm>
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

// A four-letter section tag.
inline void put_tag(Bytes& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}
void put_u16(Bytes& out, std::uint16_t v);
void put_u32(Bytes& out, std::uint32_t v);
void put_u16_at(Bytes& out, std::size_t at, std::uint16_t v);

// Appends one section:
//   OFFSET  SIZE  VALUE
//   0       4     tag
//   4       u32   header length, 12 + payload
//   8       u32   total length, header + body
//   12      ...   payload
//   ...     ...   body, written by `body(out)` straight into the file
template <class Body>
void anlz_section(Bytes& out, std::string_view tag, const Bytes& payload, Body&& body) {
    const std::size_t start = out.size();
    const auto header = static_cast<std::uint32_t>(12 + payload.size());
    out.insert(out.end(), tag.begin(), tag.end());
    put_u32(out, header);
    put_u32(out, 0);  // the total, once the body is written
    out.insert(out.end(), payload.begin(), payload.end());
    body(out);
    const auto total = static_cast<std::uint32_t>(out.size() - start);
    for (int i = 0; i < 4; ++i) {
        out[start + 8 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    }
}

// The 28-byte file header, its length field filled in by `finish_file`.
void begin_file(Bytes& out);
void finish_file(Bytes& out);

// PPTH: the path as UTF-16BE with a terminating 0x0000 unit.
void path_section(Bytes& out, std::string_view path);

// Values of `source` resampled to `n`, one after another: value k is the maximum of
// source[lo, hi) with lo = floor(d × k / n), hi = min(d, max(floor(d × (k + 1) / n), lo + 1)),
// d = the source's length, or 0 when that range is empty. Borrows `source`.
class Resampler {
  public:
    Resampler(ByteSpan source, std::size_t n)
        : source_(source),
          n_(n),
          step_(n ? source.size() / n : 0),
          rest_(n ? source.size() % n : 0) {}
    // Value k for the k-th call, k < n.
    std::uint8_t next() {
        const std::size_t d = source_.size();
        // floor(d × k / n) stepped as quotient and remainder, with no division per value.
        std::size_t next = lo_ + step_, next_rest = lo_rest_ + rest_;
        if (next_rest >= n_) next_rest -= n_, ++next;
        const std::size_t hi = std::min(d, std::max(next, lo_ + 1));
        std::uint8_t top = 0;
        for (std::size_t i = lo_; i < hi; ++i) top = std::max(top, source_[i]);
        lo_ = next, lo_rest_ = next_rest;
        return top;
    }

  private:
    ByteSpan source_;
    std::size_t n_, step_, rest_;
    std::size_t lo_ = 0, lo_rest_ = 0;  // d × k = lo × n + lo_rest
};

// All `n` values of a Resampler.
Bytes resample(ByteSpan source, std::size_t n);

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
void pcob(Bytes& out, const std::vector<HotCue>& cues, bool hot);
void pco2(Bytes& out, const std::vector<HotCue>& cues, bool hot);

}  // namespace lumbra_export::anlz
