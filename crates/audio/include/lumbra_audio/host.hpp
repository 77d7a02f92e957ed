#pragma once
// The audio host: output and input devices, their default configurations, and streams.
//
// Every query asks the host afresh (devices come and go, defaults change), so results are never
// cached here. Devices are named as the host reports them and compared byte for byte; two devices
// may share a name, and the host's order is kept.
//
// Threading: a Host may be called from any thread. Stream callbacks run on the host's own
// real-time thread and must not block. Destroying a stream returns only once its callbacks have
// stopped for good, so whatever they use may be freed right after. Never destroy a stream from
// inside its own callback.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumbra_audio/sample_format.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_audio {

enum class Direction { Output, Input };

// One device as listed. `id` is the host's own key for it (unique while it exists); `name` is the
// text shown and compared, none when it could not be read.
struct Device {
    std::string id;
    std::optional<std::string> name;
    bool operator==(const Device&) const = default;
};

// Supported buffer sizes in frames, when the device reports them.
struct BufferRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool operator==(const BufferRange&) const = default;
};

struct StreamConfig {
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferRange> buffer_range;
    bool operator==(const StreamConfig&) const = default;
};

// What an error callback is told. DeviceGone: the device changed or is no longer available, and
// the stream will deliver nothing more.
struct StreamError {
    enum class Kind { DeviceGone, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// Fills `out` with interleaved f32 frames (the stream's channel count), all of it, every call.
using PullCallback = std::function<void(std::span<float> out)>;

// One interleaved input buffer in its format; the byte count is a whole number of samples.
struct InputBuffer {
    std::span<const std::byte> bytes;
    SampleFormat format = SampleFormat::F32;
    std::size_t samples() const { return bytes.size() / sample_bytes(format); }
};
using DataCallback = std::function<void(const InputBuffer& buffer)>;
using ErrorCallback = std::function<void(const StreamError& error)>;

class OutputStream {
  public:
    virtual ~OutputStream() = default;
    // Starts the pull callbacks; a stream is opened stopped.
    virtual lumbra_common::Result<void> start() = 0;
    virtual const StreamConfig& config() const = 0;
    virtual std::uint32_t buffer_frames() const = 0;
    // The failure that ended the stream, none while it runs.
    virtual std::optional<lumbra_common::Error> failure() const = 0;
    // Times the device ran out of samples.
    virtual std::uint64_t underflows() const = 0;
};

class InputStream {
  public:
    virtual ~InputStream() = default;
    // Starts the data callbacks; a stream is opened stopped.
    virtual lumbra_common::Result<void> start() = 0;
    virtual const StreamConfig& config() const = 0;
    // Times the host had to drop input because the callback fell behind.
    virtual std::uint64_t overflows() const = 0;
};

class Host {
  public:
    virtual ~Host() = default;

    // Devices that support the direction, in host order, duplicates kept.
    virtual lumbra_common::Result<std::vector<Device>> devices(Direction direction) = 0;
    // The host's default device for the direction, none when there is none.
    virtual lumbra_common::Result<std::optional<Device>> default_device(Direction direction) = 0;
    virtual lumbra_common::Result<StreamConfig> default_config(const Device& device,
                                                               Direction direction) = 0;

    // A stream of exactly `buffer_frames` frames per pull, in `config`'s channels and rate.
    virtual lumbra_common::Result<std::unique_ptr<OutputStream>> open_output(
        const Device& device, const StreamConfig& config, std::uint32_t buffer_frames,
        PullCallback pull, ErrorCallback on_error) = 0;
    // A stream on the default output with the host's own settings, trying the device's other
    // configurations when the first is refused.
    virtual lumbra_common::Result<std::unique_ptr<OutputStream>> open_default_output(
        PullCallback pull, ErrorCallback on_error) = 0;

    // The stream ends when its device does (it is never moved to another device).
    virtual lumbra_common::Result<std::unique_ptr<InputStream>> open_input(
        const Device& device, const StreamConfig& config, DataCallback on_data,
        ErrorCallback on_error) = 0;
};

// The process's host on the system's sound server (one connection, shared by the player and the
// queries).
std::shared_ptr<Host> default_host();
// A second host on the same server, with a connection of its own, for the recorder's streams.
// PipeWire's Pulse server holds a client's record data back while anything else is queued for that
// client. On a connection shared with the player, whose stream's request is queued each cycle just
// before, a take's data can wait cycle after cycle until the server's buffer overruns, and the
// take loses those seconds.
std::shared_ptr<Host> recording_host();

}  // namespace lumbra_audio
