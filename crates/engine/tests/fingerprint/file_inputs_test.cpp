// The fingerprint operations on files: decoding whole files, and the decoder fallback of the
// recording reader, with an MP3 set matched end to end.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <stop_token>

#include "fingerprint/probe_windows.hpp"
#include "fingerprint/synth.hpp"
#include "fingerprint/take_file.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/fingerprint_index.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/tracklist.hpp"

namespace lumbra_engine::fingerprint {
namespace {

bool tool(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

std::string q(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

TEST(LandmarksOfFile, AreTheLandmarksOfTheDecodedSamples) {
    const std::vector<float> x = testing::render(testing::make_track(3, 20.0), 44100);
    testing::TakeOptions o;
    o.bits = 16;
    const auto path = testing::write_take("lof.wav", testing::spread(x, 2), o);
    auto got = landmarks_of_file(path);
    ASSERT_TRUE(got.has_value()) << got.error().full();
    auto stream = open_wav_stream(path);
    ASSERT_TRUE(stream.has_value());
    auto samples = read_frames(*stream, 0, stream->frames());
    ASSERT_TRUE(samples.has_value());
    EXPECT_EQ(*got, landmarks(*samples, 44100));
    EXPECT_GT(got->size(), 200u);

    auto missing = landmarks_of_file(testing::test_dir() / "absent.mp3");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "open " + (testing::test_dir() / "absent.mp3").string());
}

TEST(RecordingPeaks, FilesTheReaderRefusesGoThroughTheDecoder) {
    if (!tool("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<float> x = testing::render(testing::make_track(4, 30.0), 44100);
    testing::TakeOptions o;
    const auto take = testing::write_take("fallback.wav", testing::spread(x, 2), o);
    const auto flt = testing::test_dir() / "fallback-float.wav";
    const auto mp3 = testing::test_dir() / "fallback.mp3";
    ASSERT_TRUE(tool("ffmpeg -y -i " + q(take) + " -c:a pcm_f32le " + q(flt)));
    ASSERT_TRUE(tool("ffmpeg -y -i " + q(take) + " -b:a 256k " + q(mp3)));
    ASSERT_FALSE(open_wav_stream(flt).has_value());  // format tag 3: not streamed

    auto streamed = recording_peaks(take);
    ASSERT_TRUE(streamed.has_value());
    for (const auto& path : {flt, mp3}) {
        SCOPED_TRACE(path.filename().string());
        auto got = recording_peaks(path);
        ASSERT_TRUE(got.has_value()) << got.error().full();
        auto decoded = decode_mono(path);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(got->peaks, peaks(decoded->samples, decoded->sample_rate));
        EXPECT_NEAR(got->duration, 30.0f, 0.1f);
        std::stop_source stop;
        stop.request_stop();
        auto stopped = recording_peaks(path, stop.get_token());
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().message(), "stopped");
    }
    auto none = recording_peaks(testing::test_dir() / "absent.wav");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "open " + (testing::test_dir() / "absent.wav").string());
}

TEST(MatcherFromFiles, AnMp3SetGivesTheSameTwoTracks) {
    if (!tool("ffmpeg -version") || !tool("sox --version")) GTEST_SKIP() << "needs ffmpeg and sox";
    // The library, fingerprinted from files.
    std::vector<testing::Track> tracks;
    std::vector<TrackLandmarks> input;
    for (std::uint32_t id = 21; id < 27; ++id) {
        tracks.push_back(testing::make_track(2000 + id, 120.0));
        testing::TakeOptions o;
        o.channels = 1;
        o.rate = 22050;
        const auto path = testing::write_take("lib.wav", testing::render(tracks.back(), 22050), o);
        auto l = landmarks_of_file(path);
        ASSERT_TRUE(l.has_value());
        input.push_back({id, *l});
    }
    const Index index = Index::build(input);

    // A then B at 1.03 from 90 s, noise at 10 dB SNR, as a 24-bit take and as MP3.
    const std::uint32_t rate = 44100;
    testing::TakeOptions mono;
    mono.channels = 1;
    const auto b_in = testing::write_take("mp3-b.wav", testing::render(tracks[1], rate), mono);
    const auto b_out = testing::test_dir() / "mp3-b-tempo.wav";
    ASSERT_TRUE(tool("sox -q " + q(b_in) + " -b 24 " + q(b_out) + " tempo 1.03"));
    auto bs = open_wav_stream(b_out);
    ASSERT_TRUE(bs.has_value());
    const std::vector<float> b = *read_frames(*bs, 0, bs->frames());
    const std::vector<float> a = testing::render(tracks[0], rate);
    std::vector<float> set(130 * rate);
    std::minstd_rand rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < set.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double fade = std::clamp((t - 90.0) / 10.0, 0.0, 1.0);
        const std::size_t j = i - 90 * rate;
        set[i] = static_cast<float>((i < a.size() ? a[i] : 0.0f) * (1.0 - fade) +
                                    (t >= 90.0 && j < b.size() ? b[j] : 0.0f) * fade) +
                 noise(rng);
    }
    const auto wav = testing::write_take("mp3-set.wav", testing::spread(set, 2));
    const auto mp3 = testing::test_dir() / "mp3-set.mp3";
    ASSERT_TRUE(tool("ffmpeg -y -i " + q(wav) + " -b:a 192k " + q(mp3)));

    for (const auto& path : {wav, mp3}) {
        SCOPED_TRACE(path.filename().string());
        auto rec = recording_peaks(path);
        ASSERT_TRUE(rec.has_value()) << rec.error().full();
        const std::vector<Found> list = testing::match(*rec, index);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].track, 21u);
        EXPECT_EQ(list[1].track, 22u);
        ASSERT_TRUE(list[1].strong_at.has_value());
        EXPECT_GE(*list[1].strong_at, 85.0f);
        EXPECT_LE(*list[1].strong_at, 100.0f);
        EXPECT_NEAR(list[1].speed, 1.03f, 0.015f);
        EXPECT_NEAR(list[1].offset, (list[1].start - 90.0f) * 1.03f, 2.0f);
    }
}

}  // namespace
}  // namespace lumbra_engine::fingerprint
