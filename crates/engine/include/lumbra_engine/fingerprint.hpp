#pragma once
// Spectral-peak-pair landmarks: the constellation of prominent peaks of a 16 kHz spectrogram
// (frames of 1024 samples every 256, so 16 ms a frame), neighbouring peaks paired, each pair a
// 21-bit hash anchored at its first peak's frame. Pure computation: any number of calls may run
// at once on different threads.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumbra_engine/error.hpp"

namespace lumbra_engine::fingerprint {

// Frames per second of the analysis grid (256-sample hop at 16 kHz).
inline constexpr float kFramesPerSecond = 62.5f;
// Every landmark hash is below this.
inline constexpr std::uint32_t kHashCount = 1u << 21;

struct Peak {
    std::uint32_t frame = 0;  // frame index from the start of the signal
    std::uint16_t bin = 0;    // 2..255, 15.625 Hz each
    bool operator==(const Peak&) const = default;
};

struct Pair {
    std::uint32_t frame = 0;  // the anchor's frame
    std::uint16_t bin = 0;    // the anchor's bin
    std::int16_t dbin = 0;    // target bin minus anchor bin, -48..48
    std::uint32_t dt = 0;     // target frame minus anchor frame, 2..48
    bool operator==(const Pair&) const = default;
};

struct Landmark {
    std::uint32_t hash = 0;   // bin << 13 | (dbin + 64) << 6 | dt
    std::uint32_t frame = 0;  // the anchor's frame
    bool operator==(const Landmark&) const = default;
};

constexpr std::uint32_t landmark_hash(std::uint32_t bin, std::int32_t dbin, std::uint32_t dt) {
    return bin << 13 | static_cast<std::uint32_t>(dbin + 64) << 6 | dt;
}

// The signal's peaks, sorted by frame, then bin. Worked in blocks of 60 s, so memory stays
// bounded whatever the length. A rate of 0 gives no peaks.
std::vector<Peak> peaks(std::span<const float> samples, std::uint32_t rate);

// Pairs of peaks sorted by frame then bin: up to three per anchor, 2..48 frames later and within
// 48 bins.
std::vector<Pair> pairs(std::span<const Peak> peaks);

// The hashes of the signal's pairs, in pair order.
std::vector<Landmark> landmarks(std::span<const float> samples, std::uint32_t rate);

// Decodes the whole file to mono and returns its landmarks, or the decoder's error unchanged.
Result<std::vector<Landmark>> landmarks_of_file(const std::filesystem::path& path);

// The stored form: each landmark as hash then frame, u32 little-endian, 8 bytes, no header.
std::vector<std::uint8_t> encode_landmarks(std::span<const Landmark> landmarks);
// Reads the stored form back; a damaged blob's trailing partial record is ignored.
std::vector<Landmark> decode_landmarks(std::span<const std::uint8_t> blob);
// The same into `out`, reusing its storage.
void decode_landmarks(std::span<const std::uint8_t> blob, std::vector<Landmark>& out);

}  // namespace lumbra_engine::fingerprint
