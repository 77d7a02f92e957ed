#pragma once
// The sample rate, bit rate and VBR flag of an MP3 file, from its first audio frame, for the
// device database's track rows. Pure functions over their input; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace lumbra_export::mp3 {

struct Mp3Info {
    std::uint32_t sample_rate = 0;  // Hz of the first frame
    std::uint32_t bitrate = 0;      // kbit/s from the first frame's header
    bool vbr = false;               // the first frame holds a "Xing" or "VBRI" header

    bool operator==(const Mp3Info&) const = default;
};

// Largest audio head `probe` reads after the 10 bytes of the tag test.
inline constexpr std::size_t kHeadBytes = 65536;

// Reads the first 10 bytes, skips an ID3v2 tag and parses at most `kHeadBytes` from there. The
// file is opened non-blocking, so a FIFO or a device never blocks the call. Every failure (open,
// read, seek, no frame) gives no result.
std::optional<Mp3Info> probe(const std::filesystem::path& path);

// The first Layer III frame header in `bytes` (the start of a file or of its audio data) that the
// header after it confirms, or that lies too close to the end to be checked. Reads only `bytes`.
std::optional<Mp3Info> parse(std::span<const std::uint8_t> bytes);

}  // namespace lumbra_export::mp3
