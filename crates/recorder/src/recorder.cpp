/*
 * The caller's side of the recorder: spawn starts the thread, the commands are queued on its
 * channel, and status() and levels() read the records it shares with the handles. Dropping the
 * last handle closes the channel and blocks until the thread has wound up. levels() also changes
 * what it reads, since it empties the peak registers and stores the shown levels as the start of
 * the next fall. inputs() bypasses the thread and asks the host directly.
 */
#include "lumbra_recorder/recorder.hpp"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>
#include <thread>

#include "lumbra_recorder/wav.hpp"
#include "recorder_thread.hpp"

namespace lumbra_recorder {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;

// Owned by the handles only; the thread holds the channel and both records itself, so the last
// handle's drop closes the channel and joins the thread.
struct Recorder::Shared {
    std::shared_ptr<detail::Channel> channel = std::make_shared<detail::Channel>();
    std::shared_ptr<detail::SharedStatus> status = std::make_shared<detail::SharedStatus>();
    std::shared_ptr<detail::SharedMeters> meters = std::make_shared<detail::SharedMeters>();
    std::jthread thread;  // last: joined before the rest goes

    ~Shared() {
        // Must come before the join: the thread leaves its loop only on a closed channel, so
        // joining first would wait forever.
        channel->close();
        // There is nothing to join when spawn failed to start the thread.
        if (thread.joinable())
            thread.join();  // returns once the take is ended and the input closed
    }
};

namespace {

class WavSink final : public TakeSink {
  public:
    explicit WavSink(wav::WavWriter writer) : writer_(std::move(writer)) {}
    Result<void> write(std::span<const float> samples) override { return writer_.write(samples); }
    Result<void> update_header() override { return writer_.update_header(); }
    // Consumes the writer, so this has to be the last use of the sink apart from destroying it.
    Result<std::uint64_t> finish() override { return std::move(writer_).finish(); }
    std::uint64_t data_bytes() const override { return writer_.data_bytes(); }

  private:
    wav::WavWriter writer_;
};

}  // namespace

Result<std::unique_ptr<TakeSink>> wav_sink(const std::filesystem::path& path,
                                           std::uint16_t channels, std::uint32_t rate) {
    auto writer = wav::WavWriter::create(path, channels, rate);
    if (!writer) return std::unexpected(writer.error());
    return std::make_unique<WavSink>(std::move(*writer));
}

Result<Recorder> Recorder::spawn(RecorderOptions options) {
    auto shared = std::make_shared<Shared>();
    // Empty makers are passed on as they are; the thread puts the take file and the system's
    // inhibitor in their place when a take starts.
    detail::ThreadContext context{options.host ? options.host : lumbra_audio::recording_host(),
                                  shared->channel,
                                  shared->status,
                                  shared->meters,
                                  options.wake,
                                  std::move(options.make_sink),
                                  std::move(options.make_activity)};
    try {
        // `mutable` lets the context be moved out of the closure into recorder_thread.
        shared->thread = std::jthread([context = std::move(context)]() mutable {
            pthread_setname_np(pthread_self(), "recorder");
            detail::recorder_thread(std::move(context));
        });
    } catch (const std::system_error& e) {
        return fail(Error("spawn recorder thread", Error(e.what())));
    }
    return Recorder(std::move(shared));
}

void Recorder::send(RecorderCommand command) const {
    shared_->channel->send(std::move(command));
}

void Recorder::open(std::optional<std::string> name) const {
    send(command::Open{std::move(name)});
}
void Recorder::close() const {
    send(command::Close{});
}
void Recorder::start(std::string path, std::uint16_t first) const {
    send(command::Start{std::move(path), first});
}
void Recorder::stop() const {
    send(command::Stop{});
}

std::vector<InputDevice> Recorder::inputs(std::shared_ptr<lumbra_audio::Host> host) {
    if (!host) host = lumbra_audio::default_host();
    std::vector<InputDevice> out;
    auto devices = host->devices(lumbra_audio::Direction::Input);
    if (!devices) return out;
    for (const auto& device : *devices) {
        if (!device.name) continue;
        auto config = host->default_config(device, lumbra_audio::Direction::Input);
        if (!config) continue;
        out.push_back({*device.name, config->channels, config->rate});
    }
    return out;
}

// A peak of 0.5 is about -6 dBFS, so (-6.02 + 48) / 48 gives 0.875; after a shown level of 1 the
// result is 0.96, the fall being limited. A rise shows at once. As t is at least 0, the level
// never sinks below 0.
float next_level(float peak, float previous) {
    float t = 0;
    // Zero and NaN read as silence.
    if (peak > 0) t = std::clamp((20.0f * std::log10(peak) + 48.0f) / 48.0f, 0.0f, 1.0f);
    return std::max(t, previous - 0.04f);
}

std::vector<float> Recorder::levels() const {
    // Held for the whole reading, since the stored levels are updated too. Callers share one set
    // of registers and levels: a peak taken by one is not seen by the next, and each call advances
    // the fall.
    std::lock_guard lock(shared_->meters->mutex);
    Meters& m = shared_->meters->meters;
    if (!m.peaks) {
        m.levels.clear();
        return {};
    }
    // The thread clears the levels when the input changes, so a new input starts from zeros here.
    m.levels.resize(m.peaks->size(), 0.0f);
    for (std::size_t i = 0; i < m.levels.size(); ++i) {
        // Reading and clearing in one step keeps a peak raised by the audio callback in between
        // from being lost.
        const float peak = std::bit_cast<float>((*m.peaks)[i].exchange(0));
        m.levels[i] = next_level(peak, m.levels[i]);
    }
    return m.levels;
}

Status Recorder::status() const {
    std::lock_guard lock(shared_->status->mutex);
    return shared_->status->status;
}

}  // namespace lumbra_recorder
