/*
 * Runs playback on one thread that owns the output stream and the queue feeding it. Callers push
 * commands into a Channel; the loop takes one at a time, applies it to the queue, then checks the
 * device and copies the queue's state into the shared Status. Without commands the loop still
 * wakes about every 30 ms, which keeps the published position moving. The stream's callback pulls
 * samples from the queue meanwhile, so moving to another device takes a fresh queue and stream and
 * a reopened decoder.
 */
#include "audio_thread.hpp"

#include <cmath>
#include <cstdio>
#include <variant>

#include "lumbra_player/output.hpp"
#include "lumbra_player/source_queue.hpp"
#include "lumbra_player/stream_source.hpp"
#include "lumbra_player/tap_source.hpp"

namespace lumbra_player::detail {

void Channel::send(PlayerCommand command) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(command));
    }
    ready_.notify_one();
}

// A queued command wins over the closed flag, and the predicate is tested before any waiting, so a
// command already there is returned at once. A plain timeout gives no command with `closed` false;
// the caller must look at both.
std::optional<PlayerCommand> Channel::receive(std::chrono::milliseconds timeout, bool& closed) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    closed = false;
    if (!queue_.empty()) {
        PlayerCommand command = std::move(queue_.front());
        queue_.pop_front();
        return command;
    }
    closed = closed_;
    return std::nullopt;
}

// Commands still queued are discarded, not run, so the receiver sees the close at its next
// receive.
void Channel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    ready_.notify_all();
}

namespace {

using Clock = std::chrono::steady_clock;

// The stream and the queue it pulls from, made and replaced together.
struct Output {
    std::shared_ptr<SourceQueue> queue;
    std::unique_ptr<lumbra_audio::OutputStream> stream;
    std::optional<std::string> name;
};

// The queue starts paused and is bound to the stream's actual config before the start, because
// append needs that rate and channel count to decide on resampling. The callback holds its own
// reference to the queue, so the queue lives as long as the callback does.
lumbra_common::Result<Output> make_output(lumbra_audio::Host& host,
                                          const std::optional<std::string>& name) {
    auto queue = std::make_shared<SourceQueue>();
    queue->pause();
    auto opened = open_output(
        host, name, [queue](std::span<float> out) { queue->render(out); },
        [](const lumbra_audio::StreamError&) {
            // Polled instead: the device check sees stream->failure().
        });
    if (!opened) return lumbra_common::fail(opened.error());
    queue->bind(opened->stream->config());
    if (auto started = opened->stream->start(); !started) {
        return lumbra_common::fail(started.error());
    }
    return Output{std::move(queue), std::move(opened->stream), std::move(opened->name)};
}

class AudioThread {
  public:
    explicit AudioThread(AudioThreadContext context) : c_(std::move(context)) {}

    void run() {
        auto first = make_output(*c_.host, std::nullopt);
        if (!first) {
            std::lock_guard lock(c_.status->mutex);
            c_.status->status.error = "audio output failed: " + first.error().full();
            c_.channel->close();  // later commands are dropped
            return;
        }
        out_ = std::move(*first);
        {
            std::lock_guard lock(c_.status->mutex);
            c_.status->status.output = out_.name;
        }
        last_check_ = Clock::now();
        // The baseline for device_check: without it the first check would see a change from
        // nothing and reopen the same output.
        last_resolved_ = resolve_output_name(*c_.host, std::nullopt);

        for (;;) {
            bool closed = false;
            auto command = c_.channel->receive(std::chrono::milliseconds(30), closed);
            if (closed) break;
            if (command) {
                if (std::holds_alternative<command::Toggle>(*command) && out_.queue->empty()) {
                    continue;  // nothing at all, not even this wake's refresh
                }
                execute(*command);
            }
            device_check();
            refresh();
        }
        // The item goes first, on this thread; until the reset the callback finds an empty queue
        // and writes silence.
        out_.queue->clear();
        out_.stream.reset();
    }

  private:
    // The tap over a new decoder for the path, queued on `queue`.
    lumbra_common::Result<void> queue_item(SourceQueue& queue, const std::string& path) {
        auto source = StreamSource::open(path);
        if (!source) return lumbra_common::fail(source.error());
        // Taken before the move: the tap then owns the decoder, and the queue needs this pointer
        // to seek it and to ask for its position.
        StreamSource* stream = source->get();
        {
            std::lock_guard lock(c_.ring->mutex);
            c_.ring->ring.clear();
        }
        return queue.append(std::make_unique<TapSource>(std::move(*source), c_.ring), stream);
    }

    void execute(const PlayerCommand& command) {
        std::visit([this](const auto& c) { on(c); }, command);
    }

    void on(const command::Load& load) {
        SourceQueue& queue = *out_.queue;
        queue.clear();
        auto source = StreamSource::open(load.path);
        // Remembered so that switch_output can reopen the same item on another device; none when
        // the open failed.
        loaded_path_ = source ? std::optional(load.path) : std::nullopt;
        // Held to the end of the load, so a reader sees either the old status or the complete new
        // one.
        std::lock_guard lock(c_.status->mutex);
        Status& s = c_.status->status;
        const auto output = s.output;
        const bool track = load.kind == LoadKind::Track;
        if (!source) {
            s = Status{track ? std::optional(load.id) : std::nullopt,
                       track ? std::nullopt : std::optional(load.id),
                       false,
                       0,
                       std::nullopt,
                       false,
                       source.error().full(),
                       output};
            return;
        }
        StreamSource* stream = source->get();
        {
            std::lock_guard ring_lock(c_.ring->mutex);
            c_.ring->ring.clear();
        }
        if (auto appended =
                queue.append(std::make_unique<TapSource>(std::move(*source), c_.ring), stream);
            !appended) {
            loaded_path_.reset();
            s = Status{track ? std::optional(load.id) : std::nullopt,
                       track ? std::nullopt : std::optional(load.id),
                       false,
                       0,
                       std::nullopt,
                       false,
                       appended.error().full(),
                       output};
            return;
        }
        if (load.start > 0) (void)queue.seek(load.start);  // NaN and negatives compare false
        // The status shows the start as the item has it: not past its end.
        const std::optional<double> length =
            stream->total_duration() ? stream->total_duration() : load.duration;
        // A start of 500 in an item of 200 seconds is shown as 200, and NaN as 0. The decoder's
        // own length is preferred to the one sent with the command.
        double start = load.start > 0 ? load.start : 0.0;
        if (length && *length >= 0) start = std::min(start, *length);
        if (load.play) {
            queue.play();
        } else {
            queue.pause();
        }
        s = Status{track ? std::optional(load.id) : std::nullopt,
                   track ? std::nullopt : std::optional(load.id),
                   load.play,
                   start,
                   load.duration,
                   false,
                   std::nullopt,
                   output};
    }

    void on(const command::Toggle&) {
        if (out_.queue->paused()) {
            out_.queue->play();
        } else {
            out_.queue->pause();
        }
    }
    void on(const command::Play&) {
        if (!out_.queue->empty()) out_.queue->play();
    }
    void on(const command::Pause&) { out_.queue->pause(); }
    void on(const command::Seek& seek) {
        // An item that has played out counts as empty, so it cannot be sought back into; it takes
        // a new load.
        if (out_.queue->empty()) return;
        (void)out_.queue->seek(std::isnan(seek.seconds) ? 0.0 : std::max(seek.seconds, 0.0));
    }
    void on(const command::SetOutput& set) {
        selection_ = set.name;
        // Recorded here so that the next device_check does not take this choice for a change and
        // switch again.
        last_resolved_ = resolve_output_name(*c_.host, selection_);
        switch_output();
    }

    // Say the selected device vanishes: resolving falls back to the default's name, which differs
    // from the last one, so the output moves there. selection_ is kept, so once the device is
    // listed again the name changes back and the output returns to it. With no name at all, a
    // working stream is left running.
    void device_check() {
        const auto now = Clock::now();
        if (now - last_check_ <= c_.device_check_interval) return;
        last_check_ = now;
        // A stream the host reports failed (server restarted, sink gone without a move) plays
        // nothing more: reopen it as if the device had changed.
        const bool failed = out_.stream && out_.stream->failure().has_value();
        const auto name = resolve_output_name(*c_.host, selection_);
        if (!failed) {
            if (!name) return;
            if (last_resolved_ && *last_resolved_ == *name) return;
        }
        last_resolved_ = name;
        switch_output();
    }

    void switch_output() {
        // Opened before the old output is touched, so a failure leaves the present one as it was.
        auto next = make_output(*c_.host, selection_);
        if (!next) {
            std::fprintf(stderr, "switching audio output failed: %s\n",
                         next.error().full().c_str());
            return;
        }
        SourceQueue& old_queue = *out_.queue;
        if (!old_queue.empty() && loaded_path_) {
            const double position = old_queue.position();
            const bool paused = old_queue.paused();
            // The new queue starts paused, so the seek is requested before playing and the item
            // resumes at the old position instead of its beginning.
            if (queue_item(*next->queue, *loaded_path_)) {
                (void)next->queue->seek(position);
                if (!paused) next->queue->play();
            }
        }
        old_queue.clear();
        out_.queue = std::move(next->queue);
        out_.stream = std::move(next->stream);  // the old stream stops here
        out_.name = next->name;
        std::lock_guard lock(c_.status->mutex);
        c_.status->status.output = out_.name;
    }

    void refresh() {
        std::lock_guard lock(c_.status->mutex);
        Status& s = c_.status->status;
        // A load's error, or the lack of any item, must stay as written: the empty queue would
        // otherwise be reported as an ended item.
        if ((!s.trackId && !s.recordingId) || s.error) return;
        if (out_.queue->empty()) {
            s.playing = false;
            s.ended = true;
            if (s.duration) s.position = *s.duration;
        } else {
            s.playing = !out_.queue->paused();
            s.position = out_.queue->position();
        }
    }

    AudioThreadContext c_;
    Output out_;
    std::optional<std::string> selection_;
    std::optional<std::string> last_resolved_;
    Clock::time_point last_check_;
    std::optional<std::string> loaded_path_;
};

}  // namespace

void audio_thread_main(AudioThreadContext context) {
    AudioThread(std::move(context)).run();
}

}  // namespace lumbra_player::detail
