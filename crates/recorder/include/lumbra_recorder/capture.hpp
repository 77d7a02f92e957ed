#pragma once
// Input streams of the recorder: the data callback that meters every input channel and, during a
// take, copies the chosen pair into the take's ring, and the error callback that notices a device
// that went away.
//
// Threading: the data callback runs on the host's real-time thread and only touches the atomics
// and the ring's producing end below, with no allocation, lock or blocking call. The readers of
// the counters are the recorder's other threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lumbra_audio/host.hpp"
#include "lumbra_audio/spsc_ring.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_recorder::capture {

// One register per input channel: the bit pattern of the largest |sample| since it was reset.
using Peaks = std::vector<std::atomic<std::uint32_t>>;

// What a recording stream adds to a meter-only one.
struct Recording {
    std::shared_ptr<lumbra_audio::SpscRing> ring;         // this stream is its only producer
    std::shared_ptr<std::atomic<std::uint64_t>> clipped;  // frames with a side at 0.999 or more
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;  // frames that found the ring full
    std::uint16_t first = 0;                              // first channel of the recorded pair
};

struct StreamRequest {
    lumbra_audio::Device device;
    lumbra_audio::StreamConfig config;  // the device's default input configuration
    std::shared_ptr<Peaks> peaks;
    std::shared_ptr<std::atomic<bool>> lost;
    std::optional<Recording> recording;  // none: meter-only
};

// The take's ring: 60 seconds of mono samples, so 30 seconds of stereo.
std::shared_ptr<lumbra_audio::SpscRing> take_ring(std::uint32_t rate);

// Opens the stream, not yet started. Formats other than I16, I24, I32, U16, F32 and F64 fail
// with "unsupported input format {}".
lumbra_common::Result<std::unique_ptr<lumbra_audio::InputStream>> build_stream(
    lumbra_audio::Host& host, const StreamRequest& request);

// The state one data callback works on; the shared counters stay alive as long as it does.
struct CaptureState {
    std::uint16_t channels = 0;
    std::shared_ptr<Peaks> peaks;
    std::optional<Recording> recording;
};

// The data callback of one sample format, over the stream's interleaved buffer.
template <lumbra_audio::SampleFormat Format>
void capture_callback(const CaptureState& state, std::span<const std::byte> buffer);

// The error callback: a device that changed or went away sets `lost`; other errors are ignored.
void capture_error(std::atomic<bool>& lost, const lumbra_audio::StreamError& error);

}  // namespace lumbra_recorder::capture
