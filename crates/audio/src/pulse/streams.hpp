#pragma once
// Playback and record streams on a PulseConnection, each an explicit state machine driven by the
// server: a stream is Connecting until the server makes it Ready, and ends Failed or Terminated.
// Playback writes only what the server asks for; record reads what the server delivers.
//
// Threading: the owner calls start() and the destructor; the callbacks run on the main loop's
// thread with its lock held, so the destructor (which takes that lock and detaches the stream)
// returns only after the last callback has finished.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumbra_audio/host.hpp"
#include "pulse/connection.hpp"

namespace lumbra_audio {

enum class PulseStreamState { Connecting, Ready, Failed, Terminated };

class PulseOutputStream final : public OutputStream {
  public:
    // `sink`: the sink's name, none for the server's default.
    static lumbra_common::Result<std::unique_ptr<OutputStream>> open(
        std::shared_ptr<PulseConnection> connection, const std::optional<std::string>& sink,
        const StreamConfig& config, std::uint32_t buffer_frames, PullCallback pull,
        ErrorCallback on_error);
    ~PulseOutputStream() override;

    lumbra_common::Result<void> start() override;
    const StreamConfig& config() const override { return config_; }
    std::uint32_t buffer_frames() const override { return buffer_frames_; }
    std::optional<lumbra_common::Error> failure() const override;
    std::uint64_t underflows() const override { return underflows_.load(); }

  private:
    PulseOutputStream(std::shared_ptr<PulseConnection> connection, const StreamConfig& config,
                      std::uint32_t buffer_frames, PullCallback pull, ErrorCallback on_error);
    static void on_state(pa_stream* stream, void* self);
    static void on_write(pa_stream* stream, std::size_t bytes, void* self);
    static void on_underflow(pa_stream* stream, void* self);
    void write(std::size_t bytes);  // main loop thread, lock held

    std::shared_ptr<PulseConnection> connection_;
    const StreamConfig config_;
    const std::uint32_t buffer_frames_;
    PullCallback pull_;
    ErrorCallback on_error_;
    pa_stream* stream_ = nullptr;

    // Owned by the main loop's thread (and the owner under the loop's lock).
    PulseStreamState state_ = PulseStreamState::Connecting;
    bool started_ = false;
    std::vector<float> pulled_;    // one buffer of frames from the pull callback
    std::size_t pulled_used_ = 0;  // samples of `pulled_` already written

    std::atomic<std::uint64_t> underflows_{0};
    mutable std::mutex failure_mutex_;
    std::optional<lumbra_common::Error> failure_;  // guarded by failure_mutex_
};

class PulseInputStream final : public InputStream {
  public:
    static lumbra_common::Result<std::unique_ptr<InputStream>> open(
        std::shared_ptr<PulseConnection> connection, const std::string& source,
        const StreamConfig& config, DataCallback on_data, ErrorCallback on_error);
    ~PulseInputStream() override;

    lumbra_common::Result<void> start() override;
    const StreamConfig& config() const override { return config_; }
    std::uint64_t overflows() const override { return overflows_.load(); }

  private:
    PulseInputStream(std::shared_ptr<PulseConnection> connection, const StreamConfig& config,
                     std::string source, DataCallback on_data, ErrorCallback on_error);
    static void on_state(pa_stream* stream, void* self);
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    static void on_overflow(pa_stream* stream, void* self);

    std::shared_ptr<PulseConnection> connection_;
    const StreamConfig config_;  // as delivered: the format the server was asked for
    const std::string source_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    pa_stream* stream_ = nullptr;
    PulseStreamState state_ = PulseStreamState::Connecting;  // main loop thread, lock held
    std::atomic<std::uint64_t> overflows_{0};
};

// The server's formats for ours: the four it shares, F32 for every other.
pa_sample_format_t pulse_format(SampleFormat format);
SampleFormat format_of(pa_sample_format_t format);

}  // namespace lumbra_audio
