/*
 * Runs the recorder's loop: wait for a command or the wake time, carry the command out, look for a
 * lost device and an ended disk thread, then publish Meters and Status. Samples bypass this
 * thread: the take's input stream fills a ring and the disk thread empties it into the sink.
 * input_ and take_ are used by this thread alone and need no lock. While take_ is set, Open, Close
 * and Start are ignored. A started take ends through stop_take, whether by Stop, a lost device, a
 * disk failure or the last handle's drop.
 */
#include "recorder_thread.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

#include "lumbra_common/text.hpp"
#include "lumbra_recorder/capture.hpp"
#include "lumbra_recorder/disk.hpp"

namespace lumbra_recorder::detail {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;

namespace {

using Clock = std::chrono::steady_clock;
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

Counter counter() {
    return std::make_shared<std::atomic<std::uint64_t>>(0);
}

struct OpenInput {
    std::string name;
    lumbra_audio::Device device;
    lumbra_audio::StreamConfig config;  // rate, channels and sample format
    // Kept when the stream is swapped, so peaks carry over between metering and recording;
    // refresh_meters tells inputs apart by this pointer.
    std::shared_ptr<capture::Peaks> peaks;
    // Made anew for each open, so a late error from an earlier input's stream cannot mark this one
    // as lost.
    std::shared_ptr<std::atomic<bool>> lost;
    std::unique_ptr<lumbra_audio::InputStream> stream;  // meter-only, or the take's
};

struct RunningTake {
    std::filesystem::path path;
    std::uint16_t first = 0;
    // A copy, because check_lost drops the input before it works out the take's length.
    std::uint32_t rate = 0;
    disk::DiskShares shares;  // stop, frames, bytes
    Counter clipped, dropped;
    std::unique_ptr<disk::DiskThread> disk;
    std::unique_ptr<Activity> activity;
};

// The sink the disk thread runs, over whichever TakeSink the options make.
struct SinkBox {
    std::unique_ptr<TakeSink> sink;
    Result<void> write(std::span<const float> samples) { return sink->write(samples); }
    Result<void> update_header() { return sink->update_header(); }
    Result<std::uint64_t> finish() && { return sink->finish(); }
    std::uint64_t data_bytes() const { return sink->data_bytes(); }
};

// Builds and starts a stream that shares the input's peaks and lost flag, metering only when
// `recording` is none. It leaves input.stream alone: the caller swaps the new stream in once it
// runs, so a failure here leaves the old one going.
Result<std::unique_ptr<lumbra_audio::InputStream>> started_stream(
    lumbra_audio::Host& host, const OpenInput& input, std::optional<capture::Recording> recording) {
    capture::StreamRequest request{input.device, input.config, input.peaks, input.lost,
                                   std::move(recording)};
    auto stream = capture::build_stream(host, request);
    if (!stream) return std::unexpected(stream.error());
    if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
    return stream;
}

// Puts a meter-only stream in place of the input's current one; when that fails the input is
// closed altogether, so no stream of the take keeps feeding its ring.
void back_to_meters(lumbra_audio::Host& host, std::optional<OpenInput>& input) {
    if (!input) return;
    auto meter = started_stream(host, *input, std::nullopt);
    if (meter) {
        // The replaced stream is destroyed here, after the new one has started, so metering has no
        // gap.
        input->stream = std::move(*meter);
    } else {
        input.reset();
    }
}

class RecorderThread {
  public:
    explicit RecorderThread(ThreadContext context) : c_(std::move(context)) {}

    void run() {
        for (;;) {
            bool closed = false;
            // The deadline is set afresh on each pass, so an idle recorder still runs the checks
            // below every `wake`.
            auto command = c_.channel->receive(Clock::now() + c_.wake, closed);
            // Set only once the queue is empty, so commands sent before the last handle went are
            // still carried out.
            if (closed) break;
            std::optional<std::string> error;
            // Kept apart from `error`, because a command that succeeds clears the old error while
            // a mere wake must not.
            const bool handled = command.has_value();
            if (command) error = handle(*command);
            // Goes before check_disk: if it ends the take, take_ is empty and check_disk has
            // nothing to do. Either check may replace the command's own error.
            check_lost(error);
            check_disk(error);
            refresh_meters();
            refresh_status(handled, error);
        }
        // Every handle is gone: a take still running is ended as a Stop would, so its header is
        // final and the inhibitor released, before the input goes.
        if (take_) {
            // No handle is left to read Status, so the error goes to stderr.
            if (auto error = stop_take()) std::fprintf(stderr, "%s\n", error->c_str());
        }
        input_.reset();
        refresh_meters();
        refresh_status(false, std::nullopt);
    }

  private:
    // Returns the text for Status::error, or none on success and for a command that does not
    // apply.
    std::optional<std::string> handle(const RecorderCommand& command) {
        return std::visit(
            [&](const auto& c) -> std::optional<std::string> {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, command::Stop>) {
                    if (!take_) return std::nullopt;
                    return stop_take();
                } else if (take_) {
                    return std::nullopt;  // Open, Close and Start wait for the take to end
                } else if constexpr (std::is_same_v<C, command::Open>) {
                    // The old input goes first, so a failed Open leaves no input open rather than
                    // the earlier one.
                    input_.reset();
                    if (auto opened = open(c.name); !opened) return opened.error().full();
                    return std::nullopt;
                } else if constexpr (std::is_same_v<C, command::Close>) {
                    input_.reset();
                    return std::nullopt;
                } else {
                    if (auto started = start(c.path, c.first); !started)
                        return started.error().full();
                    return std::nullopt;
                }
            },
            command);
    }

    // Finds the input by exact name and takes the first match. A name that is not listed, or a
    // listing that fails, falls back to the default input without an error; Status::input then
    // shows which one was opened.
    Result<lumbra_audio::Device> choose(const std::optional<std::string>& name) {
        lumbra_audio::Host& host = *c_.host;
        if (name) {
            if (auto devices = host.devices(lumbra_audio::Direction::Input); devices) {
                const auto found = std::find_if(devices->begin(), devices->end(),
                                                [&](const auto& d) { return d.name == *name; });
                if (found != devices->end()) return *found;
            }
        }
        auto fallback = host.default_device(lumbra_audio::Direction::Input);
        if (!fallback) return std::unexpected(fallback.error());
        // Two layers: the query itself can fail, or succeed and find no device.
        if (!*fallback) return fail("no audio input");
        return **fallback;
    }

    // Builds everything in a local OpenInput and moves it to input_ once its stream runs, so
    // input_ never holds an input without a stream.
    Result<void> open(const std::optional<std::string>& name) {
        auto device = choose(name);
        if (!device) return std::unexpected(device.error());
        if (!device->name) return fail("the input's name cannot be read");
        auto config = c_.host->default_config(*device, lumbra_audio::Direction::Input);
        if (!config) return std::unexpected(config.error());
        OpenInput input{*device->name,
                        *device,
                        *config,
                        std::make_shared<capture::Peaks>(config->channels),
                        std::make_shared<std::atomic<bool>>(false),
                        nullptr};
        auto stream = started_stream(*c_.host, input, std::nullopt);
        if (!stream) return std::unexpected(stream.error());
        input.stream = std::move(*stream);
        input_ = std::move(input);
        return {};
    }

    // Prepares what can fail without touching the meters first (channel check, folder, sink), then
    // swaps streams, then starts the disk thread. take_ is set last, so an error return leaves no
    // take running.
    Result<void> start(const std::string& text, std::uint16_t first) {
        if (!input_) return fail("no input open");
        // In 32 bits, so that no `first` wraps past the check.
        const std::uint32_t left = first;
        const std::uint32_t channels = input_->config.channels;
        // The pair must fit: with 2 channels first = 0 passes (1 < 2) and first = 1 is refused (2
        // >= 2). Counting a mono input as 2 lets first = 0 through, and the capture callback then
        // doubles its channel.
        if (left + 1 >= std::max<std::uint32_t>(channels, 2)) {
            return fail(input_->name + " has no channels " + std::to_string(left + 1) + "\u2013" +
                        std::to_string(left + 2));
        }
        const std::filesystem::path path(text);
        const std::uint32_t rate = input_->config.rate;
        auto ring = capture::take_ring(rate);
        // A bare file name has an empty parent path, which cannot be created.
        if (path.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec) return fail(lumbra_common::os_error(ec.value()));
        }
        // Always two channels, whatever the input has, because the callback pushes pairs.
        auto sink = c_.make_sink ? c_.make_sink(path, 2, rate) : wav_sink(path, 2, rate);
        if (!sink) return std::unexpected(sink.error());

        auto clipped = counter(), dropped = counter();
        auto recording =
            started_stream(*c_.host, *input_, capture::Recording{ring, clipped, dropped, first});
        if (!recording) return std::unexpected(recording.error());
        // The take's stream is running before the meter stream goes, so the meters never stop.
        input_->stream = std::move(*recording);

        // Samples are already entering the ring; its 30 seconds of room hold them until the disk
        // thread starts to read. The shares are passed to that thread and kept in take_, so both
        // sides see the same stop flag and counters.
        disk::DiskShares shares{std::make_shared<std::atomic<bool>>(false), counter(), counter()};
        std::unique_ptr<disk::DiskThread> disk;
        try {
            disk = disk::DiskThread::start(ring, SinkBox{std::move(*sink)}, shares);
        } catch (const std::system_error& e) {
            // The recording stream is already in place and nothing would empty its ring, so it has
            // to be replaced.
            back_to_meters(*c_.host, input_);
            return fail(Error("spawn recorder-disk thread", Error(e.what())));
        }
        // Asked for last, since the call may wait on logind; capture and writing go on meanwhile.
        auto activity = c_.make_activity ? c_.make_activity() : begin_activity();
        take_ = RunningTake{path,
                            first,
                            rate,
                            std::move(shares),
                            clipped,
                            dropped,
                            std::move(disk),
                            std::move(activity)};
        return {};
    }

    // Ends the running take: meters back first (no sample enters the ring after that), then
    // the stop, the disk thread's end and the inhibitor's.
    std::optional<std::string> stop_take() {
        // Does nothing when check_lost has already dropped the input.
        back_to_meters(*c_.host, input_);
        take_->shares.stop->store(true, std::memory_order_seq_cst);
        // Blocks until the disk thread is done, so commands sent meanwhile wait in the channel.
        auto ended = take_->disk->join();
        std::optional<std::string> error;
        if (take_->disk->crashed()) {
            error = "the recorder's disk thread crashed";
        } else if (!ended) {
            error = "writing " + lumbra_common::path_text(take_->path) +
                    " failed: " + ended.error().full();
        }
        // Read after the join, when the count is final, and before the reset, for check_lost to
        // use.
        ended_frames_ = take_->shares.frames->load(std::memory_order_relaxed);
        ended_rate_ = take_->rate;
        take_.reset();  // the inhibitor's descriptor closes here
        return error;
    }

    void check_lost(std::optional<std::string>& error) {
        if (!input_ || !input_->lost->load()) return;
        const std::string name = input_->name;
        // Dropped before stop_take, so that back_to_meters does not try to reopen a device that is
        // gone. The name was copied for the messages first.
        input_.reset();
        if (!take_) {
            error = name + " went away";
            return;
        }
        // A failed write outranks the lost device: the message below says the take is saved, which
        // would not hold.
        if (auto failed = stop_take()) {
            error = *failed;
            return;
        }
        // Cut to whole seconds: 178,843,200 frames at 48,000 Hz are 3725.9 s, reported as 1:02:05.
        const auto seconds = static_cast<std::uint64_t>(static_cast<double>(ended_frames_) /
                                                        static_cast<double>(ended_rate_));
        error = name + " went away at " + clock_text(seconds) + "; the take is saved";
    }

    // stop_take clears take_ itself, so a finished disk thread with take_ still set ended without
    // being told to. Stopping the take collects its error and brings the meters back. With no
    // failure to report, `error` keeps what it had.
    void check_disk(std::optional<std::string>& error) {
        if (!take_ || !take_->disk->finished()) return;
        if (auto failed = stop_take()) error = *failed;
    }

    void refresh_meters() {
        std::lock_guard lock(c_.meters->mutex);
        Meters& m = c_.meters->meters;
        if (!input_) {
            m.peaks.reset();
            m.levels.clear();
        } else if (m.peaks != input_->peaks) {
            m.peaks = input_->peaks;
            m.levels.clear();
        }
    }

    void refresh_status(bool handled, const std::optional<std::string>& error) {
        std::lock_guard lock(c_.status->mutex);
        Status& s = c_.status->status;
        s.input = input_ ? std::optional(input_->name) : std::nullopt;
        s.rate = input_ ? input_->config.rate : 0;
        s.channels = input_ ? input_->config.channels : 0;
        s.recording = take_.has_value();
        // Without a running take the last record is left as it is, so a finished take stays
        // readable.
        if (take_) {
            const RunningTake& t = *take_;
            // Relaxed loads suffice for display; the counters are read one by one while other
            // threads advance them, so they may be a few frames apart.
            const auto frames = t.shares.frames->load(std::memory_order_relaxed);
            s.take = Take{lumbra_common::path_text(t.path),
                          t.first,
                          static_cast<double>(frames) / static_cast<double>(t.rate),
                          t.shares.bytes->load(std::memory_order_relaxed),
                          t.clipped->load(std::memory_order_relaxed),
                          t.dropped->load(std::memory_order_relaxed)};
        }
        // An ignored command counts as handled too and clears the error. On a plain wake the last
        // error stays.
        if (handled || error) s.error = error;
    }

    ThreadContext c_;
    std::optional<OpenInput> input_;
    std::optional<RunningTake> take_;
    std::uint64_t ended_frames_ = 0;  // of the take stop_take ended last
    // Starts at 1 because it is used as a divisor.
    std::uint32_t ended_rate_ = 1;
};

}  // namespace

// Hours are not padded and do not wrap into days: 3725 gives 1:02:05 and 360,000 gives 100:00:00.
std::string clock_text(std::uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

// Returns once the channel is closed and drained; the thread's shares of the channel and both
// records go with the context.
void recorder_thread(ThreadContext context) {
    RecorderThread(std::move(context)).run();
}

}  // namespace lumbra_recorder::detail
