#include "zorvat_dsp/analysis/result.hpp"

#include <gtest/gtest.h>

namespace zorvat_dsp::analysis {
namespace {

TEST(Key, NamesAndCamelotFormsOfAllTwentyFourKeys) {
    struct Case {
        Key key;
        const char* name;
        const char* camelot;
    };
    const Case cases[] = {
        {{Key::Major, 0}, "C", "8B"},    {{Key::Major, 1}, "C#", "3B"},
        {{Key::Major, 2}, "D", "10B"},   {{Key::Major, 3}, "D#", "5B"},
        {{Key::Major, 4}, "E", "12B"},   {{Key::Major, 5}, "F", "7B"},
        {{Key::Major, 6}, "F#", "2B"},   {{Key::Major, 7}, "G", "9B"},
        {{Key::Major, 8}, "G#", "4B"},   {{Key::Major, 9}, "A", "11B"},
        {{Key::Major, 10}, "A#", "6B"},  {{Key::Major, 11}, "B", "1B"},
        {{Key::Minor, 0}, "Cm", "5A"},   {{Key::Minor, 1}, "C#m", "12A"},
        {{Key::Minor, 2}, "Dm", "7A"},   {{Key::Minor, 3}, "D#m", "2A"},
        {{Key::Minor, 4}, "Em", "9A"},   {{Key::Minor, 5}, "Fm", "4A"},
        {{Key::Minor, 6}, "F#m", "11A"}, {{Key::Minor, 7}, "Gm", "6A"},
        {{Key::Minor, 8}, "G#m", "1A"},  {{Key::Minor, 9}, "Am", "8A"},
        {{Key::Minor, 10}, "A#m", "3A"}, {{Key::Minor, 11}, "Bm", "10A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.name(), c.name) << c.key.debug();
        EXPECT_EQ(c.key.camelot(), c.camelot) << c.key.debug();
    }
}

TEST(Key, TonicsFromTwelveUpAreReadModuloTwelve) {
    const Key a_minor{Key::Minor, 21};
    EXPECT_EQ(a_minor.name(), "Am");
    EXPECT_EQ(a_minor.camelot(), "8A");
    EXPECT_EQ(a_minor.debug(), "Minor(21)");
    EXPECT_EQ((Key{Key::Minor, 9}).debug(), "Minor(9)");
    EXPECT_EQ((Key{Key::Major, 6}).debug(), "Major(6)");
}

TEST(AnalysisResult, DefaultsAreTheEmptyResult) {
    const AnalysisResult result;
    EXPECT_EQ(result.bpm, 0.0f);
    EXPECT_EQ(result.key, (Key{Key::Major, 0}));
    EXPECT_TRUE(result.beat_grid.beats.empty());
    EXPECT_EQ(result.metadata.algorithm_version, "0.1.0-alpha");
    EXPECT_EQ(result.metadata.methods,
              (std::vector<std::string>{"energy_flux", "chroma_extraction", "key_detection"}));
    EXPECT_FALSE(result.metadata.tempogram_candidates.has_value());
    EXPECT_FALSE(result.metadata.multires_triggered.has_value());
    EXPECT_EQ(static_cast<int>(AnalysisFlag::UnstableGrid), 2);
    EXPECT_EQ(name(AnalysisFlag::WeakTonality), "WeakTonality");
}

}  // namespace
}  // namespace zorvat_dsp::analysis
