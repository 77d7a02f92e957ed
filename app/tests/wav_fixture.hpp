#pragma once
// Generated audio for the tests: mono 16-bit PCM WAV files (6 kHz by default: 40 samples to a
// column at 150 a second) of a sine whose loudness rises over the file, so that peaks and envelope
// are not flat; and long silent takes as sparse files.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Mono samples (-1..1) as a 16-bit PCM WAV file.
inline void write_pcm_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                          std::uint32_t rate) {
    const auto put = [](std::string& out, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put(out, 36 + data, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);  // PCM
    put(out, 1, 2);  // mono
    put(out, rate, 4);
    put(out, rate * 2, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, data, 4);
    for (float x : samples) {
        const double c = std::fmax(-1.0, std::fmin(1.0, double{x}));
        put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0))),
            2);
    }
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
}

// A 24-bit stereo take of `seconds` of silence in the recorder's 80-byte layout, as a sparse file:
// long takes without the disk they would fill.
inline void write_sparse_take(const std::filesystem::path& path, double seconds,
                              std::uint32_t rate) {
    const auto data = static_cast<std::uint64_t>(seconds * rate) * 6;
    const auto put = [](std::string& out, std::uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    std::string out = "RIFF";
    put(out, data + 72, 4);
    out += "WAVEJUNK";
    put(out, 28, 4);
    out.append(28, '\0');
    out += "fmt ";
    put(out, 16, 4);
    put(out, 1, 2);  // PCM
    put(out, 2, 2);  // stereo
    put(out, rate, 4);
    put(out, std::uint64_t{rate} * 6, 4);
    put(out, 6, 2);
    put(out, 24, 2);
    out += "data";
    put(out, data, 4);
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
    std::filesystem::resize_file(path, out.size() + data);
}

}  // namespace lumbra_app_lib::testing
