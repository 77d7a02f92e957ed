// The hot-cue list and its two sections. Only hot cues are written; the memory lists stay empty.
//
// PCOB, header length 24:
//   12      u32   1 hot cues, 0 memory cues
//   16      u16   0
//   18      u16   entries
//   20      u32   0xFFFFFFFF
// PCPT entry j of 56 bytes:
//   OFFSET  SIZE  VALUE
//   0       4     "PCPT"
//   4       u32   28
//   8       u32   56
//   12      u32   slot (1-4) in the hot list, 0 in the memory list
//   16      u32   0
//   20      u32   0x00010000
//   24      u16   j − 1, 0xFFFF for the first entry
//   26      u16   j + 1, 0xFFFF for the last entry
//   28      u8    1, a single cue point
//   29      u8    0
//   30      u16   1000
//   32      u32   position in ms
//   36      u32   0xFFFFFFFF
//   40      16    zero
//
// PCO2, header length 20:
//   12      u32   1 hot cues, 0 memory cues
//   16      u16   entries
//   18      u16   0
// PCP2 entry of 88 bytes:
//   OFFSET  SIZE  VALUE
//   0       4     "PCP2"
//   4       u32   16
//   8       u32   88
//   12      u32   slot, 0 in the memory list
//   16      u8    1
//   17      u8    0
//   18      u16   1000
//   20      u32   position in ms
//   24      u32   0xFFFFFFFF
//   28      u32   0x00010000
//   32      12    zero
//   44      4     colour code, red, green, blue by slot; zero in the memory list
//   48      40    zero

#include <algorithm>
#include <array>

#include "anlz_parts.hpp"

namespace lumbra_export::anlz {
namespace {

constexpr std::uint16_t kNoLink = 0xFFFF;
constexpr std::size_t kPcptSize = 56, kPcp2Size = 88;

// Colour code, red, green, blue of slots 1 to 4.
constexpr std::array<std::array<std::uint8_t, 4>, 4> kSlotColours = {{
    {0x16, 0x28, 0xE2, 0x14},
    {0x01, 0x30, 0x5A, 0xFF},
    {0x12, 0x10, 0xB1, 0x76},
    {0x2A, 0xE6, 0x28, 0x28},
}};

void zeros(Bytes& out, std::size_t n) {
    out.insert(out.end(), n, 0);
}

}  // namespace

std::vector<HotCue> hot_cues(const std::array<std::optional<double>, 4>& cues) {
    std::vector<HotCue> out;
    for (std::uint32_t i = 0; i < cues.size(); ++i) {
        if (cues[i]) out.push_back({i + 1, round_saturating<std::uint32_t>(*cues[i] * 1000)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const HotCue& a, const HotCue& b) { return a.ms < b.ms; });
    return out;
}

void pcob(Bytes& out, const std::vector<HotCue>& cues, bool hot) {
    Bytes payload;
    put_u32(payload, hot ? 1 : 0);
    put_u16(payload, 0);
    put_u16(payload, static_cast<std::uint16_t>(cues.size()));
    put_u32(payload, 0xFFFFFFFF);
    anlz_section(out, "PCOB", payload, [&](Bytes& body) {
        for (std::size_t j = 0; j < cues.size(); ++j) {
            put_tag(body, "PCPT");
            put_u32(body, 28);
            put_u32(body, kPcptSize);
            put_u32(body, hot ? cues[j].slot : 0);
            put_u32(body, 0);
            put_u32(body, 0x00010000);
            put_u16(body, j == 0 ? kNoLink : static_cast<std::uint16_t>(j - 1));
            put_u16(body, j + 1 == cues.size() ? kNoLink : static_cast<std::uint16_t>(j + 1));
            body.push_back(1);
            body.push_back(0);
            put_u16(body, 1000);
            put_u32(body, cues[j].ms);
            put_u32(body, 0xFFFFFFFF);
            zeros(body, 16);
        }
    });
}

void pco2(Bytes& out, const std::vector<HotCue>& cues, bool hot) {
    Bytes payload;
    put_u32(payload, hot ? 1 : 0);
    put_u16(payload, static_cast<std::uint16_t>(cues.size()));
    put_u16(payload, 0);
    anlz_section(out, "PCO2", payload, [&](Bytes& body) {
        for (const HotCue& cue : cues) {
            put_tag(body, "PCP2");
            put_u32(body, 16);
            put_u32(body, kPcp2Size);
            put_u32(body, hot ? cue.slot : 0);
            body.push_back(1);
            body.push_back(0);
            put_u16(body, 1000);
            put_u32(body, cue.ms);
            put_u32(body, 0xFFFFFFFF);
            put_u32(body, 0x00010000);
            zeros(body, 12);
            const auto& colour = kSlotColours[(cue.slot - 1) & 3];
            if (hot) {
                body.insert(body.end(), colour.begin(), colour.end());
            } else {
                zeros(body, 4);
            }
            zeros(body, 40);
        }
    });
}

}  // namespace lumbra_export::anlz
