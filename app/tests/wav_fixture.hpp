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

// `v` in its low `bytes` bytes, little-endian, as RIFF wants.
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The 44-byte header of a mono 16-bit PCM WAV file holding `data` bytes of samples.
inline std::string mono16_header(std::uint32_t data, std::uint32_t rate) {
    std::string out = "RIFF";
    put_le(out, 36 + data, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 1, 2);  // mono
    put_le(out, rate, 4);
    put_le(out, rate * 2, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data, 4);
    return out;
}

// The recorder's 80-byte header (a JUNK chunk before "fmt ") for `frames` 24-bit stereo frames.
inline std::string take_header(std::uint64_t frames, std::uint32_t rate) {
    const std::uint64_t data = frames * 6;
    std::string out = "RIFF";
    put_le(out, data + 72, 4);
    out += "WAVEJUNK";
    put_le(out, 28, 4);
    out.append(28, '\0');
    out += "fmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 2, 2);  // stereo
    put_le(out, rate, 4);
    put_le(out, std::uint64_t{rate} * 6, 4);
    put_le(out, 6, 2);
    put_le(out, 24, 2);
    out += "data";
    put_le(out, data, 4);
    return out;
}

inline void write_wav(const std::filesystem::path& path, double seconds, std::uint32_t rate = 6000,
                      double frequency = 440.0) {
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string out = mono16_header(frames * 2, rate);
    out.reserve(out.size() + frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double level = 0.1 + 0.8 * static_cast<double>(i) / frames;
        const double x = level * std::sin(2.0 * M_PI * frequency * i / rate);
        put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 32767.0)), 2);
    }
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Mono samples (-1..1) as a 16-bit PCM WAV file.
inline void write_pcm_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                          std::uint32_t rate) {
    std::string out = mono16_header(static_cast<std::uint32_t>(samples.size() * 2), rate);
    for (float x : samples) {
        const double c = std::fmax(-1.0, std::fmin(1.0, double{x}));
        put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0))),
               2);
    }
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
}

// A 24-bit stereo take of `seconds` of silence in the recorder's 80-byte layout, as a sparse file:
// long takes without the disk they would fill.
inline void write_sparse_take(const std::filesystem::path& path, double seconds,
                              std::uint32_t rate) {
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    const std::string out = take_header(frames, rate);
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
    std::filesystem::resize_file(path, out.size() + frames * 6);
}

}  // namespace lumbra_app_lib::testing
