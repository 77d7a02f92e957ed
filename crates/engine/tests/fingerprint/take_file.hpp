#pragma once
// Writes WAV takes in the recorder's layout (80-byte header: RIFF or RF64, a 28-byte JUNK chunk
// that becomes "ds64", "fmt ", "data"), with knobs to damage the header for reader tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumbra_engine::fingerprint::testing {

struct TakeOptions {
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 24;
    std::uint16_t format = 1;
    bool rf64 = false;
    std::optional<std::uint64_t> stated_data_bytes;  // header's data size if not the true one
};

inline std::filesystem::path test_dir() {
    const char* base = std::getenv("LUMBRA_TEST_TMP");
    std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") / "fingerprint-tests";
    std::filesystem::create_directories(dir);
    return dir;
}

inline void put(std::string& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Interleaved samples -1..1, quantised as the recorder does (x 0x7FFFFF for 24 bits, halves away
// from zero).
inline std::string take_bytes(const std::vector<float>& interleaved, const TakeOptions& o) {
    const std::uint64_t data = interleaved.size() * (o.bits / 8);
    const std::uint64_t stated = o.stated_data_bytes.value_or(data);
    std::string out;
    out += o.rf64 ? "RF64" : "RIFF";
    put(out, o.rf64 ? 0xFFFFFFFFu : stated + 72, 4);
    out += "WAVE";
    out += o.rf64 ? "ds64" : "JUNK";
    put(out, 28, 4);
    put(out, o.rf64 ? stated + 72 : 0, 8);
    put(out, o.rf64 ? stated : 0, 8);
    put(out, o.rf64 ? stated / (o.channels * (o.bits / 8)) : 0, 8);
    put(out, 0, 4);
    out += "fmt ";
    put(out, 16, 4);
    put(out, o.format, 2);
    put(out, o.channels, 2);
    put(out, o.rate, 4);
    put(out, std::uint64_t{o.rate} * o.channels * (o.bits / 8), 4);
    put(out, o.channels * (o.bits / 8), 2);
    put(out, o.bits, 2);
    out += "data";
    put(out, o.rf64 ? 0xFFFFFFFFu : stated, 4);
    const double full = o.bits == 24 ? 8388607.0 : 32767.0;
    const int width = o.bits / 8;
    std::size_t at = out.size();
    out.resize(at + interleaved.size() * width);
    for (float x : interleaved) {
        const double c = std::fmax(-1.0, std::fmin(1.0, double{x}));
        const auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::round(c * full)));
        for (int k = 0; k < width; ++k) out[at++] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

inline std::filesystem::path write_take(const std::string& name,
                                        const std::vector<float>& interleaved,
                                        const TakeOptions& o = {}) {
    const std::filesystem::path path = test_dir() / name;
    write_file(path, take_bytes(interleaved, o));
    return path;
}

// Each mono sample on every channel.
inline std::vector<float> spread(const std::vector<float>& mono, std::uint16_t channels) {
    std::vector<float> out;
    out.reserve(mono.size() * channels);
    for (float x : mono) out.insert(out.end(), channels, x);
    return out;
}

}  // namespace lumbra_engine::fingerprint::testing
