#pragma once
// Helpers for the embedder's tests: stand-in models and test signals.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace lumbra_engine::testing {

inline std::filesystem::path embed_test_dir() {
    return std::filesystem::path(LUMBRA_ENGINE_TEST_SOURCE_DIR) / "embed";
}

// Writes the four stand-in models into `dir`; `options` go to make_models.py.
inline bool make_models(const std::filesystem::path& dir, const std::string& options = "") {
    return run("/usr/bin/python3 " + quoted(embed_test_dir() / "make_models.py") + " " +
               quoted(dir) + " " + options);
}

// A chord of three partials with a slow tremolo, so that frames differ.
inline std::vector<float> music(double seconds, std::uint32_t rate, double base_hz = 220.0) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double tone = std::sin(2 * std::numbers::pi * base_hz * t) +
                            0.5 * std::sin(2 * std::numbers::pi * base_hz * 1.5 * t) +
                            0.25 * std::sin(2 * std::numbers::pi * base_hz * 2.5 * t);
        out[i] =
            static_cast<float>(0.3 * tone * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 1.3 * t)));
    }
    return out;
}

}  // namespace lumbra_engine::testing
