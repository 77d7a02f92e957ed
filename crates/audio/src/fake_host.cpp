/*
 * Simulates an audio host in memory: a scripted device list and a set of failure switches decide
 * what listing and opening answer, and the caller moves the audio by hand. Opening a stream wraps
 * a FakeStreamState in a FakeStream, which registers a raw pointer to it in the shared
 * FakeRegistry. The pump and error methods walk that registry and run the stream's callbacks on
 * the calling thread. script_mutex_ guards the device script and the log of opens, while the
 * registry's mutex guards the streams; the open methods take the second while holding the first.
 */
#include "lumbra_audio/fake_host.hpp"

#include <algorithm>

namespace lumbra_audio {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;

// One open stream as the host sees it.
struct FakeStreamState {
    Direction direction = Direction::Output;
    std::string device_id;
    StreamConfig config;
    // Frames per pull call; 0 for input streams, which get whole buffers from push_input instead.
    std::uint32_t buffer_frames = 0;
    // Filled for output streams only, as on_data is for input streams; the pumps check the
    // direction before calling either.
    PullCallback pull;
    DataCallback on_data;
    ErrorCallback on_error;
    bool started = false;
    // Set by vanish and not cleared afterwards; from then on pull and push_input skip the stream.
    std::optional<Error> failure;
    // One counter for both directions, so underflows() and overflows() report the same number.
    std::uint64_t xruns = 0;
};

// Held while callbacks run, so a stream's destructor waits for a pump in progress.
struct FakeRegistry {
    // Recursive, so that a callback run by a pump can call back on the same thread, for example to
    // read failure(), without blocking on itself.
    std::recursive_mutex mutex;
    // Not owned: FakeStream's constructor adds the pointer and its destructor erases it, so an
    // entry found under the mutex points to a live state.
    std::vector<FakeStreamState*> streams;
    // Kept here and not with the host's other switches because start() runs on a stream, which
    // holds the registry but not the host.
    bool fail_start = false;
};

namespace {

// The state starts out not started, so the pumps pass over it until start() succeeds.
std::unique_ptr<FakeStreamState> make_state(Direction direction, std::string device_id,
                                            const StreamConfig& config, std::uint32_t buffer_frames,
                                            PullCallback pull, DataCallback on_data,
                                            ErrorCallback on_error) {
    auto state = std::make_unique<FakeStreamState>();
    state->direction = direction;
    state->device_id = std::move(device_id);
    state->config = config;
    state->buffer_frames = buffer_frames;
    state->pull = std::move(pull);
    state->on_data = std::move(on_data);
    state->on_error = std::move(on_error);
    return state;
}

// Serves both OutputStream and InputStream. A method without `override` still overrides a virtual
// of the same signature where Base has one, so one template can fit bases with different methods.
template <class Base>
class FakeStream final : public Base {
  public:
    // Moving the unique_ptr leaves the state at the same address, so the registered pointer stays
    // good for the stream's life.
    FakeStream(std::shared_ptr<FakeRegistry> registry, std::unique_ptr<FakeStreamState> state)
        : registry_(std::move(registry)), state_(std::move(state)) {
        std::lock_guard lock(registry_->mutex);
        registry_->streams.push_back(state_.get());
    }
    // state_ is freed after this body, when the pointer has already left the registry, so no later
    // pump can reach a freed state.
    ~FakeStream() override {
        std::lock_guard lock(registry_->mutex);
        std::erase(registry_->streams, state_.get());
    }
    Result<void> start() override {
        std::lock_guard lock(registry_->mutex);
        // A refused start leaves `started` false, so the same stream can be started once the
        // switch is off again.
        if (registry_->fail_start) return fail("start stream: refused by the test");
        state_->started = true;
        return {};
    }
    // Needs no lock: the config is filled in before the stream is registered and does not change
    // after that.
    const StreamConfig& config() const override { return state_->config; }
    std::uint32_t buffer_frames() const {
        std::lock_guard lock(registry_->mutex);
        return state_->buffer_frames;
    }
    std::optional<Error> failure() const {
        std::lock_guard lock(registry_->mutex);
        return state_->failure;
    }
    std::uint64_t underflows() const {
        std::lock_guard lock(registry_->mutex);
        return state_->xruns;
    }
    std::uint64_t overflows() const { return underflows(); }

  private:
    // Shared with the host, so a stream that outlives the host can still lock the registry and
    // unregister itself.
    std::shared_ptr<FakeRegistry> registry_;
    std::unique_ptr<FakeStreamState> state_;
};

}  // namespace

FakeHost::FakeHost() : registry_(std::make_shared<FakeRegistry>()) {}
FakeHost::~FakeHost() = default;

// Call with script_mutex_ held. The result points into devices_, so it must not be used after the
// lock is released or the list changes.
const FakeHost::DeviceSpec* FakeHost::find(const std::string& id) const {
    const auto it =
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == id; });
    return it == devices_.end() ? nullptr : &*it;
}

// Ids are not checked for duplicates: find() returns the first match, while vanish() removes all
// matches.
void FakeHost::add_device(DeviceSpec device) {
    std::lock_guard lock(script_mutex_);
    devices_.push_back(std::move(device));
}

// The id is not checked here; default_device() decides on each call whether it still names a
// usable device.
void FakeHost::set_default(Direction direction, std::optional<std::string> id) {
    std::lock_guard lock(script_mutex_);
    (direction == Direction::Output ? default_output_ : default_input_) = std::move(id);
}

// Takes the device off the list first and then fails its streams. The script lock is released in
// between, so an on_error callback that lists devices can take it and already finds the device
// gone.
void FakeHost::vanish(const std::string& id) {
    {
        std::lock_guard lock(script_mutex_);
        std::erase_if(devices_, [&](const auto& d) { return d.id == id; });
    }
    std::lock_guard lock(registry_->mutex);
    for (FakeStreamState* s : registry_->streams) {
        // A stream that has already failed is skipped, so its error is reported once even if the
        // device is added and vanishes again.
        if (s->device_id != id || s->failure) continue;
        // Recorded before on_error runs, so the callback already sees it through failure().
        s->failure = Error("stream on " + id + ": device is gone");
        if (s->on_error) s->on_error({StreamError::Kind::DeviceGone, s->failure->message()});
    }
}

// Affects default_device() as well as devices().
void FakeHost::fail_listing(bool on) {
    std::lock_guard lock(script_mutex_);
    fail_listing_ = on;
}

void FakeHost::fail_config(const std::string& id, bool on) {
    std::lock_guard lock(script_mutex_);
    // insert and erase return different types; the casts to void give both branches of the
    // conditional the same one.
    on ? (void)fail_config_.insert(id) : (void)fail_config_.erase(id);
}

// Covers open_output and open_input by device id; open_default_output has its own switch.
void FakeHost::fail_open(const std::string& id, bool on) {
    std::lock_guard lock(script_mutex_);
    on ? (void)fail_open_.insert(id) : (void)fail_open_.erase(id);
}

void FakeHost::fail_default_open(bool on) {
    std::lock_guard lock(script_mutex_);
    fail_default_open_ = on;
}

// Also applies to streams that are already open, since start() reads the switch when it is called.
void FakeHost::fail_start(bool on) {
    std::lock_guard lock(registry_->mutex);
    registry_->fail_start = on;
}

// Returns one interleaved block per running output stream, in the order the streams were opened;
// an empty device_id selects the streams of all devices.
std::vector<std::vector<float>> FakeHost::pull(std::size_t frames, const std::string& device_id) {
    std::vector<std::vector<float>> produced;
    std::lock_guard lock(registry_->mutex);
    for (FakeStreamState* s : registry_->streams) {
        if (s->direction != Direction::Output || !s->started || s->failure) continue;
        if (!device_id.empty() && s->device_id != device_id) continue;
        std::vector<float> out(frames * s->config.channels);
        // Whole buffers of the stream's fixed size, as a device asks for them.
        const std::size_t chunk = std::size_t{s->buffer_frames} * s->config.channels;
        // With 1000 frames, 2 channels and a buffer of 480 frames, out holds 2000 samples and
        // chunk is 960, so the callback gets 960, 960 and then 80 samples. A buffer size of 0
        // would not advance the loop, so it is skipped and the block stays zeroed.
        for (std::size_t at = 0; at < out.size() && chunk > 0; at += chunk)
            s->pull(std::span(out).subspan(at, std::min(chunk, out.size() - at)));
        produced.push_back(std::move(out));
    }
    return produced;
}

// Hands the same buffer to each started, healthy input stream on the device and returns how many
// got it; 0 means nothing was listening. The buffer's format is not compared with the stream's
// config.
std::size_t FakeHost::push_input(const std::string& device_id, const InputBuffer& buffer) {
    std::size_t delivered = 0;
    std::lock_guard lock(registry_->mutex);
    for (FakeStreamState* s : registry_->streams) {
        if (s->direction != Direction::Input || !s->started || s->failure) continue;
        if (s->device_id != device_id) continue;
        s->on_data(buffer);
        ++delivered;
    }
    return delivered;
}

// Only reports: the stream's failure stays unset, so the pumps go on serving it. Streams that have
// not been started hear the error too.
void FakeHost::stream_error(const std::string& device_id, const StreamError& error) {
    std::lock_guard lock(registry_->mutex);
    for (FakeStreamState* s : registry_->streams)
        if (s->device_id == device_id && s->on_error) s->on_error(error);
}

void FakeHost::count_xrun(const std::string& device_id) {
    std::lock_guard lock(registry_->mutex);
    for (FakeStreamState* s : registry_->streams)
        if (s->device_id == device_id) ++s->xruns;
}

// A log of successful opens, copied under the lock; entries stay after their streams are
// destroyed.
std::vector<FakeHost::Opened> FakeHost::opened() const {
    std::lock_guard lock(script_mutex_);
    return opened_;
}

// Counts registered streams, including those not started or already failed.
std::size_t FakeHost::live_streams() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->streams.size();
}

Result<std::vector<Device>> FakeHost::devices(Direction direction) {
    std::lock_guard lock(script_mutex_);
    if (fail_listing_) return fail("list devices: refused by the test");
    std::vector<Device> out;
    for (const DeviceSpec& d : devices_)
        if (direction == Direction::Output ? d.output : d.input) out.push_back({d.id, d.name});
    return out;
}

Result<std::optional<Device>> FakeHost::default_device(Direction direction) {
    std::lock_guard lock(script_mutex_);
    if (fail_listing_) return fail("read the default device: refused by the test");
    const std::optional<std::string>& id =
        direction == Direction::Output ? default_output_ : default_input_;
    const DeviceSpec* d = id ? find(*id) : nullptr;
    // A default that names a removed device, or one without this direction, reads as no default
    // and not as an error.
    if (!d || !(direction == Direction::Output ? d->output : d->input)) return std::nullopt;
    return Device{d->id, d->name};
}

Result<StreamConfig> FakeHost::default_config(const Device& device, Direction direction) {
    std::lock_guard lock(script_mutex_);
    const DeviceSpec* d = find(device.id);
    // Here a missing device is an error, and it is checked before the refusal switch, so a
    // vanished device reports "no such device" even when both apply.
    if (!d || !(direction == Direction::Output ? d->output : d->input))
        return fail("read the configuration of " + device.id + ": no such device");
    if (fail_config_.contains(device.id))
        return fail("read the configuration of " + device.id + ": refused by the test");
    return d->config;
}

Result<std::unique_ptr<OutputStream>> FakeHost::open_output(const Device& device,
                                                            const StreamConfig& config,
                                                            std::uint32_t buffer_frames,
                                                            PullCallback pull,
                                                            ErrorCallback on_error) {
    std::lock_guard lock(script_mutex_);
    const DeviceSpec* d = find(device.id);
    if (!d || !d->output) return fail("open output on " + device.id + ": no such device");
    if (fail_open_.contains(device.id))
        return fail("open output on " + device.id + ": refused by the test");
    auto state = make_state(Direction::Output, device.id, config, buffer_frames, std::move(pull),
                            {}, std::move(on_error));
    // Logged only after the checks have passed, so refused opens leave no entry.
    opened_.push_back({Direction::Output, device.id, config, buffer_frames});
    return std::make_unique<FakeStream<OutputStream>>(registry_, std::move(state));
}

Result<std::unique_ptr<OutputStream>> FakeHost::open_default_output(PullCallback pull,
                                                                    ErrorCallback on_error) {
    std::lock_guard lock(script_mutex_);
    if (fail_default_open_) return fail("open the default output: refused by the test");
    const DeviceSpec* d = default_output_ ? find(*default_output_) : nullptr;
    if (!d || !d->output) return fail("open the default output: no default output device");
    StreamConfig config = d->config;
    // Works on a copy: the stream's config carries no buffer range, while the device's own entry
    // keeps its range.
    config.buffer_range.reset();
    auto state = make_state(Direction::Output, d->id, config, 1024, std::move(pull), {},
                            std::move(on_error));
    // The logged id is left empty, which tells this open from one made by id. The state itself
    // holds d->id, so vanish and pull can still find the stream by device.
    opened_.push_back({Direction::Output, {}, config, 1024});
    return std::make_unique<FakeStream<OutputStream>>(registry_, std::move(state));
}

Result<std::unique_ptr<InputStream>> FakeHost::open_input(const Device& device,
                                                          const StreamConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) {
    std::lock_guard lock(script_mutex_);
    const DeviceSpec* d = find(device.id);
    if (!d || !d->input) return fail("open input on " + device.id + ": no such device");
    if (fail_open_.contains(device.id))
        return fail("open input on " + device.id + ": refused by the test");
    // Input has no pull callback and no fixed buffer size, hence the empty function and the 0.
    auto state = make_state(Direction::Input, device.id, config, 0, {}, std::move(on_data),
                            std::move(on_error));
    opened_.push_back({Direction::Input, device.id, config, 0});
    return std::make_unique<FakeStream<InputStream>>(registry_, std::move(state));
}

}  // namespace lumbra_audio
