// The two analysis files, section by section.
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

#include "anlz_parts.hpp"

namespace lumbra_export::anlz {
namespace {

constexpr std::size_t kVbrIndex = 1604;
constexpr std::uint32_t kPwavEntries = 400, kPwv2Entries = 100, kPwv4Entries = 1200;
constexpr int kNoEnvelope = -1;

Section pvbr() {
    Section s{"PVBR", {}, Bytes(kVbrIndex, 0)};
    put_u32(s.payload, 0);
    return s;
}

std::optional<Section> pqtz(const AnlzInput& in) {
    const auto beats = beat_grid(in.bpm, in.first_downbeat, in.duration);
    if (!beats) return std::nullopt;
    Section s{"PQTZ", {}, {}};
    put_u32(s.payload, 0);
    put_u32(s.payload, 0x00080000);
    put_u32(s.payload, static_cast<std::uint32_t>(beats->size()));
    s.body.reserve(8 * beats->size());
    for (const Beat& b : *beats) {
        put_u16(s.body, b.beat);
        put_u16(s.body, b.tempo);
        put_u32(s.body, b.ms);
    }
    return s;
}

int envelope_at(const std::optional<Bytes>& whiteness, std::size_t k) {
    return whiteness ? (*whiteness)[k] : kNoEnvelope;
}

Section pwav(const AnlzInput& in) {
    const Bytes peaks = resample(in.peaks, kPwavEntries);
    const auto whiteness = whiteness_source(in.envelope, kPwavEntries);
    Section s{"PWAV", {}, Bytes(kPwavEntries)};
    put_u32(s.payload, kPwavEntries);
    put_u32(s.payload, 0x00010000);
    for (std::size_t k = 0; k < kPwavEntries; ++k) {
        s.body[k] = pwav_byte(peaks[k], envelope_at(whiteness, k));
    }
    return s;
}

Section pwv2(const AnlzInput& in) {
    const Bytes peaks = resample(in.peaks, kPwv2Entries);
    Section s{"PWV2", {}, Bytes(kPwv2Entries)};
    put_u32(s.payload, kPwv2Entries);
    put_u32(s.payload, 0x00010000);
    for (std::size_t k = 0; k < kPwv2Entries; ++k) s.body[k] = pwv2_byte(peaks[k]);
    return s;
}

// The scrolling waveforms' sources: the detail when there is one, else the overview.
ByteSpan scroll_peaks(const AnlzInput& in) {
    return in.detail ? in.detail->peaks : in.peaks;
}
std::optional<ByteSpan> scroll_envelope(const AnlzInput& in) {
    if (in.detail) return in.detail->envelope;
    return in.envelope;
}

Section pwv3(const Bytes& peaks, const std::optional<Bytes>& whiteness) {
    const auto n = static_cast<std::uint32_t>(peaks.size());
    Section s{"PWV3", {}, Bytes(n)};
    put_u32(s.payload, 1);
    put_u32(s.payload, n);
    put_u32(s.payload, 0x00960000);
    for (std::size_t k = 0; k < n; ++k) s.body[k] = pwv3_byte(peaks[k], envelope_at(whiteness, k));
    return s;
}

Section pwv5(const Bytes& peaks) {
    const auto n = static_cast<std::uint32_t>(peaks.size());
    Section s{"PWV5", {}, Bytes(2 * std::size_t{n})};
    put_u32(s.payload, 2);
    put_u32(s.payload, n);
    put_u32(s.payload, 0x00960305);
    for (std::size_t k = 0; k < n; ++k) put_u16_at(s.body, 2 * k, pwv5_entry(peaks[k]));
    return s;
}

// PWV4 entry, S = peak × 127 / 255:
//   OFFSET  SIZE  VALUE
//   0       u8    envelope × 127 / 255 with a whiteness source, else S
//   1       u8    S
//   2       u8    S
//   3       u8    S × 4 / 5
//   4       u8    S / 2
//   5       u8    S / 5
Section pwv4(const AnlzInput& in) {
    const Bytes peaks = resample(scroll_peaks(in), kPwv4Entries);
    const auto whiteness = whiteness_source(scroll_envelope(in), kPwv4Entries);
    Section s{"PWV4", {}, Bytes(6 * std::size_t{kPwv4Entries})};
    put_u32(s.payload, 6);
    put_u32(s.payload, kPwv4Entries);
    put_u32(s.payload, 0);
    for (std::size_t k = 0; k < kPwv4Entries; ++k) {
        const int level = peaks[k] * 127 / 255;
        const int first = whiteness ? (*whiteness)[k] * 127 / 255 : level;
        const std::uint8_t entry[6] = {
            static_cast<std::uint8_t>(first),     static_cast<std::uint8_t>(level),
            static_cast<std::uint8_t>(level),     static_cast<std::uint8_t>(level * 4 / 5),
            static_cast<std::uint8_t>(level / 2), static_cast<std::uint8_t>(level / 5)};
        std::copy(entry, entry + 6, s.body.begin() + static_cast<std::ptrdiff_t>(6 * k));
    }
    return s;
}

}  // namespace

Bytes dat(const AnlzInput& in) {
    std::vector<Section> sections;
    sections.push_back(path_section(in.path));
    sections.push_back(pvbr());
    if (auto grid = pqtz(in)) sections.push_back(std::move(*grid));
    sections.push_back(pwav(in));
    sections.push_back(pwv2(in));
    const auto cues = hot_cues(in.cues);
    sections.push_back(pcob(cues, true));
    sections.push_back(pcob({}, false));
    return anlz_file(sections);
}

Bytes ext(const AnlzInput& in) {
    const std::size_t n =
        std::max<std::uint32_t>(round_saturating<std::uint32_t>(in.duration * 150), 1);
    const Bytes peaks = resample(scroll_peaks(in), n);
    const auto cues = hot_cues(in.cues);
    std::vector<Section> sections;
    sections.push_back(path_section(in.path));
    sections.push_back(pwv3(peaks, whiteness_source(scroll_envelope(in), n)));
    sections.push_back(pcob(cues, true));
    sections.push_back(pcob({}, false));
    sections.push_back(pco2(cues, true));
    sections.push_back(pco2({}, false));
    sections.push_back(pwv5(peaks));
    sections.push_back(pwv4(in));
    return anlz_file(sections);
}

}  // namespace lumbra_export::anlz
