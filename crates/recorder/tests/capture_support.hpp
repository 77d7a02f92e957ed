/*
 * Gives a test one input device and lets it play the hardware: request bundles the shared objects,
 * open builds and starts the stream, push feeds it a block, and ring_samples and peak read the
 * outcome. The stream gets the same shared pointers the test holds, so its effects can be read
 * directly.
 */
#pragma once
// A FakeHost input device and the shared counters of one stream.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "lumbra_audio/fake_host.hpp"
#include "lumbra_recorder/capture.hpp"

namespace lumbra_recorder::testing {

struct Rig {
    lumbra_audio::FakeHost host;
    lumbra_audio::StreamConfig config;
    std::shared_ptr<capture::Peaks> peaks;
    std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> clipped =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> dropped =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<lumbra_audio::SpscRing> ring;

    // ring_capacity counts samples, not frames: 16 holds 8 stereo frames.
    Rig(std::uint16_t channels, lumbra_audio::SampleFormat format, std::size_t ring_capacity,
        std::uint32_t rate = 48000)
        : peaks(std::make_shared<capture::Peaks>(channels)),
          ring(std::make_shared<lumbra_audio::SpscRing>(ring_capacity)) {
        config.channels = channels;
        config.rate = rate;
        config.format = format;
        host.add_device(
            {.id = "in", .name = "Interface", .output = false, .input = true, .config = config});
    }

    // first is the zero-based channel where the recorded pair starts; without it the stream only
    // meters.
    capture::StreamRequest request(std::optional<std::uint16_t> first) const {
        capture::StreamRequest r{{"in", "Interface"}, config, peaks, lost, std::nullopt};
        if (first) r.recording = capture::Recording{ring, clipped, dropped, *first};
        return r;
    }

    // A failed build is reported as a test failure and gives null.
    std::unique_ptr<lumbra_audio::InputStream> open(std::optional<std::uint16_t> first) {
        auto stream = capture::build_stream(host, request(first));
        EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().full());
        if (!stream) return nullptr;
        EXPECT_TRUE((*stream)->start().has_value());
        return std::move(*stream);
    }

    template <class T>
    void push(const std::vector<T>& samples) {
        // The samples are passed as raw bytes, so T must be the format's type in memory, such as
        // int32_t for I24.
        lumbra_audio::InputBuffer buffer{std::as_bytes(std::span(samples)), config.format};
        EXPECT_EQ(host.push_input("in", buffer), 1u);
    }

    std::vector<float> ring_samples() {
        std::vector<float> out(ring->available());
        ring->pop(out);
        return out;
    }

    // Peaks are stored as the bit pattern of a float: 0x3F000000 reads back as 0.5.
    float peak(std::size_t channel) const { return std::bit_cast<float>((*peaks)[channel].load()); }
};

}  // namespace lumbra_recorder::testing
