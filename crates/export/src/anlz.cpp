// The two analysis files, section by section, each written straight into the one file image.
//
// DAT: PPTH, PVBR, PQTZ (with a grid only), PWAV, PWV2, PCOB hot, PCOB memory.
// EXT: PPTH, PWV3, PCOB hot, PCOB memory, PCO2 hot, PCO2 memory, PWV5, PWV4.
//
// Payloads after tag and lengths:
//   PVBR  u32 0                                 body: 1604 zero bytes
//   PQTZ  u32 0, u32 0x00080000, u32 beats      body: per beat u16 beat in bar, u16 BPM × 100,
//                                                     u32 ms
//   PWAV  u32 400, u32 0x00010000               body: 400 bytes
//   PWV2  u32 100, u32 0x00010000               body: 100 bytes
//   PWV3  u32 1, u32 n, u32 0x00960000          body: n bytes, n = max(round(duration × 150), 1)
//   PWV5  u32 2, u32 n, u32 0x00960305          body: n × u16
//   PWV4  u32 6, u32 1200, u32 0                body: 1200 × 6 bytes

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "anlz_parts.hpp"

namespace lumbra_export::anlz {
namespace {

constexpr std::size_t kVbrIndex = 1604;
constexpr std::uint32_t kPwavEntries = 400, kPwv2Entries = 100, kPwv4Entries = 1200;
constexpr int kNoEnvelope = -1;

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) put_u32(out, v);
    return out;
}

// Appends `n` bytes and returns where they start.
std::size_t grow(Bytes& out, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + n);
    return at;
}

// The whiteness values beside a waveform's peaks: none for an absent envelope, zeros for an
// empty one.
class Whiteness {
  public:
    Whiteness(const std::optional<ByteSpan>& envelope, std::size_t n) {
        if (envelope) values_.emplace(*envelope, n);
    }
    bool present() const { return values_.has_value(); }
    int next() { return values_ ? values_->next() : kNoEnvelope; }

  private:
    std::optional<Resampler> values_;
};

// The scrolling waveforms' sources: the detail when there is one, else the overview.
ByteSpan scroll_peaks(const AnlzInput& in) {
    return in.detail ? in.detail->peaks : in.peaks;
}
std::optional<ByteSpan> scroll_envelope(const AnlzInput& in) {
    if (in.detail) return in.detail->envelope;
    return in.envelope;
}

void pvbr(Bytes& out) {
    anlz_section(out, "PVBR", words({0}), [](Bytes& o) { grow(o, kVbrIndex); });
}

void pqtz(Bytes& out, const AnlzInput& in) {
    const auto beats = beat_grid(in.bpm, in.first_downbeat, in.duration);
    if (!beats) return;
    const auto count = static_cast<std::uint32_t>(beats->size());
    anlz_section(out, "PQTZ", words({0, 0x00080000, count}), [&beats](Bytes& o) {
        for (const Beat& b : *beats) {
            put_u16(o, b.beat);
            put_u16(o, b.tempo);
            put_u32(o, b.ms);
        }
    });
}

void pwav(Bytes& out, const AnlzInput& in) {
    anlz_section(out, "PWAV", words({kPwavEntries, 0x00010000}), [&in](Bytes& o) {
        Resampler peaks(in.peaks, kPwavEntries);
        Whiteness whiteness(in.envelope, kPwavEntries);
        const std::size_t at = grow(o, kPwavEntries);
        for (std::size_t k = 0; k < kPwavEntries; ++k) {
            o[at + k] = pwav_byte(peaks.next(), whiteness.next());
        }
    });
}

void pwv2(Bytes& out, const AnlzInput& in) {
    anlz_section(out, "PWV2", words({kPwv2Entries, 0x00010000}), [&in](Bytes& o) {
        Resampler peaks(in.peaks, kPwv2Entries);
        const std::size_t at = grow(o, kPwv2Entries);
        for (std::size_t k = 0; k < kPwv2Entries; ++k) o[at + k] = pwv2_byte(peaks.next());
    });
}

void pwv3(Bytes& out, const AnlzInput& in, std::uint32_t n) {
    anlz_section(out, "PWV3", words({1, n, 0x00960000}), [&in, n](Bytes& o) {
        Resampler peaks(scroll_peaks(in), n);
        Whiteness whiteness(scroll_envelope(in), n);
        const std::size_t at = grow(o, n);
        for (std::size_t k = 0; k < n; ++k) o[at + k] = pwv3_byte(peaks.next(), whiteness.next());
    });
}

void pwv5(Bytes& out, const AnlzInput& in, std::uint32_t n) {
    anlz_section(out, "PWV5", words({2, n, 0x00960305}), [&in, n](Bytes& o) {
        Resampler peaks(scroll_peaks(in), n);
        const std::size_t at = grow(o, 2 * std::size_t{n});
        for (std::size_t k = 0; k < n; ++k) put_u16_at(o, at + 2 * k, pwv5_entry(peaks.next()));
    });
}

// PWV4 entry, S = peak × 127 / 255:
//   OFFSET  SIZE  VALUE
//   0       u8    envelope × 127 / 255 with a whiteness source, else S
//   1       u8    S
//   2       u8    S
//   3       u8    S × 4 / 5
//   4       u8    S / 2
//   5       u8    S / 5
void pwv4(Bytes& out, const AnlzInput& in) {
    anlz_section(out, "PWV4", words({6, kPwv4Entries, 0}), [&in](Bytes& o) {
        Resampler peaks(scroll_peaks(in), kPwv4Entries);
        Whiteness whiteness(scroll_envelope(in), kPwv4Entries);
        const std::size_t at = grow(o, 6 * std::size_t{kPwv4Entries});
        for (std::size_t k = 0; k < kPwv4Entries; ++k) {
            const int level = peaks.next() * 127 / 255;
            const int envelope = whiteness.next();
            std::uint8_t* entry = &o[at + 6 * k];
            entry[0] =
                static_cast<std::uint8_t>(whiteness.present() ? envelope * 127 / 255 : level);
            entry[1] = static_cast<std::uint8_t>(level);
            entry[2] = static_cast<std::uint8_t>(level);
            entry[3] = static_cast<std::uint8_t>(level * 4 / 5);
            entry[4] = static_cast<std::uint8_t>(level / 2);
            entry[5] = static_cast<std::uint8_t>(level / 5);
        }
    });
}

std::unexpected<lumbra_common::Error> refused(double duration) {
    char text[64];
    std::snprintf(text, sizeof text, "duration of %g s is not a track length", duration);
    return lumbra_common::fail(text);
}

}  // namespace

bool usable_duration(double duration) {
    return duration > 0 && duration <= kMaxDuration;  // false for NaN
}

lumbra_common::Result<Bytes> dat(const AnlzInput& in) {
    if (!usable_duration(in.duration)) return refused(in.duration);
    Bytes out;
    out.reserve(4096 + 4 * in.path.size());
    begin_file(out);
    path_section(out, in.path);
    pvbr(out);
    pqtz(out, in);
    pwav(out, in);
    pwv2(out, in);
    const auto cues = hot_cues(in.cues);
    pcob(out, cues, true);
    pcob(out, {}, false);
    finish_file(out);
    return out;
}

lumbra_common::Result<Bytes> ext(const AnlzInput& in) {
    if (!usable_duration(in.duration)) return refused(in.duration);
    const std::uint32_t n =
        std::max<std::uint32_t>(round_saturating<std::uint32_t>(in.duration * 150), 1);
    Bytes out;
    out.reserve(std::size_t{3} * n + 8192 + 4 * in.path.size());
    begin_file(out);
    path_section(out, in.path);
    pwv3(out, in, n);
    const auto cues = hot_cues(in.cues);
    pcob(out, cues, true);
    pcob(out, {}, false);
    pco2(out, cues, true);
    pco2(out, {}, false);
    pwv5(out, in, n);
    pwv4(out, in);
    finish_file(out);
    return out;
}

}  // namespace lumbra_export::anlz
