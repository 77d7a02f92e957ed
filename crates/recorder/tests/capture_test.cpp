/*
 * Checks what the input callback does with a block of device samples: conversion to float, choice
 * of the recorded pair, peak metering, and the counting of clipped and dropped frames. Each test
 * builds a Rig, opens a stream through it or calls build_stream itself, and feeds the fake device
 * from the test. The outcome is then read from the ring and the shared atomics, with no disk or
 * recorder thread involved.
 */
#include "lumbra_recorder/capture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>

#include "capture_support.hpp"

namespace lumbra_recorder::capture {
namespace {

using lumbra_audio::SampleFormat;
using testing::Rig;

// One stereo frame of the sample on the left and zero on the right, read back from the ring.
template <class T>
float converted(SampleFormat format, T sample) {
    Rig rig(2, format, 16);
    auto stream = rig.open(0);
    // The right sample is a raw zero, which in U16 means -1.0 rather than silence; only the left
    // one is returned.
    rig.push(std::vector<T>{sample, T{}});
    const auto out = rig.ring_samples();
    EXPECT_EQ(out.size(), 2u);
    // NAN equals nothing, so an empty ring also fails the comparison in the table.
    return out.empty() ? NAN : out[0];
}

// Signed formats are divided by the magnitude of their minimum, so -32768 gives exactly -1.0 and
// 32767 stays just below 1.0. U16 is first shifted by 32768, which makes 32768 its zero. The
// comparisons are exact, without a tolerance.
TEST(CaptureCallback, ConvertsEachFormatAtItsExtremesAndZero) {
    struct Case {
        const char* what;
        float got, expected;
    };
    const Case cases[] = {
        {"I16 min", converted<std::int16_t>(SampleFormat::I16, -32768), -1.0f},
        {"I16 max", converted<std::int16_t>(SampleFormat::I16, 32767), 32767.0f / 32768.0f},
        {"I16 zero", converted<std::int16_t>(SampleFormat::I16, 0), 0.0f},
        {"I24 min", converted<std::int32_t>(SampleFormat::I24, -8388608), -1.0f},
        {"I24 max", converted<std::int32_t>(SampleFormat::I24, 8388607), 8388607.0f / 8388608.0f},
        {"I24 zero", converted<std::int32_t>(SampleFormat::I24, 0), 0.0f},
        {"I32 min", converted<std::int32_t>(SampleFormat::I32, INT_MIN), -1.0f},
        {"I32 max", converted<std::int32_t>(SampleFormat::I32, INT_MAX), 1.0f},  // rounds in f32
        {"I32 zero", converted<std::int32_t>(SampleFormat::I32, 0), 0.0f},
        {"U16 min", converted<std::uint16_t>(SampleFormat::U16, 0), -1.0f},
        {"U16 max", converted<std::uint16_t>(SampleFormat::U16, 65535), 32767.0f / 32768.0f},
        {"U16 zero", converted<std::uint16_t>(SampleFormat::U16, 32768), 0.0f},
        {"F32 over full scale", converted<float>(SampleFormat::F32, 1.5f), 1.5f},  // not clamped
        {"F32 min", converted<float>(SampleFormat::F32, -1.0f), -1.0f},
        {"F32 zero", converted<float>(SampleFormat::F32, 0.0f), 0.0f},
        {"F64 narrowed", converted<double>(SampleFormat::F64, 0.1), 0.1f},
        {"F64 min", converted<double>(SampleFormat::F64, -1.0), -1.0f},
        {"F64 zero", converted<double>(SampleFormat::F64, 0.0), 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(CaptureCallback, OtherFormatsAreRefusedByName) {
    const std::pair<SampleFormat, const char*> cases[] = {
        {SampleFormat::I8, "I8"},         {SampleFormat::I64, "I64"},
        {SampleFormat::U8, "U8"},         {SampleFormat::U24, "U24"},
        {SampleFormat::U32, "U32"},       {SampleFormat::U64, "U64"},
        {SampleFormat::DsdU8, "DsdU8"},   {SampleFormat::DsdU16, "DsdU16"},
        {SampleFormat::DsdU32, "DsdU32"},
    };
    for (auto [format, name] : cases) {
        Rig rig(2, format, 16);
        // Calls build_stream directly, because Rig::open would report the expected refusal as a
        // test failure.
        auto stream = build_stream(rig.host, rig.request(0));
        ASSERT_FALSE(stream.has_value()) << name;
        EXPECT_EQ(stream.error().full(), std::string("unsupported input format ") + name);
        // The refusal has to come before the host is asked for a stream.
        EXPECT_TRUE(rig.host.opened().empty()) << name;
    }
}

// Seven samples on two channels are three frames and a half. The ring has room for 64, so the
// seventh is missing because its frame is incomplete, not for want of space.
TEST(CaptureCallback, OnlyWholeFramesAreTaken) {
    Rig rig(2, SampleFormat::F32, 64);
    auto stream = rig.open(0);
    rig.push(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.9f});
    EXPECT_EQ(rig.ring_samples(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    EXPECT_EQ(rig.peak(0), 0.5f);  // the trailing 0.9 is no frame
}

// The ring receives two samples per frame whatever the channel count, while the peaks cover every
// channel of the device. With first = 2 of 4 channels the pair is 0.3 and -0.4; with first = 2 of
// 3 there is no channel after it, so -0.3 is written to both sides.
TEST(CaptureCallback, PairsAndMeters) {
    struct Case {
        const char* what;
        std::uint16_t channels, first;
        std::vector<float> input;  // one frame
        std::vector<float> recorded;
        std::vector<float> peaks;
    };
    const Case cases[] = {
        {"mono on both sides", 1, 0, {-0.25f}, {-0.25f, -0.25f}, {0.25f}},
        {"stereo", 2, 0, {0.5f, -0.75f}, {0.5f, -0.75f}, {0.5f, 0.75f}},
        {"channels 3 and 4 of 4",
         4,
         2,
         {0.1f, -0.2f, 0.3f, -0.4f},
         {0.3f, -0.4f},
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"last channel of 3, alone", 3, 2, {0.1f, 0.2f, -0.3f}, {-0.3f, -0.3f}, {0.1f, 0.2f, 0.3f}},
    };
    for (const Case& c : cases) {
        Rig rig(c.channels, SampleFormat::F32, 16);
        auto stream = rig.open(c.first);
        rig.push(c.input);
        EXPECT_EQ(rig.ring_samples(), c.recorded) << c.what;
        for (std::size_t i = 0; i < c.peaks.size(); ++i)
            EXPECT_EQ(rig.peak(i), c.peaks[i]) << c.what;
    }
}

// Channel 0 sees 0.5, -0.7 and 0.2, channel 1 sees -0.1, 0.05 and 0.0. Neither peak comes from the
// last frame, so a meter that kept just the latest value would fail, as would one that ignored
// negative samples.
TEST(CaptureCallback, PeaksHoldTheLargestMagnitude) {
    Rig rig(2, SampleFormat::F32, 16);
    auto stream = rig.open(std::nullopt);  // meter-only
    rig.push(std::vector<float>{0.5f, -0.1f, -0.7f, 0.05f, 0.2f, 0.0f});
    EXPECT_EQ(rig.peak(0), 0.7f);
    EXPECT_EQ(rig.peak(1), 0.1f);
    EXPECT_EQ(rig.ring->available(), 0u);
}

// Both channels get the same value, so a count per sample would come out at twice the count per
// frame. The shape is a plain function pointer, so the lambdas passed in cannot capture.
std::vector<float> stereo_of(std::size_t frames, float (*shape)(std::size_t)) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) out.insert(out.end(), 2, shape(i));
    return out;
}

TEST(CaptureCallback, ClipsAreCountedOncePerFrame) {
    struct Case {
        const char* what;
        float (*shape)(std::size_t);
        std::uint64_t clipped;
    };
    // The square clips in all 4800 frames and on both sides, yet counts 4800 and not 9600. The
    // sine peaks at 0.9886 and counts nothing, while -0.999 counts, so the threshold lies between
    // those magnitudes and applies to negative samples too.
    const Case cases[] = {
        {"full-scale square", [](std::size_t i) { return i % 100 < 50 ? 1.0f : -1.0f; }, 4800},
        {"-0.1 dBFS sine",
         [](std::size_t i) {
             return 0.9886f *
                    static_cast<float>(std::sin(2 * std::numbers::pi * 997 * i / 48000.0));
         },
         0},
        {"every other frame at 0.999", [](std::size_t i) { return i % 2 ? -0.999f : 0.5f; }, 2400},
    };
    for (const Case& c : cases) {
        // Room for the whole block, so no frame is dropped while clips are counted.
        Rig rig(2, SampleFormat::F32, 4800 * 2);
        auto stream = rig.open(0);
        rig.push(stereo_of(4800, c.shape));
        EXPECT_EQ(rig.clipped->load(), c.clipped) << c.what;
        EXPECT_EQ(rig.dropped->load(), 0u) << c.what;
    }
}

// Frames 0 to 2 take six of the seven slots. The free slot is not given half of frame 3, since
// that would swap left and right for whatever follows; frames 3 and 4 are dropped, and the count
// is in frames.
TEST(CaptureCallback, AFullRingLosesWholeFramesAndCountsThem) {
    Rig rig(2, SampleFormat::F32, 7);  // room for 3 frames and one slot
    auto stream = rig.open(0);
    rig.push(stereo_of(5, [](std::size_t i) { return 0.1f * static_cast<float>(i); }));
    EXPECT_EQ(rig.dropped->load(), 2u);
    EXPECT_EQ(rig.ring_samples(), (std::vector<float>{0.0f, 0.0f, 0.1f, 0.1f, 0.2f, 0.2f}));
}

TEST(CaptureCallback, OnlyAVanishedDeviceSetsLost) {
    using Kind = lumbra_audio::StreamError::Kind;
    Rig rig(2, SampleFormat::F32, 16);
    auto stream = rig.open(0);
    rig.host.stream_error("in", {Kind::Other, "hiccup"});
    EXPECT_FALSE(rig.lost->load());
    rig.host.stream_error("in", {Kind::DeviceGone, "gone"});
    EXPECT_TRUE(rig.lost->load());

    // A meter-only stream has to notice the loss as well, here when the device itself vanishes
    // from the host.
    Rig unplugged(2, SampleFormat::F32, 16);
    auto other = unplugged.open(std::nullopt);
    unplugged.host.vanish("in");
    EXPECT_TRUE(unplugged.lost->load());
}

TEST(CaptureCallback, StreamsUseTheDeviceConfiguration) {
    Rig rig(4, SampleFormat::I24, 16, 96000);
    auto stream = rig.open(2);
    const auto opened = rig.host.opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].direction, lumbra_audio::Direction::Input);
    EXPECT_EQ(opened[0].config, rig.config);
    // Capacity is in samples, so 96000 * 60 slots hold 30 seconds of stereo at this rate.
    EXPECT_EQ(take_ring(96000)->capacity(), 96000u * 60);

    // Four channels allow a first channel of 0 to 3; 4 is refused.
    auto past = build_stream(rig.host, rig.request(4));
    EXPECT_FALSE(past.has_value());
}

}  // namespace
}  // namespace lumbra_recorder::capture
