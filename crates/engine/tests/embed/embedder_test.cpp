#include "lumbra_engine/embedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "embed/embedder_state.hpp"
#include "embed/mel.hpp"
#include "embed/segments.hpp"
#include "embed/support.hpp"
#include "lumbra_engine/resample.hpp"

namespace lumbra_engine {
namespace {

using testing::music;
using testing::TempDir;

// Loads the stand-in models once for the whole file: loading is the slow part.
class EmbedderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(testing::make_models(dir_->path()));
        auto loaded = Embedder::load(dir_->path());
        ASSERT_TRUE(loaded) << loaded.error().full();
        embedder_ = new Embedder(std::move(*loaded));
    }
    static void TearDownTestSuite() {
        delete embedder_;
        delete dir_;
    }
    static const Embedder& embedder() { return *embedder_; }

    static inline TempDir* dir_ = nullptr;
    static inline Embedder* embedder_ = nullptr;
};

TEST(Segments, WholeShortTracksAndThreeWindowsOfLongOnes) {
    struct Case {
        double seconds;
        std::uint32_t rate;
        std::vector<std::uint64_t> starts;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {10.0, 44100, {0}, 160000},
        {30.0, 16000, {0}, 480000},
        {30.1, 16000, {0, 800, 1600}, 480000},  // the last window ends at the track's end
        {600.0, 44100, {2640000, 4560000, 6480000}, 480000},
        {45.0, 48000, {0, 120000, 240000}, 480000},
    };
    for (const Case& c : cases) {
        const auto length = static_cast<std::size_t>(std::llround(c.seconds * c.rate));
        const auto got = embed::segments(length, c.rate);
        ASSERT_EQ(got.size(), c.starts.size()) << c.seconds;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.starts[i]) << c.seconds << " s, window " << i;
            EXPECT_EQ(got[i].count, c.count) << c.seconds;
        }
    }
}

TEST(Segments, PatchCounts) {
    EXPECT_EQ(embed::patch_count(127, 128, 62), 0u);
    EXPECT_EQ(embed::patch_count(128, 128, 62), 1u);
    EXPECT_EQ(embed::patch_count(1876, 128, 62), 29u);
    EXPECT_EQ(embed::patch_count(1876, 187, 187), 10u);
    EXPECT_EQ(embed::MelFrontEnd::frame_count(480000), 1876u);
    EXPECT_EQ(embed::MelFrontEnd::frame_count(256), 2u);
    EXPECT_EQ(embed::MelFrontEnd::frame_count(257), 3u);
}

TEST(MelFrontEnd, MatchesAnIndependentNumpyComputation) {
    TempDir dir;
    // Noise plus a tone, with a short tail so the last frame is partly outside the audio.
    std::vector<float> audio = music(1.0, 16000, 330.0);
    auto jitter = testing::noise(audio.size() + 100, 1000, 7);
    audio.resize(audio.size() + 100, 0.0f);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] += static_cast<float>(jitter[i]) / 20000.0f;
    testing::write_bytes(dir / "in.f32",
                         std::string_view(reinterpret_cast<const char*>(audio.data()),
                                          audio.size() * sizeof(float)));
    ASSERT_TRUE(testing::run(
        "/usr/bin/python3 " + testing::quoted(testing::embed_test_dir() / "mel_reference.py") +
        " " + testing::quoted(dir / "in.f32") + " " + testing::quoted(dir / "out.f32")));
    const std::string bytes = testing::read_bytes(dir / "out.f32");
    std::vector<float> expected(bytes.size() / sizeof(float));
    std::memcpy(expected.data(), bytes.data(), bytes.size());

    const embed::MelFrontEnd mel;
    const std::vector<float> got = mel.frames(audio);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(got.size(), embed::MelFrontEnd::frame_count(audio.size()) * embed::kMelBands);
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::fabs(double(got[i]) - expected[i]));
    EXPECT_LT(worst, 2e-4);
}

TEST(MelFrontEnd, BandsCoverZeroTo8000HzAndSilenceIsZero) {
    const auto bands = embed::mel_bands();
    ASSERT_EQ(bands.size(), 96u);
    EXPECT_EQ(bands.front().first_bin, 1);  // bin 0 lies on the first band's lower edge
    for (std::size_t b = 1; b < bands.size(); ++b) {
        EXPECT_GE(bands[b].first_bin, bands[b - 1].first_bin) << b;
        EXPECT_FALSE(bands[b].weights.empty()) << b;
    }
    EXPECT_LE(bands.back().first_bin + bands.back().weights.size(), 256u);  // 8000 Hz is bin 256

    const embed::MelFrontEnd mel;
    const auto silent = mel.frames(std::vector<float>(4000, 0.0f));
    for (float v : silent) ASSERT_EQ(v, 0.0f);
}

TEST_F(EmbedderTest, LengthsDecideWhetherThereIsAnEmbeddingAndAnArousal) {
    const auto too_short = embedder().embed(music(2.0, 16000), 16000);
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().full(), "too short to embed");

    const auto short_one = embedder().embed(music(2.1, 16000), 16000);
    ASSERT_TRUE(short_one) << short_one.error().full();
    EXPECT_TRUE(std::isnan(short_one->arousal));
    EXPECT_EQ(short_one->vector.size(), 1280u);
    EXPECT_EQ(short_one->bright, 1.0f);  // one patch

    const auto three = embedder().embed(music(3.0, 44100), 44100);
    ASSERT_TRUE(three) << three.error().full();
    EXPECT_FALSE(std::isnan(three->arousal));
}

TEST_F(EmbedderTest, LongTrackRunsInBatchesOfSixteenAndEachHeadOnceOverAllPatches) {
    // 600 s: three windows of 29 EffNet and 10 MusiCNN patches each.
    const auto embedding = embedder().embed(music(600.0, 8000), 8000);
    ASSERT_TRUE(embedding) << embedding.error().full();
    // The stand-in EffNet writes its batch's size: five batches of 16 and one of 7.
    EXPECT_FLOAT_EQ(embedding->vector[0], (5 * 16 * 16 + 7 * 7) / 87.0f);
    EXPECT_FLOAT_EQ(embedding->vector[1279], 0.5f);
    EXPECT_EQ(embedding->bright, 87.0f);
    // DEAM sees 30 patches; MusiCNN's batches were 16 and 14.
    EXPECT_FLOAT_EQ(embedding->arousal, 30.0f + (16 * 16 + 14 * 14) / 30.0f);
    ASSERT_EQ(embedding->styles.size(), 400u);
    for (std::size_t i = 0; i < 400; ++i) ASSERT_NEAR(embedding->styles[i], i / 1000.0f, 1e-6);
}

TEST_F(EmbedderTest, PatchesAreTheMelFramesEvery62Frames) {
    // 4 s at 16 kHz: 251 frames, two EffNet patches (frames 0..127 and 62..189), one MusiCNN one.
    const std::vector<float> audio = music(4.0, 16000, 180.0);
    const auto embedding = embedder().embed(audio, 16000);
    ASSERT_TRUE(embedding) << embedding.error().full();

    const embed::MelFrontEnd mel;
    const auto frames = mel.frames(resample_to_16k(audio, 16000, 0, audio.size()));
    ASSERT_EQ(frames.size() / 96, 251u);
    for (int band = 0; band < 96; ++band) {
        double sum = 0.0;
        for (int start : {0, 62}) {
            float patch = 0.0f;
            for (int f = start; f < start + 128; ++f) patch += frames[f * 96 + band];
            sum += patch / 128.0f;
        }
        EXPECT_NEAR(embedding->vector[1 + band], sum / 2.0, 1e-4) << band;
    }
    // The timbre head's second column echoes column 1 of what it was given.
    EXPECT_EQ(embedding->bright, 2.0f);
}

TEST_F(EmbedderTest, FourThreadsGiveTheBytesOfOneByOne) {
    struct Track {
        std::vector<float> samples;
        std::uint32_t rate;
    };
    const std::vector<Track> tracks = {{music(3.0, 22050, 150.0), 22050},
                                       {music(4.0, 44100, 220.0), 44100},
                                       {music(35.0, 16000, 290.0), 16000},  // three windows
                                       {music(5.0, 48000, 360.0), 48000}};
    std::vector<Embedding> alone;
    for (const Track& track : tracks) {
        auto e = embedder().embed(track.samples, track.rate);
        ASSERT_TRUE(e) << e.error().full();
        alone.push_back(*e);
    }
    auto same_bytes = [](const Embedding& a, const Embedding& b) {
        return a.vector.size() == b.vector.size() && a.styles.size() == b.styles.size() &&
               std::memcmp(a.vector.data(), b.vector.data(), a.vector.size() * 4) == 0 &&
               std::memcmp(a.styles.data(), b.styles.data(), a.styles.size() * 4) == 0 &&
               std::memcmp(&a.bright, &b.bright, 4) == 0 &&
               std::memcmp(&a.arousal, &b.arousal, 4) == 0;
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<Result<Embedding>> together(tracks.size(), fail("not run"));
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                threads.emplace_back(
                    [&, i] { together[i] = embedder().embed(tracks[i].samples, tracks[i].rate); });
            }
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            ASSERT_TRUE(together[i]) << together[i].error().full();
            EXPECT_TRUE(same_bytes(*together[i], alone[i])) << "track " << i << ", round " << round;
        }
    }
}

TEST(EmbedderFaults, AnAbnormalRunBreaksOnlyThatModel) {
    struct Case {
        std::size_t model;
        const char* poisoned;
    };
    const Case cases[] = {{embed::kEffnet, "onnx session poisoned"},
                          {embed::kTimbre, "timbre session poisoned"},
                          {embed::kMusicnn, "onnx session poisoned"},
                          {embed::kDeam, "arousal session poisoned"}};
    TempDir dir;
    ASSERT_TRUE(testing::make_models(dir.path()));
    const auto audio = music(3.0, 16000);
    for (const Case& c : cases) {
        auto embedder = Embedder::load(dir.path());
        ASSERT_TRUE(embedder);
        auto& state = EmbedderTesting::state(*embedder);
        state.before_run = [&](std::size_t model) {
            if (model == c.model) throw std::runtime_error("injected failure");
        };
        const auto first = embedder->embed(audio, 16000);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().full(), "onnxruntime: injected failure");
        state.before_run = nullptr;
        const auto second = embedder->embed(audio, 16000);
        ASSERT_FALSE(second) << c.poisoned;
        EXPECT_EQ(second.error().full(), c.poisoned);
        // A short track that never reaches MusiCNN still embeds when only that model is broken.
        if (c.model == embed::kMusicnn) {
            EXPECT_TRUE(embedder->embed(music(2.5, 16000), 16000));
        }
    }
}

TEST(EmbedderFaults, RuntimeErrorsAndWrongShapesAreReportedWithoutBreaking) {
    const auto audio = music(3.0, 16000);
    {
        TempDir dir;
        ASSERT_TRUE(testing::make_models(dir.path(), "--effnet-frame-bands 95"));
        auto embedder = Embedder::load(dir.path());
        ASSERT_TRUE(embedder);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto result = embedder->embed(audio, 16000);
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().message().starts_with("onnxruntime: "))
                << result.error().full();
            EXPECT_NE(result.error().message().find("melspectrogram"), std::string::npos)
                << result.error().full();
        }
    }
    {
        TempDir dir;
        ASSERT_TRUE(testing::make_models(dir.path(), "--effnet-width 1000"));
        auto embedder = Embedder::load(dir.path());
        ASSERT_TRUE(embedder);
        const auto result = embedder->embed(audio, 16000);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full(),
                  "onnxruntime: unexpected output shape [1,1000] of \"embeddings\" in "
                  "discogs-effnet-bsdynamic-1.onnx, expected float [1,1280]");
    }
}

TEST(EmbedderFaults, LoadNamesTheFileThatFailed) {
    TempDir dir;
    ASSERT_TRUE(testing::make_models(dir.path()));
    testing::write_bytes(dir / "msd-musicnn-1.onnx", "not a model");
    auto corrupt = Embedder::load(dir.path());
    ASSERT_FALSE(corrupt);
    EXPECT_TRUE(corrupt.error().full().starts_with("load msd-musicnn-1.onnx: "))
        << corrupt.error().full();

    std::filesystem::remove(dir / "discogs-effnet-bsdynamic-1.onnx");
    auto missing = Embedder::load(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full().starts_with("load discogs-effnet-bsdynamic-1.onnx: "))
        << missing.error().full();
}

}  // namespace
}  // namespace lumbra_engine
