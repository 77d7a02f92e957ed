#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stop_token>
#include <thread>

#include "fingerprint/recording_stream.hpp"
#include "fingerprint/take_file.hpp"
#include "lumbra_engine/recording.hpp"

namespace lumbra_engine::fingerprint {
namespace {

using testing::spread;
using testing::TakeOptions;
using testing::write_take;

std::vector<float> ramp(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>((i % 2001) / 1000.0 - 1.0);
    return out;
}

TEST(WavStream, RiffAndRf64TakesStreamIdentically) {
    const std::vector<float> mono = ramp(30000);
    TakeOptions o;
    const auto riff = write_take("riff.wav", spread(mono, 2), o);
    o.rf64 = true;
    const auto rf64 = write_take("rf64.wav", spread(mono, 2), o);

    auto a = open_wav_stream(riff);
    auto b = open_wav_stream(rf64);
    ASSERT_TRUE(a.has_value()) << a.error().full();
    ASSERT_TRUE(b.has_value()) << b.error().full();
    for (const WavStream* s : {&*a, &*b}) {
        EXPECT_EQ(s->data_start(), 80u);
        EXPECT_EQ(s->frames(), 30000u);
        EXPECT_EQ(s->channels(), 2);
        EXPECT_EQ(s->bytes_per_sample(), 3);
        EXPECT_EQ(s->sample_rate(), 44100u);
    }
    auto fa = read_frames(*a, 0, 40000);
    auto fb = read_frames(*b, 0, 40000);
    ASSERT_TRUE(fa && fb);
    EXPECT_EQ(fa->size(), 30000u);
    EXPECT_EQ(*fa, *fb);
    // The recorder's 24-bit codes come back within one step.
    for (std::size_t i = 0; i < mono.size(); i += 997) EXPECT_NEAR((*fa)[i], mono[i], 1.2e-7f);
}

// A FIFO named like a take would block the open until a writer came; it must fail at once.
TEST(WavStream, AFifoNamedLikeATakeFailsAtOnce) {
    const auto path = std::filesystem::path(write_take("fifo-base.wav", spread(ramp(10), 2)))
                          .replace_filename("fifo.wav");
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto s = open_wav_stream(path);
    std::filesystem::remove(path);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().full().find("fifo.wav"), std::string::npos) << s.error().full();
}

TEST(WavStream, ConvertsFramesToTheChannelMean) {
    struct Case {
        std::uint16_t bits;
        std::uint16_t channels;
        std::vector<float> interleaved;
        std::vector<float> want;
    };
    const Case cases[] = {
        {16,
         2,
         {0.5f, 0.5f, 0.5f, -0.5f, -1.0f, -1.0f},
         {16384 / 32768.0f, 0.0f, -32767 / 32768.0f}},
        {24, 2, {0.5f, 0.5f, 1.0f, 1.0f}, {4194304 / 8388608.0f, 8388607 / 8388608.0f}},
        {24, 3, {0.25f, 0.5f, -0.75f}, {(2097152 + 4194304 - 6291455) / (3 * 8388608.0f)}},
        {16, 1, {0.25f}, {8192 / 32768.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch");
        TakeOptions o;
        o.bits = c.bits;
        o.channels = c.channels;
        auto s = open_wav_stream(write_take("values.wav", c.interleaved, o));
        ASSERT_TRUE(s.has_value()) << s.error().full();
        auto got = read_frames(*s, 0, 100);
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ((*got)[i], c.want[i]) << i;
    }
}

TEST(WavStream, ReadsAWindowCutShortAtTheEnd) {
    const std::vector<float> mono = ramp(1000);
    auto s = open_wav_stream(write_take("window.wav", spread(mono, 2)));
    ASSERT_TRUE(s.has_value());
    auto all = read_frames(*s, 0, 1000);
    auto tail = read_frames(*s, 990, 50);
    auto past = read_frames(*s, 1000, 50);
    ASSERT_TRUE(all && tail && past);
    EXPECT_EQ(*tail, std::vector<float>(all->begin() + 990, all->end()));
    EXPECT_TRUE(past->empty());
}

TEST(WavStream, HeaderBehindTheFileIsReadUpToTheHeader) {
    // The recorder rewrites sizes every few seconds: the samples after the last update are there
    // but not counted.
    TakeOptions o;
    o.stated_data_bytes = 600 * 6;
    auto s = open_wav_stream(write_take("behind.wav", spread(ramp(1000), 2), o));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->frames(), 600u);
    auto got = read_frames(*s, 0, 1000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 600u);
}

TEST(WavStream, HeaderBeyondTheFileFailsTheReadThatRunsPastTheEnd) {
    for (bool rf64 : {false, true}) {
        SCOPED_TRACE(rf64);
        TakeOptions o;
        o.rf64 = rf64;
        // RF64 claims a terabyte, which must never be allocated.
        const std::uint64_t stated = rf64 ? std::uint64_t{1} << 40 : 2000 * 6;
        o.stated_data_bytes = stated;
        auto s = open_wav_stream(write_take("beyond.wav", spread(ramp(1000), 2), o));
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->frames(), stated / 6);
        auto inside = read_frames(*s, 0, 1000);
        ASSERT_TRUE(inside.has_value());
        EXPECT_EQ(inside->size(), 1000u);
        auto past = read_frames(*s, 500, 1000);
        ASSERT_FALSE(past.has_value());
        EXPECT_EQ(past.error().message(), "unexpected end of file");
        auto peaks = stream_peaks(*s);
        ASSERT_FALSE(peaks.has_value());
        EXPECT_EQ(peaks.error().message(), "unexpected end of file");
    }
}

TEST(WavStream, SkipsOtherChunksWithTheirPadByte) {
    // "RIFF", "WAVE", an odd "LIST" chunk and its pad byte, then fmt and data.
    std::string b = "RIFF";
    testing::put(b, 0, 4);
    b += "WAVE";
    b += "LIST";
    testing::put(b, 3, 4);
    b += "abc";
    b += '\0';
    b += "fmt ";
    testing::put(b, 18, 4);  // a longer fmt chunk is skipped past
    for (std::uint64_t v : {1, 1}) testing::put(b, v, 2);
    testing::put(b, 8000, 4);
    testing::put(b, 16000, 4);
    testing::put(b, 2, 2);
    testing::put(b, 16, 2);
    testing::put(b, 0, 2);
    b += "data";
    testing::put(b, 4, 4);
    testing::put(b, 16384, 2);
    testing::put(b, static_cast<std::uint16_t>(-16384), 2);
    const auto path = testing::test_dir() / "chunks.wav";
    testing::write_file(path, b);
    auto s = open_wav_stream(path);
    ASSERT_TRUE(s.has_value()) << s.error().full();
    EXPECT_EQ(s->data_start(), b.size() - 4);
    EXPECT_EQ(s->sample_rate(), 8000u);
    auto got = read_frames(*s, 0, 2);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<float>{0.5f, -0.5f}));
}

TEST(WavStream, RefusesWhatItCannotStream) {
    const std::string good = testing::take_bytes(spread(ramp(100), 2), {});
    auto patched = [&](std::size_t at, const std::string& with) {
        std::string b = good;
        b.replace(at, with.size(), with);
        return b;
    };
    auto u16 = [](std::uint16_t v) {
        std::string s;
        testing::put(s, v, 2);
        return s;
    };
    auto u32 = [](std::uint32_t v) {
        std::string s;
        testing::put(s, v, 4);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"wrong magic", patched(0, "RIFX"), "not a WAV"},
        {"not WAVE", patched(8, "AVI "), "not a WAV"},
        {"data before fmt", patched(48, "data"), "no fmt chunk"},
        {"float samples", patched(56, u16(3)), "not 16/24-bit PCM"},
        {"8-bit samples", patched(70, u16(8)), "not 16/24-bit PCM"},
        {"no channels", patched(58, u16(0)), "not 16/24-bit PCM"},
        {"RF64 size without ds64", patched(76, u32(0xFFFFFFFF)), "RF64 without ds64"},
        {"rate 0", patched(60, u32(0)), "unsupported sample rate 0"},
        {"fmt shorter than 16 bytes", patched(52, u32(14)), "short fmt chunk"},
        {"header cut before data", good.substr(0, 60), "unexpected end of file"},
        {"shorter than the magic", good.substr(0, 6), "unexpected end of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = testing::test_dir() / "refused.wav";
        testing::write_file(path, c.bytes);
        auto s = open_wav_stream(path);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().message(), c.message);
    }
    // Extensible format is PCM too.
    testing::write_file(testing::test_dir() / "ext.wav", patched(56, u16(0xFFFE)));
    EXPECT_TRUE(open_wav_stream(testing::test_dir() / "ext.wav").has_value());

    auto missing = open_wav_stream(testing::test_dir() / "no-such.wav");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "open " + (testing::test_dir() / "no-such.wav").string());
    EXPECT_EQ(missing.error().causes(),
              std::vector<std::string>{"No such file or directory (os error 2)"});
}

// 2 kHz bursts (bin 128) of 20 ms at the given times over a faint noise bed.
std::vector<float> bursts(std::initializer_list<double> times, double seconds, std::uint32_t rate) {
    std::minstd_rand rng(9);
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (float& v : x) v = (static_cast<float>(rng()) / 2147483647.0f - 0.5f) * 3e-4f;
    for (double at : times) {
        const auto first = static_cast<std::size_t>(at * rate);
        for (std::size_t i = first; i < first + rate / 50; ++i) {
            x[i] += static_cast<float>(0.8 * std::sin(2 * M_PI * 2000.0 * i / rate));
        }
    }
    return x;
}

std::vector<std::uint32_t> frames_in_bin(const std::vector<Peak>& peaks, std::uint16_t bin,
                                         std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (const Peak& p : peaks) {
        if (p.bin == bin && p.frame >= from && p.frame < to) out.push_back(p.frame);
    }
    return out;
}

TEST(StreamPeaks, MinuteChunksKeepTheWholeRecordingsTimeLine) {
    // 130 s at 44.1 kHz, 16-bit stereo: chunks at 0, 60 and 120 s; bursts in each of them.
    const std::uint32_t rate = 44100;
    const std::vector<float> x = bursts({30.0, 100.0, 125.0}, 130.0, rate);

    TakeOptions o;
    o.bits = 16;
    auto s = open_wav_stream(write_take("bursts.wav", spread(x, 2), o));
    ASSERT_TRUE(s.has_value());
    auto streamed = stream_peaks(*s);
    ASSERT_TRUE(streamed.has_value()) << streamed.error().full();
    EXPECT_FLOAT_EQ(streamed->duration, 130.0f);
    EXPECT_TRUE(std::is_sorted(streamed->peaks.begin(), streamed->peaks.end(),
                               [](const Peak& a, const Peak& b) {
                                   return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
                               }));
    EXPECT_LT(streamed->peaks.back().frame, 130u * 62.5);

    // The whole-file path: the same mono samples at once.
    auto all = read_frames(*s, 0, s->frames());
    ASSERT_TRUE(all.has_value());
    const std::vector<Peak> whole = peaks(*all, rate);
    for (double at : {30.0, 100.0, 125.0}) {
        SCOPED_TRACE(at);
        const auto centre = static_cast<std::uint32_t>(at * 62.5);
        const auto a = frames_in_bin(streamed->peaks, 128, centre - 10, centre + 10);
        const auto b = frames_in_bin(whole, 128, centre - 10, centre + 10);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a, b);
        EXPECT_NEAR(static_cast<double>(a[0]), centre - 2.0, 3.0);  // the frame centred on it
    }
}

TEST(StreamWaveform, HandsOverWholeBucketsAMinuteAtATime) {
    // 48 kHz at 10 per second: 4,800 samples a bucket, 600 buckets a chunk.
    TakeOptions o;
    o.rate = 48000;
    o.bits = 16;
    o.channels = 1;
    const std::size_t n = 48000 * 125 + 100;
    auto s = open_wav_stream(write_take("wave.wav", std::vector<float>(n, 0.25f), o));
    ASSERT_TRUE(s.has_value());
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    auto r = stream_waveform(*s, 10, [&](std::span<const float> samples, std::size_t buckets) {
        blocks.emplace_back(samples.size(), buckets);
    });
    ASSERT_TRUE(r.has_value());
    const std::vector<std::pair<std::size_t, std::size_t>> want = {
        {2880000, 600}, {2880000, 600}, {240100, 51}};
    EXPECT_EQ(blocks, want);
}

TEST(RecordingPeaks, AStopEndsTheWorkAtTheNextMinute) {
    // An hour at 48 kHz, 24-bit stereo, as a sparse file: the header, then a hole of silence.
    TakeOptions o;
    o.rate = 48000;
    o.stated_data_bytes = std::uint64_t{3600} * 48000 * 6;
    const auto path = write_take("hour.wav", {}, o);
    std::filesystem::resize_file(path, 80 + *o.stated_data_bytes);

    std::stop_source before;
    before.request_stop();
    auto stopped = recording_peaks(path, before.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message(), "stopped");

    // Asked while the hour is read, it ends there rather than after the last minute.
    std::stop_source during;
    std::jthread asker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        during.request_stop();
    });
    auto midway = recording_peaks(path, during.get_token());
    ASSERT_FALSE(midway.has_value());
    EXPECT_EQ(midway.error().message(), "stopped");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumbra_engine::fingerprint
