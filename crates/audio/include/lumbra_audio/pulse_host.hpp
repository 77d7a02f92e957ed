#pragma once
// The host on a PulseAudio server (PulseAudio itself or PipeWire's Pulse server), through
// libpulse's threaded main loop.
//
// Sinks are the outputs and sources the inputs (monitors included), named by their description;
// the defaults come from the server's info. The connection is made on the first call and made
// again on the next call after the server went away; it never starts a server. Output streams play
// F32; input streams are never moved to another source, so a vanished source ends them with
// DeviceGone.
//
// Threading: every method may be called from any thread; they take the host's lock and the main
// loop's lock. Stream callbacks run on the main loop's thread ("pulse").

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lumbra_audio/host.hpp"

namespace lumbra_audio {

class PulseConnection;

class PulseHost final : public Host {
  public:
    // `server`: a server address as PULSE_SERVER takes it; none for libpulse's own choice (which
    // honours PULSE_SERVER).
    explicit PulseHost(std::optional<std::string> server = std::nullopt);
    ~PulseHost() override;

    lumbra_common::Result<std::vector<Device>> devices(Direction direction) override;
    lumbra_common::Result<std::optional<Device>> default_device(Direction direction) override;
    lumbra_common::Result<StreamConfig> default_config(const Device& device,
                                                       Direction direction) override;
    lumbra_common::Result<std::unique_ptr<OutputStream>> open_output(
        const Device& device, const StreamConfig& config, std::uint32_t buffer_frames,
        PullCallback pull, ErrorCallback on_error) override;
    lumbra_common::Result<std::unique_ptr<OutputStream>> open_default_output(
        PullCallback pull, ErrorCallback on_error) override;
    lumbra_common::Result<std::unique_ptr<InputStream>> open_input(const Device& device,
                                                                   const StreamConfig& config,
                                                                   DataCallback on_data,
                                                                   ErrorCallback on_error) override;

  private:
    // The live connection, made afresh when there is none or the last one died.
    lumbra_common::Result<std::shared_ptr<PulseConnection>> connection();

    const std::optional<std::string> server_;
    std::mutex mutex_;  // guards connection_
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace lumbra_audio
