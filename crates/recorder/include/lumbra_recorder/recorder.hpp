#pragma once
// The recorder: one input device, its meters and at most one running take, for the whole run.
//
// `Recorder` is a cheap-to-copy handle. Every copy shares one thread named "recorder", which owns
// the device, the input stream and the running take; the handle only queues commands for it and
// reads the two records the thread keeps current, the Status and the Meters. Failures never go
// back to the caller of a command: they land in Status::error. When the last handle is dropped,
// the thread ends a running take (its header final, the sleep inhibitor released), closes the
// input and is joined.
//
// Threading: every method may be called from any thread. Commands never block or fail; once the
// thread has ended they are dropped. Status and Meters each have their own mutex, held only for a
// copy; the thread takes Meters before Status, never both at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lumbra_audio/host.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_recorder/activity.hpp"
#include "lumbra_recorder/capture.hpp"

namespace lumbra_recorder {

// The running take as last seen, or after it ended its values at the last refresh before the end.
struct Take {
    std::string path;           // the take's file, invalid UTF-8 replaced
    std::uint16_t first = 0;    // first input channel of the recorded pair, 0-based
    double seconds = 0;         // frames written / rate
    std::uint64_t bytes = 0;    // file size so far (header included), 0 before the first write
    std::uint64_t clipped = 0;  // frames with either side at 0.999 or more
    std::uint64_t dropped = 0;  // frames lost to a full ring
    bool operator==(const Take&) const = default;
};

struct Status {
    std::optional<std::string> input;  // the open input's name
    std::uint32_t rate = 0;            // 0 without an input
    std::uint16_t channels = 0;        // 0 without an input
    bool recording = false;
    std::optional<Take> take;  // none until the first take
    std::optional<std::string> error;
    bool operator==(const Status&) const = default;
};

// The meters: the displayed level per input channel and the open input's peak registers.
struct Meters {
    std::vector<float> levels;              // each in [0, 1]
    std::shared_ptr<capture::Peaks> peaks;  // none without an input
};

struct InputDevice {
    std::string name;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    bool operator==(const InputDevice&) const = default;
};

namespace command {
struct Open {
    std::optional<std::string> name;  // none: the default input
};
struct Close {};
struct Start {
    std::string path;
    std::uint16_t first = 0;
};
struct Stop {};
}  // namespace command

using RecorderCommand = std::variant<command::Open, command::Close, command::Start, command::Stop>;

// Where a take's samples go: the take file, unless a test puts something else there. Used by the
// take's disk thread alone.
class TakeSink {
  public:
    virtual ~TakeSink() = default;
    virtual lumbra_common::Result<void> write(std::span<const float> samples) = 0;
    virtual lumbra_common::Result<void> update_header() = 0;
    // The final file size.
    virtual lumbra_common::Result<std::uint64_t> finish() = 0;
    virtual std::uint64_t data_bytes() const = 0;
};
using SinkMaker = std::function<lumbra_common::Result<std::unique_ptr<TakeSink>>(
    const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate)>;

// The take file (WavWriter) as a sink.
lumbra_common::Result<std::unique_ptr<TakeSink>> wav_sink(const std::filesystem::path& path,
                                                          std::uint16_t channels,
                                                          std::uint32_t rate);

struct RecorderOptions {
    std::shared_ptr<lumbra_audio::Host> host;  // none: lumbra_audio::recording_host()
    // The thread wakes at least this often to notice a lost device, a failed disk and progress.
    std::chrono::milliseconds wake = std::chrono::milliseconds(250);
    SinkMaker make_sink;          // none: the take file
    ActivityMaker make_activity;  // none: the system's sleep inhibitor
};

class Recorder {
  public:
    // Fails with "spawn recorder thread" when the thread cannot be started.
    static lumbra_common::Result<Recorder> spawn(RecorderOptions options = {});

    void open(std::optional<std::string> name) const;
    void close() const;
    void start(std::string path, std::uint16_t first) const;
    void stop() const;

    // Every input-capable device with its default channel count and rate, in host order; devices
    // whose name or configuration cannot be read are left out; empty when listing fails. Runs on
    // the caller's thread. The process's host unless one is given.
    static std::vector<InputDevice> inputs(std::shared_ptr<lumbra_audio::Host> host = nullptr);

    // One level per input channel: the peak since the last reading on a -48..0 dBFS scale, falling
    // at most 0.04 per reading. Empty without an input.
    std::vector<float> levels() const;
    Status status() const;

    struct Shared;

  private:
    explicit Recorder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void send(RecorderCommand command) const;
    std::shared_ptr<Shared> shared_;
};

// The displayed level of one peak register's reading, given the level shown before.
float next_level(float peak, float previous);

}  // namespace lumbra_recorder
