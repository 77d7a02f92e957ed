// A generated track through the whole per-file analysis: drums at a known tempo after a second of
// silence, chords in A minor, encoded as MP3 and FLAC.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.hpp"
#include "lumbra_engine/analyze.hpp"
#include "music.hpp"
#include "pipeline/pipeline.hpp"
#include "wav_file.hpp"
#include "zorvat_dsp/preprocessing/normalization.hpp"
#include "zorvat_dsp/preprocessing/silence.hpp"

namespace lumbra_engine {
namespace {

using testing::TempDir;

constexpr std::uint32_t kRate = 44100;
constexpr double kBpm = 124.0;
constexpr double kFirstBar = 1.0;  // seconds of silence before the first downbeat
constexpr double kSeconds = 180.0;

class EndToEnd : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const auto wav = *dir_ / "track.wav";
        testing::write_float_wav(wav, testing::groove(kBpm, kFirstBar, kSeconds, kRate), kRate);
        ASSERT_TRUE(testing::run("ffmpeg -nostdin -y -i " + testing::quoted(wav) +
                                 " -c:a libmp3lame -b:a 192k " +
                                 testing::quoted(*dir_ / "track.mp3")));
        ASSERT_TRUE(testing::run("ffmpeg -nostdin -y -i " + testing::quoted(wav) + " -c:a flac " +
                                 testing::quoted(*dir_ / "track.flac")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::filesystem::path file() const { return *dir_ / (std::string("track.") + GetParam()); }

    static TempDir* dir_;
};
TempDir* EndToEnd::dir_ = nullptr;

// Stands in for the analysis package the way a rough beat tracker errs: its tempo 0.7 BPM low
// and its first downbeat 25 ms late, measured like the package from the start of its own
// normalised, silence-trimmed signal.
zorvat_dsp::Result<zorvat_dsp::analysis::AnalysisResult> rough_package(
    std::span<const float> window, std::uint32_t rate, zorvat_dsp::AnalysisConfig config) {
    std::vector<float> work(window.begin(), window.end());
    const auto normalised =
        zorvat_dsp::preprocessing::normalize(work, {}, static_cast<float>(rate));
    if (!normalised) return std::unexpected(normalised.error());
    const auto trimmed =
        zorvat_dsp::preprocessing::detect_and_trim(work, rate,
                                                   {.frame_size = config.frame_size,
                                                    .threshold_db = config.silence_threshold_db,
                                                    .min_duration_ms = 500});
    if (!trimmed) return std::unexpected(trimmed.error());
    std::size_t start = 0;
    if (!trimmed->regions.empty() && trimmed->regions.front().start_sample == 0) {
        start = trimmed->regions.front().end_sample;
    }
    zorvat_dsp::analysis::AnalysisResult r;
    r.bpm = static_cast<float>(kBpm - 0.7);
    r.beat_grid.downbeats = {
        static_cast<float>(kFirstBar - static_cast<double>(start) / rate + 0.025)};
    r.key = {zorvat_dsp::analysis::Key::Minor, 9};
    return r;
}

TEST_P(EndToEnd, GridFitMendsARoughPackageResult) {
    const auto a =
        pipeline::analyze_file_with(file(), {.analyze = rough_package, .embed = nullptr});
    ASSERT_TRUE(a.has_value()) << a.error().full();
    EXPECT_NEAR(a->bpm, kBpm, 0.5);
    ASSERT_TRUE(a->first_downbeat.has_value());
    EXPECT_NEAR(*a->first_downbeat, kFirstBar, 0.03);
    EXPECT_NEAR(a->duration, kSeconds, 0.1);
}

TEST_P(EndToEnd, TempoDownbeatAndKey) {
    const auto a = analyze_file(file());
    ASSERT_TRUE(a.has_value()) << a.error().full();
    EXPECT_NEAR(a->bpm, kBpm, 0.5);
    ASSERT_TRUE(a->first_downbeat.has_value());
    EXPECT_NEAR(*a->first_downbeat, kFirstBar, 0.03);
    EXPECT_EQ(a->key, "8A");
}

INSTANTIATE_TEST_SUITE_P(Formats, EndToEnd, ::testing::Values("mp3", "flac"));

}  // namespace
}  // namespace lumbra_engine
