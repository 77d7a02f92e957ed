#include "lumbra_engine/camelot.hpp"

#include <gtest/gtest.h>

#include "bpm.hpp"

namespace lumbra_engine::camelot {
namespace {

TEST(Camelot, ParsesEveryNotation) {
    const struct {
        const char* text;
        const char* camelot;  // nullptr: not a key
    } cases[] = {
        // Camelot
        {"8a", "8A"},
        {" 8A ", "8A"},
        {"08A", "8A"},
        {"+8a", "8A"},
        {"12b", "12B"},
        {"1A", "1A"},
        {"\u00A08B\u3000", "8B"},
        {"0A", nullptr},
        {"13B", nullptr},
        {"+A", nullptr},
        {"99999999999999999999a", nullptr},
        // Open Key
        {"1d", "8B"},
        {"6m", "1A"},
        {"12M", "7A"},
        {"5d", "12B"},
        {"6D", "1B"},
        {"0m", nullptr},
        {"13d", nullptr},
        // note names and modes
        {"Am", "8A"},
        {"a minor", "8A"},
        {"A min", "8A"},
        {"C", "8B"},
        {"c major", "8B"},
        {"Cmaj", "8B"},
        {"Bb", "6B"},
        {"Bbm", "3A"},
        {"B\u266Dm", "3A"},
        {"Ebm", "2A"},
        {"F#m", "11A"},
        {"F\u266F minor", "11A"},
        {"Ab", "4B"},
        {"Cb", "1B"},
        {"B#", "8B"},
        {"E flat", "12B"},
        {"Dmoll", "7A"},
        {"G ma", "6A"},
        {"G maj", "9B"},
        {"D dur", "10B"},
        {"g#", "4B"},
        {"C# m", "12A"},
        // not keys
        {"H", nullptr},
        {"X", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"\u266Fm", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = parse(c.text);
        if (c.camelot == nullptr) {
            EXPECT_FALSE(got.has_value()) << '"' << c.text << "\" gave " << got.value_or("");
        } else {
            EXPECT_EQ(got, std::optional<std::string>(c.camelot)) << '"' << c.text << '"';
        }
    }
}

// The pitch-class rule reproduces the wheel, and every Camelot and Open Key text of it parses
// back to itself.
TEST(Camelot, WheelRoundTrips) {
    const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const char* minor[] = {"5A",  "12A", "7A", "2A", "9A", "4A",
                           "11A", "6A",  "1A", "8A", "3A", "10A"};
    const char* major[] = {"8B", "3B", "10B", "5B",  "12B", "7B",
                           "2B", "9B", "4B",  "11B", "6B",  "1B"};
    for (int pc = 0; pc < 12; ++pc) {
        EXPECT_EQ(of_key(pc, true), minor[pc]);
        EXPECT_EQ(of_key(pc, false), major[pc]);
        EXPECT_EQ(of_key(pc + 12, true), minor[pc]);
        EXPECT_EQ(of_key(pc - 12, false), major[pc]);
        EXPECT_EQ(parse(std::string(names[pc]) + "m"), minor[pc]);
        EXPECT_EQ(parse(names[pc]), major[pc]);
        EXPECT_EQ(parse(minor[pc]), minor[pc]);
        EXPECT_EQ(parse(major[pc]), major[pc]);
    }
    for (int k = 1; k <= 12; ++k) {
        const int number = k < 6 ? k + 7 : k - 5;
        EXPECT_EQ(parse(std::to_string(k) + "m"), std::to_string(number) + "A");
        EXPECT_EQ(parse(std::to_string(k) + "d"), std::to_string(number) + "B");
    }
}

TEST(TagBpm, ParsesDecimalTexts) {
    const struct {
        const char* text;
        std::optional<float> bpm;
    } cases[] = {
        {"128", 128.0f},         {"128,5", 128.5f},     {" 124.25 ", 124.25f},
        {"+120", 120.0f},        {"0", std::nullopt},   {"-120", std::nullopt},
        {"", std::nullopt},      {"abc", std::nullopt}, {"120 bpm", std::nullopt},
        {"inf", std::nullopt},   {"nan", std::nullopt}, {"1e400", std::nullopt},
        {"1,2,3", std::nullopt}, {"+-5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tags::parse_bpm(c.text), c.bpm) << '"' << c.text << '"';
}

}  // namespace
}  // namespace lumbra_engine::camelot
