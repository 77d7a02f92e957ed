/*
 * Checks the whole-file decoder against audio whose right answer is known. A format test is run
 * per codec: it writes noise as raw PCM, has the ffmpeg program encode it, decodes the result with
 * decode_mono and compares that with an average computed from the noise itself. The remaining
 * tests call the planar float mixer directly, feed decode_mono damaged, odd or misleading files,
 * and check which names is_audio accepts. Tests that touch the disk make their own TempDir, so
 * output names may repeat between them, and the ffmpeg program must be on the path.
 */
#include "lumbra_engine/decode.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fixture.hpp"
#include "mono_mix.hpp"

namespace lumbra_engine {
namespace {

using testing::quoted;
using testing::run;
using testing::TempDir;

constexpr int kRate = 44100;
constexpr std::size_t kFrames = 26'460;  // 0.6 s

// One row of the format table below. The row's tolerance also picks the kind of check: zero
// compares sample by sample, above zero compares the rate and length and asks for finite samples.
struct FormatCase {
    const char* name;
    const char* file;  // output name; its extension picks the container
    int bits;          // of the raw PCM handed to ffmpeg: 16 or 24
    int channels;
    const char* codec;  // ffmpeg output options
    int rate;           // the rate the file ends up at
    long tolerance;     // allowed |decoded - source| frames; 0 = exact sample values
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. Without it a failing case would be printed as the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FormatCase& c) {
    return out << c.name;
}

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

// Every supported container and codec, mono and stereo, 16- and 24-bit PCM and lossy codecs:
// lossless files must give the exact channel average, lossy ones the right rate and a length
// within one codec frame.
TEST_P(DecodeFormats, DecodesToTheChannelAverage) {
    const FormatCase& c = GetParam();
    TempDir dir;
    // One bit is the sign: 16-bit samples give 15, so the noise limit is 32767 and full scale is
    // 32768; 24-bit samples give 23, so 8388607 and 8388608.
    const int scale_bits = c.bits - 1;
    const auto source =
        testing::noise(kFrames * static_cast<std::size_t>(c.channels), (1 << scale_bits) - 1, 7);
    const auto raw = dir / "source.raw";
    testing::write_bytes(raw, testing::raw_pcm(source, c.bits / 8));
    const auto file = dir / c.file;
    // Raw PCM has no header, so sample format, rate and channel count must stand before -i to
    // describe the input. The codec options come after it and so apply to the output.
    ASSERT_TRUE(run("ffmpeg -nostdin -y -f " + std::string(c.bits == 16 ? "s16le" : "s24le") +
                    " -ar " + std::to_string(kRate) + " -ac " + std::to_string(c.channels) +
                    " -i " + quoted(raw) + " " + c.codec + " " + quoted(file)));

    const auto decoded = decode_mono(file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
    EXPECT_EQ(decoded->sample_rate, static_cast<std::uint32_t>(c.rate));
    if (c.tolerance == 0) {
        ASSERT_EQ(decoded->samples.size(), kFrames);
        // A power of two, so dividing a 16- or 24-bit sample by it is exact in a float.
        const float unit = static_cast<float>(1 << scale_bits);
        // The expected value is a float sum times this inverse. Stereo 16-bit samples 16384 and
        // -8192 become 0.5 and -0.25, sum to 0.25, and times 0.5 give 0.125. The equality below is
        // exact, so the arithmetic here must keep to float: a 24-bit stereo sum can need rounding,
        // and a double would round differently.
        const float inverse = 1.0f / static_cast<float>(c.channels);
        for (std::size_t i = 0; i < kFrames; ++i) {
            float sum = 0.0f;
            for (int ch = 0; ch < c.channels; ++ch) {
                sum += static_cast<float>(source[i * static_cast<std::size_t>(c.channels) +
                                                 static_cast<std::size_t>(ch)]) /
                       unit;
            }
            ASSERT_EQ(decoded->samples[i], sum * inverse) << "frame " << i;
        }
    } else {
        // Multiplying before dividing keeps the integer result whole: for Opus 26460 * 48000 /
        // 44100 = 28800 frames. At an unchanged rate it is 26460.
        const long expected = static_cast<long>(kFrames) * c.rate / kRate;
        // The size is unsigned, so it is cast before the subtraction; a decode that comes out
        // short then gives a small negative number for labs and not a huge one.
        EXPECT_LE(std::labs(static_cast<long>(decoded->samples.size()) - expected), c.tolerance);
        for (float v : decoded->samples) ASSERT_TRUE(std::isfinite(v));
    }
}

// The closing lambda turns the name field into the test's name, so names must be unique and made
// of letters and digits. The Opus row differs in rate because that codec decodes at 48 kHz; its
// tolerance of 960 frames is 20 ms.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, DecodeFormats,
    ::testing::Values(
        FormatCase{"wav16mono", "a.wav", 16, 1, "-c:a pcm_s16le", kRate, 0},
        FormatCase{"wav16stereo", "a.wav", 16, 2, "-c:a pcm_s16le", kRate, 0},
        FormatCase{"wav24stereo", "a.wav", 24, 2, "-c:a pcm_s24le", kRate, 0},
        FormatCase{"aiff16stereo", "a.aiff", 16, 2, "-c:a pcm_s16be", kRate, 0},
        FormatCase{"aif24mono", "a.aif", 24, 1, "-c:a pcm_s24be", kRate, 0},
        FormatCase{"flac16stereo", "a.flac", 16, 2, "-c:a flac", kRate, 0},
        FormatCase{"flac24stereo", "a.flac", 24, 2, "-c:a flac", kRate, 0},
        FormatCase{"alac16stereo", "a.m4a", 16, 2, "-c:a alac", kRate, 0},
        FormatCase{"alac24mono", "a.m4a", 24, 1, "-c:a alac", kRate, 0},
        FormatCase{"mp3stereo", "a.mp3", 16, 2, "-c:a libmp3lame -b:a 128k", kRate, 1152},
        FormatCase{"mp3mono", "a.mp3", 16, 1, "-c:a libmp3lame -b:a 64k", kRate, 1152},
        FormatCase{"aacm4a", "a.m4a", 16, 2, "-c:a aac -b:a 128k", kRate, 1024},
        FormatCase{"aacmp4", "a.mp4", 16, 2, "-c:a aac -b:a 96k", kRate, 1024},
        FormatCase{"adts", "a.aac", 16, 2, "-c:a aac -b:a 128k", kRate, 2048},
        FormatCase{"vorbis", "a.ogg", 16, 2, "-c:a libvorbis -q:a 3", kRate, 2048},
        FormatCase{"opus", "a.ogg", 16, 1, "-c:a libopus -b:a 64k", 48000, 960}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes a 16-bit stereo WAV from interleaved samples.
void write_wav(const TempDir& dir, const std::filesystem::path& file,
               const std::vector<std::int32_t>& interleaved) {
    // The scratch file has a fixed name, so a second call in the same folder overwrites it. The
    // ASSERT below leaves just this helper, not the calling test.
    const auto raw = dir / "interleaved.raw";
    testing::write_bytes(raw, testing::raw_pcm(interleaved, 2));
    ASSERT_TRUE(run("ffmpeg -nostdin -y -f s16le -ar 44100 -ac 2 -i " + quoted(raw) +
                    " -c:a pcm_s16le " + quoted(file)));
}

// The planar float mix, four frames at a time, equals the frame-by-frame sum in channel order bit
// for bit, with non-finite values (given, or from an overflowing sum) zeroed and counted wherever
// they fall: in a group of four or in the tail.
TEST(Decode, PlanarFloatMixEqualsTheSumOfEachFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::size_t channels : {1u, 2u, 3u, 6u}) {
        // The sizes cover no frames, a tail alone (3), one full group (4), a group plus a tail of
        // three (7), and 288 groups with no tail (1152).
        for (const std::size_t n : {0u, 3u, 4u, 7u, 1152u}) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, " << n << " frames");
            std::vector<std::vector<float>> planes(channels, std::vector<float>(n));
            for (std::size_t c = 0; c < channels; ++c) {
                // The phase differs by channel and every fifth frame is some 500 times larger than
                // its neighbours, so a value taken from the wrong frame or plane changes the
                // result.
                for (std::size_t i = 0; i < n; ++i) {
                    planes[c][i] =
                        static_cast<float>(std::sin(0.7 * static_cast<double>(i + 3 * c))) *
                        (i % 5 == 0 ? 0.9f : 1.7e-3f);
                }
            }
            // The order of these writes matters, as later ones may overwrite earlier ones. With 7
            // frames the -inf lands on frame 6 and is then replaced by 3e38, leaving two bad
            // frames in stereo (1 and 6) but one in mono, where 3e38 alone is still finite. With
            // 1152 frames the -inf stays on frame 1151, giving three in stereo and two in mono.
            if (n > 1) planes[0][1] = nan;
            if (n > 2) planes[channels - 1][n - 1] = -inf;
            // In mono the expected sum is 0.0f + -0.0f, which is +0.0f. A mix that merely copied
            // the single plane would keep the sign bit and fail the byte comparison.
            if (n > 5) planes[0][5] = -0.0f;
            if (n > 6) {
                // Two channels already sum to 6e38, beyond the float limit of about 3.4e38, and
                // scaling an infinity by 1/channels does not bring it back.
                for (auto& plane : planes) plane[6] = 3e38f;  // the sum overflows
            }
            std::vector<const float*> pointers;
            for (const auto& plane : planes) pointers.push_back(plane.data());
            std::vector<float> got(n);
            std::size_t replaced = 0;
            mix_planar_float(pointers.data(), channels, n, got.data(), replaced);
            std::vector<float> want(n);
            std::size_t want_replaced = 0;
            for (std::size_t i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels; ++c) sum += planes[c][i];
                want[i] = sum * (1.0f / static_cast<float>(channels));
                if (!std::isfinite(want[i])) {
                    want[i] = 0.0f;
                    ++want_replaced;
                }
            }
            // Comparing bytes tells -0.0f from +0.0f, which == would not. With no frames the
            // vectors may hand out null pointers, which memcmp must not be given, hence the
            // separate case.
            EXPECT_EQ(0, n == 0 ? 0 : std::memcmp(got.data(), want.data(), n * sizeof(float)));
            EXPECT_EQ(replaced, want_replaced);
        }
    }
}

TEST(Decode, OppositeChannelsCancel) {
    TempDir dir;
    // Within a limit of 32767 both v and -v fit 16 bits; -32768 would have no 16-bit opposite and
    // the pair would not cancel.
    const auto left = testing::noise(4410, 32767, 3);
    std::vector<std::int32_t> interleaved;
    for (std::int32_t v : left) {
        interleaved.push_back(v);
        interleaved.push_back(-v);
    }
    write_wav(dir, dir / "opposite.wav", interleaved);
    const auto decoded = decode_mono(dir / "opposite.wav");
    ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
    ASSERT_EQ(decoded->samples.size(), left.size());
    for (float v : decoded->samples) ASSERT_EQ(v, 0.0f);
}

TEST(Decode, TruncatedMp3DecodesWhatIsThere) {
    TempDir dir;
    const auto whole = dir / "whole.mp3";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=3 -ac 2 "
            "-c:a libmp3lame -b:a 128k " +
            quoted(whole)));
    // At 128 kbit/s three seconds take about 48000 bytes. Keeping six tenths leaves about 28800,
    // or 1.8 s at 16000 bytes per second; the 0.1 s allowed is close to four MP3 frames of 26 ms.
    const std::string bytes = testing::read_bytes(whole);
    // Cut inside a frame, so the last packet is incomplete.
    testing::write_bytes(dir / "cut.mp3",
                         std::string_view(bytes).substr(0, bytes.size() * 6 / 10 + 7));
    const auto decoded = decode_mono(dir / "cut.mp3");
    ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
    const double seconds = static_cast<double>(decoded->samples.size()) / decoded->sample_rate;
    EXPECT_NEAR(seconds, 1.8, 0.1);
}

TEST(Decode, CoverArtIsIgnored) {
    TempDir dir;
    const auto cover = dir / "cover.png";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -y -f lavfi -i color=c=red:s=32x32 -frames:v 1 " + quoted(cover)));
    const auto audio = dir / "tone.wav";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.5 " + quoted(audio)));
    // The picture goes first where the container lets it lead.
    const struct {
        const char* file;
        const char* options;
    } cases[] = {
        {"art.mp3", "-map 1 -map 0 -c:a libmp3lame -c:v png -id3v2_version 3"},
        {"art.flac", "-map 1 -map 0 -c:a flac -c:v png"},
        {"art.m4a", "-map 1 -map 0 -c:a aac -c:v png"},
    };
    // Input 1 is the picture, so "-map 1 -map 0" asks for it ahead of the audio. A decoder that
    // simply took the first stream could end up with the PNG.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = dir / c.file;
        ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + quoted(audio) + " -i " + quoted(cover) + " " +
                        c.options + " -disposition:v attached_pic " + quoted(file)));
        const auto decoded = decode_mono(file);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
        EXPECT_EQ(decoded->sample_rate, 44100u);
        // Half a second is 22050 frames; the margin leaves room for the padding that MP3 and AAC
        // encoders add.
        EXPECT_NEAR(static_cast<double>(decoded->samples.size()), 22050.0, 2048.0);
    }
}

TEST(Decode, FailuresCarryTheirTexts) {
    TempDir dir;
    const auto missing = dir / "missing.flac";
    const auto absent = decode_mono(missing);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().message(), "open " + missing.string());
    // The operating system's reason is kept as a separate cause, so the message itself holds just
    // the action and the path.
    EXPECT_EQ(absent.error().causes(),
              std::vector<std::string>{lumbra_common::os_error(ENOENT).message()});

    const auto video = dir / "video.mp4";
    ASSERT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i color=c=blue:s=32x32:d=0.2 -c:v mpeg4 " +
                    quoted(video)));
    // The container opens here, so the failure comes from finding no audio stream, unlike the
    // empty WAV below, which has a stream but no samples.
    const auto no_audio = decode_mono(video);
    ASSERT_FALSE(no_audio.has_value());
    EXPECT_EQ(no_audio.error().message(), "no audio track");

    // A WAV whose data chunk is empty: a valid container without a single sample.
    const auto empty = dir / "empty.wav";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -y -f lavfi -i anullsrc=r=44100:cl=mono -frames:a 0 "
            "-c:a pcm_s16le " +
            quoted(empty)));
    const auto nothing = decode_mono(empty);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().message(), "decoded no audio");

    // A folder is not a plain file; neither is text, nor a playlist that names other files.
    std::filesystem::create_directory(dir / "folder.mp3");
    const auto folder = decode_mono(dir / "folder.mp3");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "open " + (dir / "folder.mp3").string());

    testing::write_bytes(dir / "text.mp3", "just some words, not audio at all\n");
    // Just the failure is checked, so the wording for unreadable content may change freely.
    EXPECT_FALSE(decode_mono(dir / "text.mp3").has_value());
}

// Names and contents that FFmpeg would read as references to other files or to the network.
TEST(Decode, OpensPlainFilesOnly) {
    TempDir dir;
    const auto tone = dir / "tone.wav";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.5 " + quoted(tone)));
    // Both lists name a tone that exists and decodes, so a success here would mean the reference
    // had been followed.
    testing::write_bytes(dir / "list.wav", "ffconcat version 1.0\nfile " + tone.string() + "\n");
    testing::write_bytes(dir / "list.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                               tone.string() + "\n#EXT-X-ENDLIST\n");
    for (const char* name : {"list.wav", "list.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode_mono(dir / name).has_value());
    }
    // A protocol-looking name is just a name: the file of that name is what gets decoded.
    const auto protocol_name = dir / "concat:tone.wav|tone.wav";
    std::filesystem::copy_file(tone, protocol_name);
    const auto decoded = decode_mono(protocol_name);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
    // 22050 frames is the length of one tone, half a second at 44100 Hz.
    EXPECT_EQ(decoded->samples.size(), 22050u);
}

// The paths need not exist. The rows fix that letter case is ignored, that the last extension of
// the last path component decides, that ".mp3" alone counts as a name without extension, and that
// a "._" prefix rules a file out.
TEST(IsAudio, LooksAtTheNameOnly) {
    const struct {
        const char* path;
        bool audio;
    } cases[] = {
        {"/music/a.mp3", true},
        {"/music/a.MP3", true},
        {"b.Flac", true},
        {"c.wav", true},
        {"c.aif", true},
        {"c.AIFF", true},
        {"d.m4a", true},
        {"d.mp4", true},
        {"d.aac", true},
        {"e.ogg", true},
        {"e.alac", true},
        {"/x/._a.mp3", false},
        {"._A.FLAC", false},
        {"notes.txt", false},
        {"README", false},
        {".mp3", false},
        {"a.mp3.txt", false},
        {"a.", false},
        {"dir.mp3/cover.jpg", false},
        {"a.opus", false},
        {"a.wv", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_audio(c.path), c.audio) << c.path;
    // Bytes that are not UTF-8: in the stem they do not matter, in the extension they do.
    EXPECT_TRUE(is_audio(std::string("caf\xE9.mp3")));
    EXPECT_FALSE(is_audio(std::string("a.mp\xE9")));
    // Unlike "._a.mp3" above, this name is accepted: the "._" prefix does not rule out a name that
    // is not valid UTF-8.
    EXPECT_TRUE(is_audio(std::string("._\xFF.mp3")));
}

}  // namespace
}  // namespace lumbra_engine
