#pragma once
// The content fingerprint that recognises a file after a move: BLAKE3 over the size and the
// first and last 64 KiB, so at most 128 KiB of any file is read.

#include <cstdint>
#include <filesystem>
#include <string>

#include "lumbra_common/error.hpp"

namespace lumbra_library {

// The first 16 bytes, in lower-case hex, of BLAKE3 over: `size` as u64 little-endian, one read
// of up to 64 KiB at the start, and, only when `size` is above 128 KiB, one read of up to
// 64 KiB from 64 KiB before the end. `size` is the caller's, not read again.
lumbra_common::Result<std::string> content_fingerprint(const std::filesystem::path& path,
                                                       std::uint64_t size);

}  // namespace lumbra_library
