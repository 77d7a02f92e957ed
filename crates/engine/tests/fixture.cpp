#include "fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumbra_engine::testing {

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::int32_t> noise(std::size_t count, std::int32_t limit, std::uint32_t seed) {
    std::vector<std::int32_t> out(count);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& v : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto r = static_cast<std::uint32_t>(state >> 33);
        v = static_cast<std::int32_t>(r % (2u * static_cast<std::uint32_t>(limit) + 1)) - limit;
    }
    return out;
}

std::string raw_pcm(const std::vector<std::int32_t>& samples, int bytes_per_sample) {
    std::string out;
    out.reserve(samples.size() * static_cast<std::size_t>(bytes_per_sample));
    for (std::int32_t v : samples) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int b = 0; b < bytes_per_sample; ++b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
    }
    return out;
}

}  // namespace lumbra_engine::testing
