#include "zorvat_dsp/analysis/result.hpp"

#include <array>

#include <fmt/format.h>

namespace zorvat_dsp::analysis {

namespace {

constexpr std::array<std::string_view, 12> kPitchNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                          "F#", "G",  "G#", "A",  "A#", "B"};

}  // namespace

std::string Key::name() const {
    const std::string_view pitch = kPitchNames[tonic % 12];
    return mode == Minor ? fmt::format("{}m", pitch) : std::string(pitch);
}

std::string Key::camelot() const {
    // Walking the circle of fifths: p is the tonic's position counted in fifths from C.
    const std::uint32_t p = (7 * (tonic % 12)) % 12;
    if (mode == Minor) return fmt::format("{}A", p < 8 ? p + 5 : p - 7);
    return fmt::format("{}B", p < 5 ? p + 8 : p - 4);
}

std::string Key::debug() const {
    return fmt::format("{}({})", mode == Minor ? "Minor" : "Major", tonic);
}

std::string_view name(AnalysisFlag flag) {
    switch (flag) {
        case AnalysisFlag::LowBpmConfidence:
            return "LowBpmConfidence";
        case AnalysisFlag::WeakTonality:
            return "WeakTonality";
        case AnalysisFlag::UnstableGrid:
            return "UnstableGrid";
    }
    return "Unknown";
}

}  // namespace zorvat_dsp::analysis
