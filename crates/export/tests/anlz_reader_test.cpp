// Analysis files read back by the separately written reader: the sections in order, their lengths
// adding up to the file, and every decoded value equal to what the input gives when computed
// here straight from the format's rules.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "anlz_reader.hpp"
#include "lumbra_export/anlz.hpp"

namespace lumbra_export::anlz {
namespace {

using nlohmann::json;
using test::Reading;
using Bytes = std::vector<std::uint8_t>;

constexpr double kInfinite = std::numeric_limits<double>::infinity();

// Owns what an AnlzInput borrows.
struct Track {
    std::optional<double> bpm = 124.0;
    std::optional<double> downbeat = 0.3;
    std::array<std::optional<double>, 4> cues{};
    std::string path = "/Contents/Artist/Album/track.mp3";
    Bytes peaks;
    double duration = 3.0;
    std::optional<Bytes> envelope;
    std::optional<std::pair<Bytes, Bytes>> detail;

    AnlzInput input() const {
        AnlzInput in;
        in.bpm = bpm;
        in.first_downbeat = downbeat;
        in.cues = cues;
        in.path = path;
        in.peaks = peaks;
        in.duration = duration;
        if (envelope) in.envelope = ByteSpan(*envelope);
        if (detail) in.detail = DetailBytes{detail->first, detail->second};
        return in;
    }
};

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// --- the format's rules, computed straight from the input ------------------------------

std::vector<int> reference_resample(const Bytes& source, std::size_t n) {
    std::vector<int> out;
    const std::size_t d = source.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Output k is the highest source value in [lo, hi). Multiplying before dividing spreads
        // the remainder over the outputs: 800 values into 400 gives pairs, and 377 into 375 gives
        // single values except at k = 187 and k = 374, which each cover two.
        const std::size_t lo = d * k / n;
        // When n exceeds d, lo + 1 still gives the slice one value: four values into 400 repeat
        // 100 times each. The cap at d matters for an empty source, where hi becomes 0, the loop
        // is skipped and the output is 0.
        const std::size_t hi = std::min(d, std::max(d * (k + 1) / n, lo + 1));
        int top = 0;
        for (std::size_t i = lo; i < hi; ++i) top = std::max<int>(top, source[i]);
        out.push_back(top);
    }
    return out;
}

// -1 for every value when there is no whiteness source.
std::vector<int> reference_whiteness(const std::optional<Bytes>& envelope, std::size_t n) {
    // An absent envelope and an empty one part here: the empty one is resampled to zeros, which
    // white() turns into 0 and not 0xA0.
    return envelope ? reference_resample(*envelope, n) : std::vector<int>(n, -1);
}

int white(int e) {
    // The division must come before the multiplication: e * 7 / 255 is a whole level from 0 to 7,
    // and times 32 it fills the top three bits and leaves the low five for the height. 170 gives
    // 1190 / 255 = 4, so 0x80; 255 gives 0xE0.
    return e < 0 ? 0xA0 : e * 7 / 255 * 32;
}

std::size_t scroll_count(double duration) {
    // Rounded to the nearest column, with at least one kept: 2.5 s gives 375, while 0.003 s gives
    // 0.45, which rounds to 0 and is raised to 1.
    return std::max<std::size_t>(static_cast<std::size_t>(std::llround(duration * 150)), 1);
}

json reference_beats(const Track& t) {
    // Starting as an array makes a grid without beats compare as [] and not as null.
    json beats = json::array();
    const double p = 60 / *t.bpm, m = *t.downbeat;
    // Beats are numbered from the downbeat, which is 0, and counting starts at the earliest one
    // not before the start of the track. With a downbeat at 1.9 s and 124 BPM, 1.9 / 0.4839 =
    // 3.93, so i starts at -3 and the first beat is at 448 ms.
    for (long long i = -static_cast<long long>(std::floor(m / p));; ++i) {
        const double u = m + p * static_cast<double>(i);
        if (u >= t.duration) break;
        // The remainder of a negative i is not positive in C++, so 4 is added before the second
        // one: i = -3 gives 1 and so bar position 2. The tempo is in hundredths and held to 16
        // bits: 700 BPM would be 70000 and becomes 65535.
        beats.push_back({(i % 4 + 4) % 4 + 1, std::min(std::llround(*t.bpm * 100), 0xFFFFLL),
                         std::max(std::llround(u * 1000), 0LL)});
    }
    return beats;
}

const json kColours = {{0x16, 0x28, 0xE2, 0x14},
                       {0x01, 0x30, 0x5A, 0xFF},
                       {0x12, 0x10, 0xB1, 0x76},
                       {0x2A, 0xE6, 0x28, 0x28}};

// An expected list entry: slot is the index into Track::cues plus 1, and ms is wide enough for the
// 0xFFFFFFFF expected of an infinite cue.
struct Cue {
    int slot;
    long long ms;
};

// A batch of tracks, each written as DAT and EXT and read back in one reader run.
class Batch {
  public:
    void add(const Track& t) {
        // DAT goes in before EXT, so track i has images 2i and 2i + 1, the places operator[]
        // reads. The images are owned here, so the Track may be gone before they are read.
        images_.push_back(*dat(t.input()));
        images_.push_back(*ext(t.input()));
    }
    // The DAT and EXT readings of the i-th track added.
    std::pair<const Reading&, const Reading&> operator[](std::size_t i) {
        // The first lookup reads all the images at once, so every track must be added before it; a
        // later one would have no reading and at() would throw. The returned references last as
        // long as the batch.
        if (readings_.empty()) readings_ = test::read_anlz(images_);
        return {readings_.at(2 * i), readings_.at(2 * i + 1)};
    }

  private:
    std::vector<Bytes> images_;
    std::vector<Reading> readings_;
};

// Both files' every field against the rules; `cues` is the expected hot list.
void expect_files(const Track& t, const std::vector<Cue>& cues, bool grid,
                  std::pair<const Reading&, const Reading&> files) {
    const auto& [d, e] = files;
    ASSERT_EQ(d.status, 0) << d.problems();
    ASSERT_EQ(e.status, 0) << e.problems();

    std::vector<std::string> dat_tags = {"PPTH", "PVBR", "PQTZ", "PWAV", "PWV2", "PCOB", "PCOB"};
    // Index 2 is PQTZ: without a grid that section is absent, not empty, and the others keep their
    // order.
    if (!grid) dat_tags.erase(dat_tags.begin() + 2);
    EXPECT_EQ(d.tags(), dat_tags);
    EXPECT_EQ(e.tags(), (std::vector<std::string>{"PPTH", "PWV3", "PCOB", "PCOB", "PCO2", "PCO2",
                                                  "PWV5", "PWV4"}));
    for (const Reading* r : {&d, &e}) {
        EXPECT_EQ(r->json["header"]["file_length"], r->json["file_length"]);
        const json path = r->one("PPTH");
        EXPECT_EQ(path["path"], t.path);
        EXPECT_EQ(path["body_length"], 2 * path["units"].get<int>());

        const auto lists = r->all("PCOB");
        ASSERT_EQ(lists.size(), 2u);
        // The hot cues are in the kind 1 list. The kind 0 list is still expected, with no entries
        // and a length of just 24 bytes.
        EXPECT_EQ(lists[0]["kind"], 1);
        EXPECT_EQ(lists[1]["kind"], 0);
        EXPECT_EQ(lists[1]["count"], 0);
        EXPECT_EQ(lists[1]["total_length"], 24);
        for (const json& list : lists) {
            EXPECT_EQ(list["u16"], 0);
            EXPECT_EQ(list["u20"], 0xFFFFFFFFu);
        }
        EXPECT_EQ(lists[0]["count"], cues.size());
        const json& hot = lists[0]["entries"];
        ASSERT_EQ(hot.size(), cues.size());
        for (std::size_t j = 0; j < cues.size(); ++j) {
            // Entries are linked by their index in this list, not by slot, and 0xFFFF marks both
            // ends: three cues have previous 0xFFFF, 0, 1 and next 1, 2, 0xFFFF.
            const json want = {{"slot", cues[j].slot},
                               {"u16", 0},
                               {"u20", 0x10000},
                               {"previous", j == 0 ? 0xFFFF : j - 1},
                               {"next", j + 1 == cues.size() ? 0xFFFF : j + 1},
                               {"type", 1},
                               {"u29", 0},
                               {"u30", 1000},
                               {"ms", cues[j].ms},
                               {"u36", 0xFFFFFFFFu},
                               {"tail_zero", true}};
            EXPECT_EQ(hot[j], want) << j;
        }
    }

    // The offset is copied from the reading itself, so it is not tested here; the other fields are
    // pinned.
    EXPECT_EQ(d.one("PVBR"), (json{{"tag", "PVBR"},
                                   {"offset", d.one("PVBR")["offset"]},
                                   {"header_length", 16},
                                   {"total_length", 16 + 1604},
                                   {"u12", 0},
                                   {"body_length", 1604},
                                   {"zero", true}}));
    // reference_beats dereferences the tempo and the downbeat, so it may run only for a track that
    // has both.
    if (grid) {
        const json q = d.one("PQTZ");
        EXPECT_EQ(q["u12"], 0);
        EXPECT_EQ(q["u16"], 0x00080000);
        EXPECT_EQ(q["count"], q["beats"].size());
        EXPECT_EQ(q["beats"], reference_beats(t));
    }

    const auto overview = reference_resample(t.peaks, 400);
    const auto overview_white = reference_whiteness(t.envelope, 400);
    std::vector<int> pwav;
    for (std::size_t k = 0; k < 400; ++k) {
        // Height is in the low five bits and whiteness in the top three. Adding 127 rounds the
        // division to the nearest: a peak of 255 gives 2 + 23 = 25, one of 128 gives 2 + 3071 /
        // 255 = 14, and silence still has a height of 2.
        pwav.push_back((2 + (23 * overview[k] + 127) / 255) | white(overview_white[k]));
    }
    EXPECT_EQ(d.one("PWAV")["count"], 400);
    EXPECT_EQ(d.one("PWAV")["u16"], 0x10000);
    EXPECT_EQ(d.one("PWAV")["bytes"], json(pwav));
    std::vector<int> pwv2;
    for (int p : reference_resample(t.peaks, 100)) pwv2.push_back(1 + (14 * p + 127) / 255);
    EXPECT_EQ(d.one("PWV2")["count"], 100);
    EXPECT_EQ(d.one("PWV2")["u16"], 0x10000);
    EXPECT_EQ(d.one("PWV2")["bytes"], json(pwv2));

    // A detail replaces peaks and envelope together in the scrolling and colour waveforms; the
    // overviews above still come from t.peaks and t.envelope.
    const Bytes& scroll = t.detail ? t.detail->first : t.peaks;
    const std::optional<Bytes> scroll_env = t.detail ? std::optional(t.detail->second) : t.envelope;
    const std::size_t n = scroll_count(t.duration);
    const auto peaks = reference_resample(scroll, n);
    const auto whites = reference_whiteness(scroll_env, n);
    std::vector<int> pwv3, pwv5;
    for (std::size_t k = 0; k < n; ++k) {
        // A height of at most 31 fits in the five bits below the whiteness. In PWV5 it is shifted
        // into bits 2 to 6, so a peak of 255 gives 0x2F80 | 0x7C = 0x2FFC.
        const int h = (peaks[k] * 31 + 127) / 255;
        pwv3.push_back(h | white(whites[k]));
        pwv5.push_back(0x2F80 | h << 2);
    }
    const json w3 = e.one("PWV3"), w5 = e.one("PWV5"), w4 = e.one("PWV4");
    EXPECT_EQ(w3["entry_size"], 1);
    EXPECT_EQ(w3["count"], n);
    EXPECT_EQ(w3["u20"], 0x00960000);
    EXPECT_EQ(w3["bytes"], json(pwv3));
    EXPECT_EQ(w5["entry_size"], 2);
    EXPECT_EQ(w5["count"], n);
    EXPECT_EQ(w5["u20"], 0x00960305);
    EXPECT_EQ(w5["entries"], json(pwv5));

    const auto colour_peaks = reference_resample(scroll, 1200);
    const auto colour_env = reference_whiteness(scroll_env, 1200);
    json pwv4 = json::array();
    for (std::size_t k = 0; k < 1200; ++k) {
        const int s = colour_peaks[k] * 127 / 255;
        // The divisions here cut and don't round. The first value follows the envelope when there
        // is one and the peaks otherwise. A peak of 255 without an envelope gives 127, 127, 127,
        // 101, 63, 25.
        pwv4.push_back({scroll_env ? colour_env[k] * 127 / 255 : s, s, s, s * 4 / 5, s / 2, s / 5});
    }
    EXPECT_EQ(w4["entry_size"], 6);
    EXPECT_EQ(w4["count"], 1200);
    EXPECT_EQ(w4["u20"], 0);
    EXPECT_EQ(w4["entries"], pwv4);

    const auto extended = e.all("PCO2");
    ASSERT_EQ(extended.size(), 2u);
    EXPECT_EQ(extended[0]["kind"], 1);
    EXPECT_EQ(extended[1]["kind"], 0);
    EXPECT_EQ(extended[1]["count"], 0);
    EXPECT_EQ(extended[1]["total_length"], 20);
    EXPECT_EQ(extended[0]["count"], cues.size());
    for (std::size_t j = 0; j < cues.size(); ++j) {
        // These entries have no links, so their position alone carries the time order. The colour
        // goes with the slot, not with the place in the list.
        const json want = {
            {"slot", cues[j].slot}, {"type", 1},        {"u17", 0},
            {"u18", 1000},          {"ms", cues[j].ms}, {"u24", 0xFFFFFFFFu},
            {"u28", 0x10000},       {"zero_32", true},  {"colour", kColours[cues[j].slot - 1]},
            {"tail_zero", true}};
        EXPECT_EQ(extended[0]["entries"][j], want) << j;
    }
}

// The cases vary one track and keep its cues, so they expect the same list, ordered by time: slot
// 2 at 250 ms, slot 1 at 1500, slot 4 at 2000; slot 3 is unset.
TEST(ExportAnlzReader, EveryValueReadsBackAsTheRulesGiveIt) {
    const std::optional<double> none;
    Track typical;
    typical.peaks = random_bytes(800, 1);
    typical.envelope = random_bytes(800, 2);
    typical.cues = {1.5, 0.25, none, 2.0};
    Track detailed = typical;
    detailed.detail = {random_bytes(450, 3), random_bytes(450, 4)};
    Track detail_longer = typical;  // a detail of slightly more buckets than 150 a second
    detail_longer.duration = 2.5;
    detail_longer.detail = {random_bytes(377, 5), random_bytes(377, 6)};
    Track empty_peaks = typical;
    empty_peaks.peaks.clear();
    Track no_envelope = typical;
    no_envelope.envelope.reset();
    Track empty_envelope = typical;
    empty_envelope.envelope = Bytes{};
    Track short_track = typical;
    // The cues now lie past the end of the track and are still expected in the lists.
    short_track.duration = 0.003;
    short_track.bpm.reset();
    Track four_peaks = typical;
    four_peaks.peaks = {0, 85, 170, 255};
    four_peaks.envelope = Bytes{255, 170, 85, 0};
    Track late_downbeat = typical;
    late_downbeat.downbeat = 1.9;
    Track fast = typical;
    fast.bpm = 700;

    const struct {
        const char* name;
        const Track& track;
        std::vector<Cue> cues;
        bool grid;
    } cases[] = {
        {"typical", typical, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"with a detail waveform", detailed, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"with a longer detail", detail_longer, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"empty peaks", empty_peaks, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"no envelope", no_envelope, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"empty envelope", empty_envelope, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"3 ms, no grid", short_track, {{2, 250}, {1, 1500}, {4, 2000}}, false},
        {"four peaks", four_peaks, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"late downbeat", late_downbeat, {{2, 250}, {1, 1500}, {4, 2000}}, true},
        {"700 BPM", fast, {{2, 250}, {1, 1500}, {4, 2000}}, true},
    };
    Batch batch;
    for (const auto& c : cases) batch.add(c.track);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        expect_files(cases[i].track, cases[i].cues, cases[i].grid, batch[i]);
    }
}

// Tempos that are missing, zero, negative, infinite or 1e30, and downbeats that are missing or
// NaN, are expected to cost the file its PQTZ section alone.
TEST(ExportAnlzReader, GridlessTracksKeepEveryOtherSection) {
    const std::optional<double> none;
    const struct {
        const char* name;
        std::optional<double> bpm, downbeat;
    } cases[] = {
        {"no tempo", none, 0.3},
        {"tempo 0", 0.0, 0.3},
        {"tempo -5", -5.0, 0.3},
        {"no downbeat", 124.0, none},
        {"infinite tempo", kInfinite, 0.3},
        {"tempo 1e30", 1e30, 0.3},
        {"NaN downbeat", 124.0, std::numeric_limits<double>::quiet_NaN()},
    };
    Batch batch;
    std::vector<Track> tracks;
    for (const auto& c : cases) {
        Track t;
        t.peaks = random_bytes(100, 7);
        t.bpm = c.bpm;
        t.downbeat = c.downbeat;
        tracks.push_back(t);
    }
    // A downbeat after the end still writes the grid: its earliest beat, at or after 0.
    Track late;
    // 20 / 0.4839 = 41.3, so the count goes back 41 beats to 161 ms, which has bar position 4.
    late.downbeat = 20.0;
    Track empty_grid;  // the earliest beat not below the duration: a grid of no beats
    empty_grid.duration = 0.2;
    for (const Track& t : tracks) batch.add(t);
    batch.add(late);
    batch.add(empty_grid);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expect_files(tracks[i], {}, false, batch[i]);
    }
    expect_files(late, {}, true, batch[tracks.size()]);
    expect_files(empty_grid, {}, true, batch[tracks.size() + 1]);
    EXPECT_EQ(batch[tracks.size() + 1].first.one("PQTZ")["count"], 0);
}

// Literal values don't depend on the reference functions above, so a mistake shared by them and
// the writer would still show.
TEST(ExportAnlzReader, FlatAndShortWaveformsHaveTheirLiteralBytes) {
    Track empty;
    empty.duration = 0.003;
    Track empty_envelope = empty;
    empty_envelope.envelope = Bytes{};
    // The engine's overview of 800 buckets: two to a PWAV byte, eight to a PWV2 byte.
    Track overview;
    overview.peaks.assign(800, 0);
    overview.peaks[1] = 255;    // PWAV byte 0, PWV2 byte 0
    overview.peaks[798] = 128;  // PWAV byte 399, PWV2 byte 99
    Batch batch;
    batch.add(empty);
    batch.add(empty_envelope);
    batch.add(overview);
    const auto& [d, e] = batch[0];
    // Height 2 with the 0xA0 of a missing envelope; with the empty envelope further down the byte
    // is a bare 2.
    EXPECT_EQ(d.one("PWAV")["bytes"], json(std::vector<int>(400, 0xA2)));
    EXPECT_EQ(d.one("PWV2")["bytes"], json(std::vector<int>(100, 1)));
    EXPECT_EQ(e.one("PWV3")["bytes"], json({0xA0}));
    EXPECT_EQ(e.one("PWV5")["entries"], json({0x2F80}));
    EXPECT_EQ(e.one("PWV4")["entries"][1199], json({0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(batch[1].first.one("PWAV")["bytes"], json(std::vector<int>(400, 2)));

    const Reading& o = batch[2].first;
    const json pwav = o.one("PWAV")["bytes"];
    EXPECT_EQ(pwav[0], 0xB9);
    EXPECT_EQ(pwav[1], 0xA2);
    EXPECT_EQ(pwav[399], 0xA0 | 14);
    EXPECT_EQ(o.one("PWV2")["bytes"][0], 15);
    EXPECT_EQ(o.one("PWV2")["bytes"][1], 1);
    EXPECT_EQ(o.one("PWV2")["bytes"][99], 8);
}

TEST(ExportAnlzReader, CueListsLinkTheirEntriesAndCarryTheSlotColours) {
    const std::optional<double> none;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The lists are ordered by whole milliseconds, and equal ones go by slot: 1.2 ms and 0.8 ms
    // both become 1, so slot 2 comes first though its time is later. Negative and NaN times become
    // 0, and infinity the largest 32-bit value. A cue at 4 s is kept in a 3 s track.
    const struct {
        const char* name;
        std::array<std::optional<double>, 4> cues;
        std::vector<Cue> list;
    } cases[] = {
        {"none", {none, none, none, none}, {}},
        {"the same millisecond", {none, 0.0012, none, 0.0008}, {{2, 1}, {4, 1}}},
        {"all four slots", {4.0, 3.0, 2.0, 1.0}, {{4, 1000}, {3, 2000}, {2, 3000}, {1, 4000}}},
        {"negative, NaN and infinite",
         {-2.0, nan, kInfinite, none},
         {{1, 0}, {2, 0}, {3, 0xFFFFFFFFLL}}},
    };
    std::vector<Track> tracks;
    Batch batch;
    for (const auto& c : cases) {
        tracks.emplace_back().cues = c.cues;
        batch.add(tracks.back());
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expect_files(tracks[i], cases[i].list, true, batch[i]);
    }
}

TEST(ExportAnlzReader, PathsAreUtf16BigEndianWithTheirTerminator) {
    // The unit count includes the terminator: the astral character takes two units, so with the
    // slash the path has 4, and an empty path still has 1. A byte that isn't valid UTF-8 reads
    // back as U+FFFD.
    const struct {
        const char* name;
        std::string path;
        std::string read;
        int units;
    } cases[] = {
        {"ASCII", "/Contents/a.mp3", "/Contents/a.mp3", 16},
        {"Latin and CJK", "/Contents/\xC3\x81na/\xE6\x97\xA5.mp3",
         "/Contents/\xC3\x81na/\xE6\x97\xA5.mp3", 20},
        {"astral: a surrogate pair", "/\xF0\x9D\x84\x9E", "/\xF0\x9D\x84\x9E", 4},
        {"invalid UTF-8",
         "/a\xFF"
         "b",
         "/a\xEF\xBF\xBD"
         "b",
         5},
        {"empty", "", "", 1},
    };
    Batch batch;
    for (const auto& c : cases) {
        Track t;
        t.path = c.path;
        batch.add(t);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        for (const Reading& r : {batch[i].first, batch[i].second}) {
            ASSERT_EQ(r.status, 0) << r.problems();
            const json path = r.one("PPTH");
            EXPECT_EQ(path["path"], c.read);
            EXPECT_EQ(path["units"], c.units);
            EXPECT_EQ(path["body_length"], 2 * c.units);
            EXPECT_EQ(path["total_length"], 16 + 2 * c.units);
        }
    }
    // The units themselves, big-endian: "/" then the pair D834 DD1E, then 0000.
    Track astral;
    astral.path = "/\xF0\x9D\x84\x9E";
    const Bytes image = *dat(astral.input());
    // PPTH comes first, so its text starts after 28 bytes of file header and 16 of section header.
    EXPECT_EQ(Bytes(image.begin() + 28 + 16, image.begin() + 28 + 16 + 8),
              (Bytes{0x00, 0x2F, 0xD8, 0x34, 0xDD, 0x1E, 0x00, 0x00}));
}

}  // namespace
}  // namespace lumbra_export::anlz
