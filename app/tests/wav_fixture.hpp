#pragma once
// Generated audio for the tests: mono 16-bit PCM WAV files (6 kHz by default: 40 samples to a
// column at 150 a second) of a sine whose loudness rises over the file, so that peaks and envelope
// are not flat.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumbra_app_lib::testing {

inline void write_wav(const std::filesystem::path& path, double seconds, std::uint32_t rate = 6000,
                      double frequency = 440.0) {
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const auto put = [](std::string& out, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    std::string out = "RIFF";
    put(out, 36 + frames * 2, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);  // PCM
    put(out, 1, 2);  // mono
    put(out, rate, 4);
    put(out, rate * 2, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, frames * 2, 4);
    out.reserve(out.size() + frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double level = 0.1 + 0.8 * static_cast<double>(i) / frames;
        const double x = level * std::sin(2.0 * M_PI * frequency * i / rate);
        put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 32767.0)), 2);
    }
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace lumbra_app_lib::testing
