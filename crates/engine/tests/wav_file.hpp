#pragma once
// Writes mono 32-bit float WAV files, so synthesised test signals reach the decoder unchanged.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace lumbra_engine::testing {

inline void write_float_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                            std::uint32_t rate) {
    const auto put = [](std::string& out, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * 4);
    std::string out = "RIFF";
    put(out, 36 + data, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 3, 2);  // IEEE float
    put(out, 1, 2);
    put(out, rate, 4);
    put(out, rate * 4, 4);
    put(out, 4, 2);
    put(out, 32, 2);
    out += "data";
    put(out, data, 4);
    const std::size_t header = out.size();
    out.resize(header + data);
    std::memcpy(out.data() + header, samples.data(), data);
    write_bytes(path, out);
}

}  // namespace lumbra_engine::testing
