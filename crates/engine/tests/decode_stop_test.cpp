// A long job's stop seen inside decoding: every decode on a thread with a DecodeStop gives up
// once the stop is asked, whatever the file holds and however far the decoding has got.

#include "lumbra_engine/decode_stop.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/stream_decoder.hpp"

namespace lumbra_engine {
namespace {

using testing::quoted;
using testing::run;
using testing::TempDir;

struct StopCase {
    const char* file;
    const char* codec;  // ffmpeg output options; null: the bytes below
    const char* bytes;
};

// `seconds` of tone in each format the decoder meets most, and files no decoder opens.
std::vector<std::filesystem::path> stop_fixtures(const TempDir& dir, int seconds) {
    const StopCase cases[] = {
        {"tone.wav", "-c:a pcm_s16le", nullptr},
        {"tone.flac", "-c:a flac", nullptr},
        {"tone.mp3", "-c:a libmp3lame -b:a 128k", nullptr},
        {"tone.m4a", "-c:a aac -b:a 128k", nullptr},
        {"garbage.flac", nullptr, "fLaC but nothing a decoder could read"},
        {"empty.mp3", nullptr, ""},
    };
    std::vector<std::filesystem::path> files;
    for (const auto& c : cases) {
        const auto path = dir / c.file;
        if (c.codec) {
            EXPECT_TRUE(run(
                "ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=44100:d=" + std::to_string(seconds) +
                "' " + std::string(c.codec) + " " + quoted(path)))
                << c.file;
        } else {
            testing::write_bytes(path, c.bytes);
        }
        files.push_back(path);
    }
    return files;
}

TEST(DecodeStop, AnAskedStopEndsEveryDecodeWithStopped) {
    TempDir dir;
    const auto files = stop_fixtures(dir, 10);
    std::stop_source source;
    source.request_stop();
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        {
            DecodeStop watched(source.get_token());
            auto decoded = decode_mono(file);
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().message(), "stopped");
            EXPECT_FALSE(StreamDecoder::open(file));
            // A take of another format: its decoding watches the job's token too.
            auto peaks = fingerprint::recording_peaks(file, source.get_token());
            ASSERT_FALSE(peaks);
            EXPECT_EQ(peaks.error().message(), "stopped");
        }
        // Outside the scope nothing is stopped: the tones decode.
        if (file.filename().string().starts_with("tone")) {
            EXPECT_TRUE(decode_mono(file));
            EXPECT_TRUE(fingerprint::recording_peaks(file));
        }
    }
}

TEST(DecodeStop, ADecoderOpenedInTheScopeEndsWhenTheStopComesMidFile) {
    TempDir dir;
    constexpr int kSeconds = 60;
    const auto files = stop_fixtures(dir, kSeconds);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i].filename().string());
        std::stop_source source;
        std::optional<StreamDecoder> decoder;
        {
            DecodeStop watched(source.get_token());
            auto opened = StreamDecoder::open(files[i]);
            ASSERT_TRUE(opened) << opened.error().full();
            decoder.emplace(std::move(*opened));
        }
        std::vector<float> block(4096 * decoder->channels());
        ASSERT_EQ(decoder->read(block), block.size());
        source.request_stop();
        // What FFmpeg still holds may come out (its 64 KiB buffer: 4 s of the MP3); the file is
        // read no further.
        std::size_t after = 0;
        for (int k = 0; k < 1000; ++k) {
            const std::size_t n = decoder->read(block);
            after += n;
            if (n == 0) break;
        }
        EXPECT_EQ(decoder->read(block), 0u);
        EXPECT_LT(after, std::size_t{kSeconds / 4 * 44100});
    }
}

}  // namespace
}  // namespace lumbra_engine
