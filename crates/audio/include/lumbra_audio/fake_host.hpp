#pragma once
// A scripted host for tests: devices, defaults and configurations are set by hand, switches make
// each call fail, and callbacks run only when the test pumps them.
//
// Threading: every method may be called from any thread. Pumping holds the host's stream lock
// while callbacks run, so a stream's destructor waits for a pump in progress, as a real host's
// does; do not destroy a stream from inside a pumped callback.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumbra_audio/host.hpp"

namespace lumbra_audio {

class FakeHost final : public Host {
  public:
    struct DeviceSpec {
        std::string id;
        std::optional<std::string> name;  // none: reading the name fails
        bool output = false;
        bool input = false;
        StreamConfig config;
    };

    // One stream the code under test opened, for assertions.
    struct Opened {
        Direction direction = Direction::Output;
        std::string device_id;  // empty for open_default_output
        StreamConfig config;
        std::uint32_t buffer_frames = 0;
    };

    FakeHost();
    ~FakeHost() override;

    // Script.
    void add_device(DeviceSpec device);  // appended in host order
    void set_default(Direction direction, std::optional<std::string> id);
    // Removes the device; its input streams get DeviceGone, its output streams fail.
    void vanish(const std::string& id);

    // Failure switches.
    void fail_listing(bool on);                        // devices() and default_device()
    void fail_config(const std::string& id, bool on);  // default_config() of one device
    void fail_open(const std::string& id, bool on);    // open_output/open_input on one device
    void fail_default_open(bool on);                   // open_default_output
    void fail_start(bool on);                          // start() of every later stream

    // Pumping. Pulls `frames` frames from every started output stream (all streams when `device_id`
    // is empty) and returns what each produced, in the order the streams were opened.
    std::vector<std::vector<float>> pull(std::size_t frames, const std::string& device_id = {});
    // Delivers one buffer to every started input stream on the device; returns how many got it.
    std::size_t push_input(const std::string& device_id, const InputBuffer& buffer);
    // Calls the error callback of every stream on the device.
    void stream_error(const std::string& device_id, const StreamError& error);
    // Counts one underflow on every output stream / one overflow on every input stream.
    void count_xrun(const std::string& device_id);

    // Observation.
    std::vector<Opened> opened() const;  // every successful open, in order
    std::size_t live_streams() const;    // streams not yet destroyed

    // Host.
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
    const DeviceSpec* find(const std::string& id) const;  // caller holds script_mutex_

    mutable std::mutex script_mutex_;  // guards the script and the switches below
    std::vector<DeviceSpec> devices_;
    std::optional<std::string> default_output_, default_input_;
    bool fail_listing_ = false, fail_default_open_ = false;
    std::set<std::string> fail_config_, fail_open_;
    std::vector<Opened> opened_;

    // The live streams, shared with them so that a stream may outlive the host.
    std::shared_ptr<struct FakeRegistry> registry_;
};

}  // namespace lumbra_audio
