#include "lumbra_engine/stream_decoder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fixture.hpp"

namespace lumbra_engine {
namespace {

using testing::quoted;
using testing::run;
using testing::TempDir;

constexpr int kRate = 44100;

struct FormatCase {
    const char* name;
    const char* file;
    const char* codec;  // ffmpeg output options
    bool exact;         // lossless: the seek lands on the very sample
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c) {
    return out << c.name;
}

// Two seconds of stereo noise, different in each channel, so any misplaced sample shows.
bool make_noise(const std::filesystem::path& out, const char* codec, double seconds = 2.0) {
    return run("ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=" + std::to_string(seconds) +
               ":r=44100:a=0.4:s=3' -f lavfi -i 'anoisesrc=d=" + std::to_string(seconds) +
               ":r=44100:a=0.4:s=9' -filter_complex '[0][1]amerge=inputs=2' " + codec + " " +
               quoted(out));
}

std::vector<float> read_all(StreamDecoder& decoder) {
    std::vector<float> all;
    std::vector<float> block(1000 * decoder.channels());
    for (;;) {
        const std::size_t n = decoder.read(block);
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < block.size()) break;
    }
    return all;
}

// The lag (in frames, within ±max_lag) at which `piece` best matches `whole` from `at`, and the
// residual's energy relative to the piece's.
std::pair<long, double> best_lag(const std::vector<float>& whole, const std::vector<float>& piece,
                                 long at, long max_lag, int channels) {
    long best = 0;
    double best_error = INFINITY;
    double energy = 0;
    for (float v : piece) energy += double(v) * v;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        const long from = (at + lag) * channels;
        if (from < 0 || from + long(piece.size()) > long(whole.size())) continue;
        double error = 0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const double d = double(whole[from + i]) - piece[i];
            error += d * d;
        }
        if (error < best_error) {
            best_error = error;
            best = lag;
        }
    }
    return {best, best_error / energy};
}

class StreamFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StreamFormats, SeeksLandOnTheSampleOfAWholeFileDecode) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const auto path = dir / c.file;
    ASSERT_TRUE(make_noise(path, c.codec));

    auto whole_decoder = StreamDecoder::open(path);
    ASSERT_TRUE(whole_decoder) << whole_decoder.error().full();
    ASSERT_EQ(whole_decoder->channels(), 2);
    ASSERT_EQ(whole_decoder->rate(), kRate);
    ASSERT_TRUE(whole_decoder->duration().has_value());
    EXPECT_NEAR(*whole_decoder->duration(), 2.0, 0.05);
    const std::vector<float> whole = read_all(*whole_decoder);
    ASSERT_NEAR(double(whole.size()) / 2 / kRate, 2.0, 0.05);

    auto decoder = StreamDecoder::open(path);
    ASSERT_TRUE(decoder);
    std::vector<float> scratch(2 * 3000);
    decoder->read(scratch);  // some way in, then jump back and forth
    // Lossy codecs need a frame or two to settle after a jump; compare past that.
    const long settle = c.exact ? 0 : 4096;
    const long lag_limit = c.exact ? 0 : kRate * 5 / 1000;
    for (double target : {1.2345, 0.25, 0.0001, 1.5}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(decoder->seek(target));
        const long frame = std::lround(target * kRate);
        EXPECT_EQ(decoder->position(), frame);
        std::vector<float> piece(2 * (settle + 2048));
        ASSERT_EQ(decoder->read(piece), piece.size());
        piece.erase(piece.begin(), piece.begin() + 2 * settle);
        if (c.exact) {
            EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + 2 * frame));
        } else {
            const auto [lag, residual] = best_lag(whole, piece, frame + settle, 4 * lag_limit, 2);
            EXPECT_LE(std::abs(lag), lag_limit) << residual;
            EXPECT_LT(residual, 0.5) << lag;  // unrelated noise gives about 2
        }
    }
    // Out of range: NaN and negative start over, past the end reads nothing.
    ASSERT_TRUE(decoder->seek(NAN));
    std::vector<float> head(2 * 64);
    ASSERT_EQ(decoder->read(head), head.size());
    if (c.exact) {
        EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin()));
    }
    ASSERT_TRUE(decoder->seek(-5));
    EXPECT_EQ(decoder->position(), 0);
    if (decoder->seek(60)) {
        EXPECT_EQ(decoder->read(head), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StreamFormats,
    ::testing::Values(FormatCase{"wav", "a.wav", "-c:a pcm_s16le", true},
                      FormatCase{"wav24", "a24.wav", "-c:a pcm_s24le", true},
                      FormatCase{"flac", "a.flac", "-c:a flac", true},
                      FormatCase{"alac", "a.m4a", "-c:a alac", true},
                      FormatCase{"mp3", "a.mp3", "-c:a libmp3lame -b:a 256k", false},
                      FormatCase{"aac", "b.m4a", "-c:a aac -b:a 256k", false},
                      FormatCase{"vorbis", "a.ogg", "-c:a libvorbis -q:a 8", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Names FFmpeg would treat as protocols, a playlist that points elsewhere and a FIFO: each fails at
// once (a blocking open would hang the test) and no other file is read.
TEST(StreamDecoderPaths, HostilePathsFailAtOnceAndReadNothingElse) {
    TempDir dir;
    const auto other = dir / "other.wav";
    ASSERT_TRUE(make_noise(other, "-c:a pcm_s16le", 0.2));
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto playlist = dir / "list.mp3";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nother.wav\n"
                               "#EXT-X-ENDLIST\n";
    const auto ffconcat = dir / "list.wav";
    std::ofstream(ffconcat) << "ffconcat version 1.0\nfile other.wav\n";
    const auto fifo = dir / "take.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const std::filesystem::path& path :
         {std::filesystem::path("concat:other.wav|other.wav"), std::filesystem::path("pipe:0"),
          std::filesystem::path("file:other.wav"), playlist, ffconcat, fifo, dir.path()}) {
        SCOPED_TRACE(path.string());
        auto decoder = StreamDecoder::open(path);
        EXPECT_FALSE(decoder);
    }
    std::filesystem::current_path(cwd);
    auto missing = StreamDecoder::open(dir / "missing.flac");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full().ends_with("No such file or directory (os error 2)"))
        << missing.error().full();
}

// A file cut short plays to its last good frame; a damaged stretch is skipped; a file deleted
// while it plays goes on, since the descriptor stays open.
TEST(StreamDecoderDamage, BadInputPlaysWhatIsGoodAndEnds) {
    TempDir dir;
    const auto mp3 = dir / "a.mp3";
    ASSERT_TRUE(make_noise(mp3, "-c:a libmp3lame -b:a 128k"));
    const std::string bytes = testing::read_bytes(mp3);

    const auto cut = dir / "cut.mp3";
    testing::write_bytes(cut, bytes.substr(0, bytes.size() / 2));
    auto cut_decoder = StreamDecoder::open(cut);
    ASSERT_TRUE(cut_decoder) << cut_decoder.error().full();
    const double cut_seconds = double(read_all(*cut_decoder).size()) / 2 / kRate;
    EXPECT_NEAR(cut_seconds, 1.0, 0.1);
    std::vector<float> more(2 * 16);
    EXPECT_EQ(cut_decoder->read(more), 0u);

    std::string damaged = bytes;
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 1500; ++i)
        damaged[i] = char(i * 37);
    const auto bad = dir / "bad.mp3";
    testing::write_bytes(bad, damaged);
    auto bad_decoder = StreamDecoder::open(bad);
    ASSERT_TRUE(bad_decoder);
    EXPECT_GT(double(read_all(*bad_decoder).size()) / 2 / kRate, 1.8);

    auto deleted = StreamDecoder::open(mp3);
    ASSERT_TRUE(deleted);
    std::filesystem::remove(mp3);
    EXPECT_NEAR(double(read_all(*deleted).size()) / 2 / kRate, 2.0, 0.1);
}

}  // namespace
}  // namespace lumbra_engine
