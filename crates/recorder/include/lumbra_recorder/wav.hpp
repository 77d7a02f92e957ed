#pragma once
// The take file: 24-bit PCM WAV that stays readable while it grows and turns into RF64 in place
// once it outgrows the 32-bit RIFF sizes.
//
// File layout (little-endian; total = data_bytes(); "RF64" once total + 72 >= 2^32):
//
//   OFFSET  SIZE  CONTENT AT CREATION          CONTENT AFTER update_header
//        0     4  "RIFF"                       "RIFF", or "RF64"
//        4     4  0                            total + 72 (file size - 8), or 0xFFFFFFFF
//        8     4  "WAVE"                       unchanged
//       12     4  "JUNK"                       "JUNK", or "ds64"
//       16     4  28                           28
//       20     8  0                            0, or RF64: RIFF size total + 72
//       28     8  0                            0, or RF64: data size total
//       36     8  0                            0, or RF64: frame count total / (channels x 3)
//       44     4  0                            0 (RF64: table length, no entries)
//       48     4  "fmt "                       unchanged
//       52     4  16                           unchanged
//       56     2  1 (PCM)                      unchanged
//       58     2  channels                     unchanged
//       60     4  rate                         unchanged
//       64     4  rate x channels x 3          unchanged
//       68     2  channels x 3 (block align)   unchanged
//       70     2  24 (bits per sample)         unchanged
//       72     4  "data"                       unchanged
//       76     4  0                            total, or 0xFFFFFFFF
//       80   ...  samples: interleaved, signed 24-bit, 3 bytes each, least significant first
//
// The JUNK chunk reserves the room of the ds64 chunk, so no sample ever moves.
//
// Threading: a writer is used by one thread at a time (created by the recorder thread, then moved
// into the disk thread). It owns its file descriptor.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumbra_common/error.hpp"
#include "lumbra_common/unique_fd.hpp"

namespace lumbra_recorder::wav {

inline constexpr std::size_t header_bytes = 80;
inline constexpr std::size_t buffer_bytes = 1 << 20;

class WavWriter {
  public:
    // Creates a new file (mode 0666 before the umask); an existing file is never replaced, it
    // makes this fail with the file system's error. The header waits in the buffer: nothing
    // reaches the disk before the first flush.
    static lumbra_common::Result<WavWriter> create(const std::filesystem::path& path,
                                                   std::uint16_t channels, std::uint32_t rate);

    WavWriter(WavWriter&& other) noexcept = default;
    WavWriter& operator=(WavWriter&&) = delete;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Without finish: flushes the buffer (errors ignored) and closes; the header keeps the sizes
    // of its last update.
    ~WavWriter();

    // Converts (clamped to [-1, 1], x 8,388,607, halves away from zero, NaN as 0) and appends.
    lumbra_common::Result<void> write(std::span<const float> samples);
    // Flushes, rewrites the sizes (RIFF or RF64) and forces the file to stable storage.
    lumbra_common::Result<void> update_header();
    // Updates the header and closes the file, reporting a write error the close reveals; returns
    // the file size, 80 + data_bytes().
    lumbra_common::Result<std::uint64_t> finish() &&;

    // Sample bytes written so far, buffered ones included.
    std::uint64_t data_bytes() const { return data_bytes_; }
    std::uint16_t channels() const { return channels_; }

  private:
    friend struct WavWriterSeam;  // lets tests start the byte count near the RIFF limit

    WavWriter(lumbra_common::UniqueFd fd, std::uint16_t channels, std::uint32_t rate);
    lumbra_common::Result<void> append(std::span<const std::uint8_t> bytes);
    lumbra_common::Result<void> flush();

    lumbra_common::UniqueFd fd_;
    std::vector<std::uint8_t> buffer_;   // bytes waiting for the file, at most buffer_bytes
    std::vector<std::uint8_t> scratch_;  // one batch of converted samples
    std::uint64_t data_bytes_ = 0;
    std::uint16_t channels_ = 0;
};

// The three bytes of one sample as written.
std::int32_t quantise(float x);

}  // namespace lumbra_recorder::wav
