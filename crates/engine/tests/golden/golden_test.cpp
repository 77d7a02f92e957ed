// The whole per-file record of generated tracks against the committed record file. Faster code
// must keep every track's record within these tolerances; scripts/regenerate-records.sh rewrites
// the file when a change of results is meant.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "golden/record.hpp"

namespace lumbra_engine::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr double kTempo = 0.005;      // BPM
constexpr double kTime = 0.001;       // s, beats and first downbeat
constexpr double kLoudness = 0.01;    // LU
constexpr double kSpectral = 0.001;   // relative
constexpr double kConfidence = 0.01;  // confidences, clarity, stability

std::filesystem::path records_file() {
    return std::filesystem::path(LUMBRA_ENGINE_TEST_SOURCE_DIR) / "golden" / "records.txt";
}

// Analyses the tracks on two threads, each analysing its share one after another.
std::vector<Record> records_of(const std::vector<TrackSpec>& tracks,
                               const std::filesystem::path& folder) {
    std::vector<Record> out(tracks.size());
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < 2; ++w) {
            workers.emplace_back([&, w] {
                for (std::size_t i = w; i < tracks.size(); i += 2) {
                    out[i] = record_of(tracks[i], folder);
                }
            });
        }
    }
    return out;
}

void expect_within(const Record& got, const Record& want) {
    SCOPED_TRACE(want.name);
    EXPECT_NEAR(got.bpm, want.bpm, kTempo);
    EXPECT_EQ(got.key, want.key);
    EXPECT_NEAR(got.bpm_confidence, want.bpm_confidence, kConfidence);
    EXPECT_NEAR(got.key_confidence, want.key_confidence, kConfidence);
    EXPECT_NEAR(got.key_clarity, want.key_clarity, kConfidence);
    EXPECT_NEAR(got.grid_stability, want.grid_stability, kConfidence);
    ASSERT_EQ(got.first_downbeat.has_value(), want.first_downbeat.has_value());
    if (want.first_downbeat) {
        EXPECT_NEAR(*got.first_downbeat, *want.first_downbeat, kTime);
    }
    ASSERT_EQ(got.lufs.has_value(), want.lufs.has_value());
    if (want.lufs) {
        EXPECT_NEAR(*got.lufs, *want.lufs, kLoudness);
    }
    const auto relative = [](double a, double b) {
        return std::fabs(a - b) <= kSpectral * std::max(std::fabs(a), std::fabs(b));
    };
    EXPECT_PRED2(relative, got.brightness, want.brightness);
    EXPECT_PRED2(relative, got.onset_rate, want.onset_rate);
    EXPECT_PRED2(relative, got.cutoff_hz, want.cutoff_hz);
    EXPECT_EQ(got.long_file, want.long_file);
    EXPECT_EQ(got.escalated, want.escalated);
    ASSERT_EQ(got.beats.size(), want.beats.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < want.beats.size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(got.beats[i]) - want.beats[i]));
    }
    EXPECT_LE(worst, kTime);
    EXPECT_EQ(got.peaks, want.peaks);
    EXPECT_EQ(got.envelope, want.envelope);
}

TEST(RecordGuard, EveryTrackKeepsItsRecord) {
    std::vector<TrackSpec> tracks = golden_tracks();
    const char* write_to = std::getenv("LUMBRA_TEST_WRITE_RECORDS");
    if (kSanitized && write_to == nullptr) {
        // A quarter of the short tracks: the sanitizer build is many times slower.
        std::vector<TrackSpec> some;
        for (std::size_t i = 0; i < tracks.size(); i += 4) {
            if (tracks[i].seconds <= 90.0) some.push_back(tracks[i]);
        }
        tracks = std::move(some);
    }
    TempDir dir;
    const std::vector<Record> records = records_of(tracks, dir.path());
    if (write_to != nullptr) {
        std::ofstream(write_to, std::ios::binary | std::ios::trunc) << to_text(records);
        GTEST_SKIP() << "wrote " << records.size() << " records to " << write_to;
    }

    const auto golden = parse(read_bytes(records_file()));
    ASSERT_GE(golden.size(), 20u) << records_file();
    std::size_t escalated = 0;
    std::size_t long_files = 0;
    for (const auto& [name, r] : golden) {
        escalated += r.escalated;
        long_files += r.long_file;
    }
    // The guard is only worth as much as what it covers.
    EXPECT_GE(escalated, 3u);
    EXPECT_EQ(long_files, 1u);
    for (const Record& r : records) {
        const auto want = golden.find(r.name);
        ASSERT_NE(want, golden.end()) << r.name << " has no record in " << records_file();
        expect_within(r, want->second);
    }
}

// A track's record does not depend on what the thread analysed before it, nor on another file
// being analysed at the same time.
TEST(RecordGuard, NoStateCarriesOverBetweenFiles) {
    const std::vector<TrackSpec> tracks = golden_tracks();
    const TrackSpec& a = tracks[0];  // starts on its first kick
    const TrackSpec& b = tracks[5];  // open hats, escalates
    TempDir dir;
    const std::string alone = to_text({record_of(a, dir.path())});
    Record after_other;
    Record beside;
    {
        std::jthread worker([&] {
            record_of(b, dir.path());
            after_other = record_of(a, dir.path());
        });
        std::jthread other([&] {
            TrackSpec copy = b;
            copy.name += "-beside";
            beside = record_of(copy, dir.path());
        });
    }
    EXPECT_EQ(to_text({after_other}), alone);
    EXPECT_FALSE(beside.beats.empty());
}

}  // namespace
}  // namespace lumbra_engine::testing
