// The pieces of the analysis files as tables: the saturating rounding, the beat grid, the hot-cue
// list, the resampler and the waveform byte encoders. Whole files are read back in
// anlz_reader_test.cpp.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "anlz_parts.hpp"
#include "lumbra_export/anlz.hpp"

namespace lumbra_export::anlz {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One input is rounded to both widths, so 70000 saturates at 16 bits but passes at 32. The 2.5 row
// rules out rounding half to even, which would give 2. NaN becomes 0, and out-of-range values must
// be clamped before the conversion, because C++ leaves converting them undefined.
TEST(ExportAnlzParts, RoundingIsHalfAwayFromZeroAndSaturates) {
    const struct {
        double x;
        std::uint16_t u16;
        std::uint32_t u32;
    } cases[] = {
        {0.5, 1, 1},
        {1.5, 2, 2},
        {2.5, 3, 3},
        {2.4999, 2, 2},
        {-0.4, 0, 0},
        {-0.6, 0, 0},
        {-1e20, 0, 0},
        {-kInf, 0, 0},
        {kNaN, 0, 0},
        {65534.5, 65535, 65535},
        {65535.4, 65535, 65535},
        {70000, 65535, 70000},
        {4294967294.5, 65535, 4294967295u},
        {1e30, 65535, 4294967295u},
        {kInf, 65535, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(round_saturating<std::uint16_t>(c.x), c.u16);
        EXPECT_EQ(round_saturating<std::uint32_t>(c.x), c.u32);
    }
}

TEST(ExportAnlzParts, BeatGrid) {
    using Beats = std::vector<Beat>;
    const std::optional<double> none;
    const struct {
        const char* name;
        std::optional<double> bpm, downbeat;
        double duration;
        // No value means the input allows no grid; an empty list means a usable grid with no beat
        // inside the duration. With a downbeat at 0.3 s and beats 0.5 s apart, the neighbours of a
        // 0.2 s track fall at -0.2 and 0.3, so its list is empty.
        std::optional<Beats> beats;
    } cases[] = {
        {"no tempo", none, 0.1, 10, std::nullopt},
        {"tempo 0", 0.0, 0.1, 10, std::nullopt},
        {"negative tempo", -120.0, 0.1, 10, std::nullopt},
        {"no downbeat", 120.0, none, 10, std::nullopt},
        {"infinite tempo", kInf, 0.1, 10, std::nullopt},
        {"NaN tempo", kNaN, 0.1, 10, std::nullopt},
        {"tempo 1e30", 1e30, 0.1, 10, std::nullopt},
        {"infinite downbeat", 120.0, kInf, 10, std::nullopt},
        {"NaN downbeat", 120.0, kNaN, 10, std::nullopt},
        {"infinite duration", 120.0, 0.1, kInf, std::nullopt},
        {"just over 2^24 beats", 60.0, 0.0, 16777216 + 10, std::nullopt},
        {"the tiny input", 120.0, 0.005, 0.02, Beats{{1, 12000, 5}}},
        {"beats before a late downbeat", 120.0, 1.7, 2.0,
         Beats{{2, 12000, 200}, {3, 12000, 700}, {4, 12000, 1200}, {1, 12000, 1700}}},
        {"negative downbeat", 120.0, -0.7, 1.0, Beats{{3, 12000, 300}, {4, 12000, 800}}},
        {"half a millisecond rounds up", 120.0, 0.0625, 0.6,
         Beats{{1, 12000, 63}, {2, 12000, 563}}},
        // 13.6 - 0.4 × 34 is -1.8e-15 in doubles.
        {"earliest beat a hair below 0", 150.0, 13.6, 1.0,
         Beats{{3, 15000, 0}, {4, 15000, 400}, {1, 15000, 800}}},
        {"tempo above 655.35", 700.0, 0.0, 0.1, Beats{{1, 0xFFFF, 0}, {2, 0xFFFF, 86}}},
        {"tempo just below the cap", 655.34, 0.0, 0.05, Beats{{1, 65534, 0}}},
        {"earliest beat at the duration", 120.0, 0.3, 0.2, Beats{}},
    };
    // Rows hold the beat in the bar, the tempo times 100 and the milliseconds. A downbeat at 1.7 s
    // and 120 BPM counts back through 1.2 and 0.7 to 0.2 s, so the grid opens on beat 2. At 700
    // BPM the stored tempo saturates, yet the spacing still follows the real one: 60 / 700 s gives
    // 86 ms.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(beat_grid(c.bpm, c.downbeat, c.duration), c.beats);
    }
    // Two hours at 655 BPM: 78,600 beats, each 1 to 4 in turn.
    const auto fast = beat_grid(655.0, 1.234, 7200.0);
    ASSERT_TRUE(fast);
    ASSERT_EQ(fast->size(), 78600u);
    // Starts at 1 because each beat is checked against the one before: 4 % 4 + 1 is 1 again. The
    // assertion stops at the first break instead of printing thousands.
    for (std::size_t i = 1; i < fast->size(); ++i) {
        ASSERT_EQ((*fast)[i].beat, (*fast)[i - 1].beat % 4 + 1) << i;
    }
}

TEST(ExportAnlzParts, HotCuesAreOrderedByMillisecondKeepingSlotOrder) {
    using Cues = std::array<std::optional<double>, 4>;
    using List = std::vector<HotCue>;
    const std::optional<double> none;
    const struct {
        const char* name;
        Cues cues;
        // Slots count from 1 and empty ones are left out. Sorting uses the rounded millisecond:
        // 0.0012 s and 0.0008 s both become 1, so slot 2 stays ahead of slot 4 although its cue is
        // later. 5e6 s is 5e9 ms, beyond 32 bits, and ties with infinity at the top.
        List list;
    } cases[] = {
        {"none", {none, none, none, none}, {}},
        {"by position", {1.0, none, 0.5, none}, {{3, 500}, {1, 1000}}},
        {"one millisecond", {none, 0.0012, none, 0.0008}, {{2, 1}, {4, 1}}},
        {"all four equal", {2.0, 2.0, 2.0, 2.0}, {{1, 2000}, {2, 2000}, {3, 2000}, {4, 2000}}},
        {"negative and NaN at 0", {0.25, -1.0, kNaN, -kInf}, {{2, 0}, {3, 0}, {4, 0}, {1, 250}}},
        {"infinite and too far at the top",
         {kInf, 5e6, 0.0015, none},
         {{3, 2}, {1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hot_cues(c.cues), c.list);
    }
}

TEST(ExportAnlzParts, Resampler) {
    using B = Bytes;
    const struct {
        const char* name;
        B source;
        std::size_t n;
        B out;
    } cases[] = {
        {"longer source: maxima", {1, 5, 2, 9, 3, 0, 7, 4}, 3, {5, 9, 7}},
        {"shorter source: lo + 1", {10, 20, 30}, 7, {10, 10, 10, 20, 20, 30, 30}},
        {"same length", {3, 1, 2}, 3, {3, 1, 2}},
        {"to one value", {3, 1, 200, 2}, 1, {200}},
        {"empty source", {}, 4, {0, 0, 0, 0}},
        {"one byte to four", {9}, 4, {9, 9, 9, 9}},
    };
    // Eight values into three split as {1, 5}, {2, 9, 3} and {0, 7, 4}, each giving its maximum so
    // that peaks survive. Three into seven repeat the value at i * 3 / 7, rounded down: indexes 0,
    // 0, 0, 1, 1, 2, 2. An empty source gives zeros but still the requested length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resample(c.source, c.n), c.out);
    }
}

TEST(ExportAnlzParts, WaveformBytes) {
    const struct {
        std::uint8_t peak;
        int envelope;  // -1: no whiteness source
        // In pwav and pwv3 the top three bits carry the whiteness and the low five the height.
        // Whiteness is envelope * 7 / 255 rounded down, so 36 gives 0 and 37 gives 1; without a
        // source it is 5.
        std::uint8_t pwav, pwv2, pwv3;
        // Holds the same height as pwv3, two bits up: peak 128 gives 16, and 16 << 2 on top of
        // 0x2F80 is 0x2FC0. The envelope plays no part.
        std::uint16_t pwv5;
    } cases[] = {
        {0, -1, 0xA2, 1, 0xA0, 0x2F80},     {255, -1, 0xB9, 15, 0xBF, 0x2FFC},
        {255, 255, 0xF9, 15, 0xFF, 0x2FFC}, {0, 0, 0x02, 1, 0x00, 0x2F80},
        {128, 100, 0x4E, 8, 0x50, 0x2FC0},  {128, 36, 0x0E, 8, 0x10, 0x2FC0},
        {128, 37, 0x2E, 8, 0x30, 0x2FC0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.peak) + " " + std::to_string(c.envelope));
        EXPECT_EQ(pwav_byte(c.peak, c.envelope), c.pwav);
        EXPECT_EQ(pwv2_byte(c.peak), c.pwv2);
        EXPECT_EQ(pwv3_byte(c.peak, c.envelope), c.pwv3);
        EXPECT_EQ(pwv5_entry(c.peak), c.pwv5);
    }
}

// The scrolling waveforms grow with the duration: one that is no track length is refused before
// anything is sized from it (an infinite one once asked for about 12 GB).
TEST(ExportAnlzParts, DurationsThatAreNoTrackLengthAreRefused) {
    const struct {
        double duration;
        const char* error;  // empty: the files are made
    } cases[] = {
        {0.003, ""},
        {300.0, ""},
        {86400.0, ""},
        {0.0, "duration of 0 s is not a track length"},
        {-1.0, "duration of -1 s is not a track length"},
        {86400.5, "duration of 86400.5 s is not a track length"},
        {1e12, "duration of 1e+12 s is not a track length"},
        {kInf, "duration of inf s is not a track length"},
        {-kInf, "duration of -inf s is not a track length"},
        {kNaN, "duration of nan s is not a track length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        AnlzInput in;
        // Tempo, downbeat and path stay valid, which leaves the duration as the only reason for a
        // refusal.
        in.bpm = 120.0;
        in.first_downbeat = 0.0;
        in.path = "/Contents/a.mp3";
        in.duration = c.duration;
        // An empty error string marks an accepted duration. The limit of 86400 s is itself
        // accepted, and 86400.5 is not.
        EXPECT_EQ(usable_duration(c.duration), *c.error == 0);
        for (const auto& made : {dat(in), ext(in)}) {
            if (*c.error == 0) {
                ASSERT_TRUE(made) << made.error().full();
                // More than the 28 bytes of the file header, so at least some section data was
                // written.
                EXPECT_GT(made->size(), 28u);
            } else {
                // Must stop the test if a file was made, because the error may only be read from a
                // failed result.
                ASSERT_FALSE(made);
                EXPECT_EQ(made.error().full(), c.error);
            }
        }
    }
}

}  // namespace
}  // namespace lumbra_export::anlz
