#pragma once
// Helpers for tests that build their audio files on the fly with the ffmpeg and sox tools.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lumbra_common_testing/temp_dir.hpp"

namespace lumbra_engine::testing {

using lumbra_common::testing::TempDir;

// Runs a shell command with its output silenced; true when it exits with status 0.
bool run(const std::string& command);

// A path in single quotes for the shell.
std::string quoted(const std::filesystem::path& path);

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);

// Deterministic pseudo-random integers spread over [-limit, limit].
std::vector<std::int32_t> noise(std::size_t count, std::int32_t limit, std::uint32_t seed);

// Little-endian raw PCM of 2 or 3 bytes per sample.
std::string raw_pcm(const std::vector<std::int32_t>& samples, int bytes_per_sample);

}  // namespace lumbra_engine::testing
