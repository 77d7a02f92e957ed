#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "lumbra_engine/fingerprint.hpp"
#include "pair_span.hpp"

namespace lumbra_engine::fingerprint {
namespace {

constexpr int kMaxDbin = 48;
constexpr int kFanOut = 3;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

std::vector<Pair> pairs(std::span<const Peak> peaks) {
    std::vector<Pair> out;
    for (std::size_t a = 0; a < peaks.size(); ++a) {
        const Peak& anchor = peaks[a];
        int made = 0;
        for (std::size_t t = a + 1; t < peaks.size() && made < kFanOut; ++t) {
            const std::uint32_t dt = peaks[t].frame - anchor.frame;
            if (dt > kMaxDt) break;
            const int dbin = int{peaks[t].bin} - int{anchor.bin};
            if (dt >= kMinDt && std::abs(dbin) <= kMaxDbin) {
                out.push_back({anchor.frame, anchor.bin, static_cast<std::int16_t>(dbin), dt});
                ++made;
            }
        }
    }
    return out;
}

std::vector<Landmark> landmarks(std::span<const float> samples, std::uint32_t rate) {
    const std::vector<Peak> found = peaks(samples, rate);
    const std::vector<Pair> paired = pairs(found);
    std::vector<Landmark> out;
    out.reserve(paired.size());
    for (const Pair& p : paired) out.push_back({landmark_hash(p.bin, p.dbin, p.dt), p.frame});
    return out;
}

std::vector<std::uint8_t> encode_landmarks(std::span<const Landmark> landmarks) {
    std::vector<std::uint8_t> out;
    out.reserve(landmarks.size() * 8);
    for (const Landmark& l : landmarks) {
        put_u32(out, l.hash);
        put_u32(out, l.frame);
    }
    return out;
}

std::vector<Landmark> decode_landmarks(std::span<const std::uint8_t> blob) {
    std::vector<Landmark> out;
    decode_landmarks(blob, out);
    return out;
}

void decode_landmarks(std::span<const std::uint8_t> blob, std::vector<Landmark>& out) {
    out.resize(blob.size() / 8);
    // The whole library's fingerprints pass through here for every set matched: on a
    // little-endian machine the stored form is the memory form, copied in one go.
    if constexpr (std::endian::native == std::endian::little && sizeof(Landmark) == 8 &&
                  std::is_trivially_copyable_v<Landmark>) {
        if (!out.empty()) std::memcpy(out.data(), blob.data(), out.size() * sizeof(Landmark));
    } else {
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] = {get_u32(blob.data() + 8 * k), get_u32(blob.data() + 8 * k + 4)};
    }
}

}  // namespace lumbra_engine::fingerprint
