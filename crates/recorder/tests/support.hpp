#pragma once
// Scratch folder, file reading and the seam that starts a writer's byte count high.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lumbra_recorder/wav.hpp"

namespace lumbra_recorder::wav {

struct WavWriterSeam {
    static void set_data_bytes(WavWriter& writer, std::uint64_t bytes) {
        writer.data_bytes_ = bytes;
    }
};

}  // namespace lumbra_recorder::wav

namespace lumbra_recorder::testing {

// A fresh folder per test.
inline std::filesystem::path scratch_dir() {
    const char* base = std::getenv("LUMBRA_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir =
        std::filesystem::path(base ? base : "/tmp") / "recorder-tests" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint64_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int k = size - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

}  // namespace lumbra_recorder::testing
