/*
 * Plays and records over libpulse streams that share a PulseConnection. Both classes open the same
 * way: check the spec, create the stream corked, register callbacks, connect and wait until
 * on_state leaves Connecting; start() then uncorks it. Playback pulls buffers of a fixed size from
 * the caller and cuts them to fit the server's requests, while recording passes on each fragment
 * as it arrives. The callbacks run on the loop's thread with the connection's lock held, which is
 * also what guards state_ and the stream pointer.
 */
#include "pulse/streams.hpp"

#include <algorithm>

namespace lumbra_audio {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;
using Lock = PulseConnection::Lock;

// Used for recording only, as playback asks for 32-bit float whatever the config says. A format
// without a case here, such as U8, is requested as float.
pa_sample_format_t pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return PA_SAMPLE_S16LE;
        case SampleFormat::I24:
            return PA_SAMPLE_S24_32LE;
        case SampleFormat::I32:
            return PA_SAMPLE_S32LE;
        default:
            return PA_SAMPLE_FLOAT32LE;  // the server converts
    }
}

// Undoes pulse_format() for the formats with a case of their own; anything else, such as
// big-endian 16-bit, is reported as F32.
SampleFormat format_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S16LE:
            return SampleFormat::I16;
        case PA_SAMPLE_S24_32LE:
            return SampleFormat::I24;
        case PA_SAMPLE_S32LE:
            return SampleFormat::I32;
        default:
            return SampleFormat::F32;  // what we ask for instead
    }
}

namespace {

// Unconnected and creating both count as Connecting, which keeps the wait loops in open() going
// until the outcome is known.
PulseStreamState state_of(pa_stream* stream) {
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            return PulseStreamState::Ready;
        case PA_STREAM_FAILED:
            return PulseStreamState::Failed;
        case PA_STREAM_TERMINATED:
            return PulseStreamState::Terminated;
        default:
            return PulseStreamState::Connecting;
    }
}

// Errors after which the device, or the whole server, is no longer there.
bool device_gone(int error) {
    return error == PA_ERR_KILLED || error == PA_ERR_NOENTITY ||
           error == PA_ERR_CONNECTIONTERMINATED || error == PA_ERR_CONNECTIONREFUSED;
}

// Detaches every callback and lets the stream go; with the lock held.
void release_stream(pa_stream* stream) {
    // Callbacks go first: disconnecting changes the state, and libpulse may hold the stream for a
    // while after our reference is dropped, when their user pointer is no longer valid.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Only a stream that is connecting or connected can be disconnected; one that failed, ended or
    // was not yet connected just loses its reference.
    if (state == PA_STREAM_CREATING || state == PA_STREAM_READY) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace

// ---- playback ------------------------------------------------------------------------------

PulseOutputStream::PulseOutputStream(std::shared_ptr<PulseConnection> connection,
                                     const StreamConfig& config, std::uint32_t buffer_frames,
                                     PullCallback pull, ErrorCallback on_error)
    : connection_(std::move(connection)),
      config_{config.channels, config.rate, SampleFormat::F32, std::nullopt},
      buffer_frames_(buffer_frames),
      pull_(std::move(pull)),
      on_error_(std::move(on_error)),
      pulled_(std::size_t{buffer_frames} * config.channels),
      pulled_used_(pulled_.size()) {}

Result<std::unique_ptr<OutputStream>> PulseOutputStream::open(
    std::shared_ptr<PulseConnection> connection, const std::optional<std::string>& sink,
    const StreamConfig& config, std::uint32_t buffer_frames, PullCallback pull,
    ErrorCallback on_error) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.rate,
                              static_cast<std::uint8_t>(config.channels)};
    // The channel count is checked on the config as well because the spec holds it in 8 bits: 258
    // would wrap to 2 and pass as valid.
    if (!pa_sample_spec_valid(&spec) || config.channels > PA_CHANNELS_MAX || buffer_frames == 0)
        return fail("pa_stream_new: invalid playback configuration");
    // Declared before the lock, so that a failed stream is released after the lock is.
    std::unique_ptr<PulseOutputStream> self(new PulseOutputStream(
        std::move(connection), config, buffer_frames, std::move(pull), std::move(on_error)));
    // Taken from self, because the connection parameter has been moved from by now.
    PulseConnection& c = *self->connection_;
    Lock lock(c);
    if (!c.ready()) return fail(c.error("pa_stream_new"));
    self->stream_ = pa_stream_new(c.context(), "tavik playback", &spec, nullptr);
    if (!self->stream_) return fail(c.error("pa_stream_new"));
    // Registered before connecting, so that no state change or request is missed.
    pa_stream_set_state_callback(self->stream_, on_state, self.get());
    pa_stream_set_write_callback(self->stream_, on_write, self.get());
    pa_stream_set_underflow_callback(self->stream_, on_underflow, self.get());

    // The server asks for one buffer at a time and keeps four in all. With adaptive latency the
    // device then runs about two buffers behind; a target of only two buffers would leave the
    // device no latency of its own, driving it to its smallest blocks (a null sink then renders,
    // and its monitor delivers, in half-millisecond pieces) and to underflows under load.
    const std::uint32_t buffer_bytes =
        buffer_frames * static_cast<std::uint32_t>(pa_frame_size(&spec));
    // A value of -1 leaves the choice to the server. For stereo float, a frame is 8 bytes, so 1024
    // frames give a minreq of 8192 bytes and a tlength of 32768.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 4 * buffer_bytes;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = buffer_bytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Starting corked keeps the stream silent until start(). Adjusting latency makes the server
    // count the device's own delay as part of tlength.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(self->stream_, sink ? sink->c_str() : nullptr, &attr, flags,
                                   nullptr, nullptr) < 0)
        return fail(c.error("pa_stream_connect_playback"));
    while (self->state_ == PulseStreamState::Connecting) c.wait();
    // on_state calls on_error_ only for a stream that had been ready, so a failure to connect
    // reaches the caller through this result alone.
    if (self->state_ != PulseStreamState::Ready) return fail(c.error("pa_stream_connect_playback"));
    return self;
}

PulseOutputStream::~PulseOutputStream() {
    // Null when open() gave up before creating the stream.
    if (!stream_) return;
    Lock lock(*connection_);
    release_stream(stream_);
}

Result<void> PulseOutputStream::start() {
    Lock lock(*connection_);
    if (state_ != PulseStreamState::Ready) {
        if (auto f = failure()) return fail(f->context("start playback"));
        return fail("start playback: the stream is not ready");
    }
    if (started_) return {};
    // Set before writing and uncorking, because on_write ignores requests until then.
    started_ = true;
    // Fill what the server asked for while the stream was corked, then let it play.
    const std::size_t asked = pa_stream_writable_size(stream_);
    if (asked != static_cast<std::size_t>(-1)) write(asked);
    return connection_->await(pa_stream_cork(stream_, 0, nullptr, nullptr), "pa_stream_cork");
}

// Guarded by its own small mutex, so reading the failure does not have to wait for the loop's
// lock.
std::optional<Error> PulseOutputStream::failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

// Records and reports the end of a stream that was ready. Failures while still connecting are left
// to open(), which is waiting for the signal.
void PulseOutputStream::on_state(pa_stream* stream, void* p) {
    auto* self = static_cast<PulseOutputStream*>(p);
    const PulseStreamState next = state_of(stream);
    const bool ended = next == PulseStreamState::Failed || next == PulseStreamState::Terminated;
    if (ended && self->state_ == PulseStreamState::Ready) {
        // The code and the text are both read before on_error_ runs, since libpulse calls made
        // there could change the context's last error.
        const int code = pa_context_errno(self->connection_->context());
        Error error = self->connection_->error("playback stream");
        {
            std::lock_guard lock(self->failure_mutex_);
            // Stored before the callback, and the mutex is released in between, so on_error_ can
            // read failure().
            self->failure_ = error;
        }
        if (self->on_error_)
            self->on_error_(
                {device_gone(code) ? StreamError::Kind::DeviceGone : StreamError::Kind::Other,
                 error.message()});
    }
    // Updated after the check above, which needs the previous state, and before the signal, so
    // that a woken waiter sees the new one.
    self->state_ = next;
    self->connection_->signal();
}

void PulseOutputStream::on_write(pa_stream*, std::size_t bytes, void* p) {
    auto* self = static_cast<PulseOutputStream*>(p);
    // Before start() the request is dropped without pulling anything; start() makes up for it.
    if (self->started_) self->write(bytes);
}

void PulseOutputStream::on_underflow(pa_stream*, void* p) {
    // Relaxed is enough for a plain counter that orders no other data.
    static_cast<PulseOutputStream*>(p)->underflows_.fetch_add(1, std::memory_order_relaxed);
}

// Call with the lock held; both start() and on_write do. It loops because libpulse may offer a
// smaller block than was asked for, and a remainder shorter than one frame is left unwritten.
void PulseOutputStream::write(std::size_t bytes) {
    const std::size_t frame_bytes = sizeof(float) * config_.channels;
    while (bytes >= frame_bytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) return;
        // Cut to whole frames within the request: with 8-byte stereo frames, 1003 bytes become
        // 1000.
        size = std::min(size, bytes) / frame_bytes * frame_bytes;
        if (size == 0) {
            // The block offered is too small for one frame; cancelling hands it back, as a begun
            // write must be either written or cancelled.
            pa_stream_cancel_write(stream_);
            return;
        }
        float* out = static_cast<float*>(data);
        const std::size_t samples = size / sizeof(float);
        // Whole buffers come from the pull callback; what one buffer leaves over goes first
        // into the next request.
        for (std::size_t done = 0; done < samples;) {
            // With a buffer of 2048 samples and a request for 3000, the first pull is copied
            // whole, the second gives 952, and its other 1096 samples open the next request. The
            // constructor marks the buffer as used up, so the first write pulls at once.
            if (pulled_used_ == pulled_.size()) {
                pull_(pulled_);
                pulled_used_ = 0;
            }
            const std::size_t n = std::min(samples - done, pulled_.size() - pulled_used_);
            std::copy_n(pulled_.data() + pulled_used_, n, out + done);
            done += n;
            pulled_used_ += n;
        }
        if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= size;
    }
}

// ---- record --------------------------------------------------------------------------------

PulseInputStream::PulseInputStream(std::shared_ptr<PulseConnection> connection,
                                   const StreamConfig& config, std::string source,
                                   DataCallback on_data, ErrorCallback on_error)
    : connection_(std::move(connection)),
      config_{config.channels, config.rate, format_of(pulse_format(config.format)), std::nullopt},
      source_(std::move(source)),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)) {}

Result<std::unique_ptr<InputStream>> PulseInputStream::open(
    std::shared_ptr<PulseConnection> connection, const std::string& source,
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) {
    // The server converts to this format. config_ holds the format after the same mapping, so it
    // names what on_data_ really receives.
    const pa_sample_spec spec{pulse_format(config.format), config.rate,
                              static_cast<std::uint8_t>(config.channels)};
    // As for playback, the channel count is checked before its narrowing to 8 bits can hide a
    // large value.
    if (!pa_sample_spec_valid(&spec) || config.channels > PA_CHANNELS_MAX)
        return fail("pa_stream_new: invalid record configuration");
    std::unique_ptr<PulseInputStream> self(new PulseInputStream(
        std::move(connection), config, source, std::move(on_data), std::move(on_error)));
    PulseConnection& c = *self->connection_;
    Lock lock(c);
    if (!c.ready()) return fail(c.error("pa_stream_new"));
    self->stream_ = pa_stream_new(c.context(), "tavik record", &spec, nullptr);
    if (!self->stream_) return fail(c.error("pa_stream_new"));
    pa_stream_set_state_callback(self->stream_, on_state, self.get());
    pa_stream_set_read_callback(self->stream_, on_read, self.get());
    pa_stream_set_overflow_callback(self->stream_, on_overflow, self.get());

    // Deliveries of about 20 ms keep the meters lively without waking the loop too often.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // At 48000 Hz this is 960 frames, or 3840 bytes for 16-bit stereo. The lower bound of 1 keeps
    // a rate under 50 from giving an empty fragment.
    attr.fragsize = std::max<std::uint32_t>(config.rate / 50, 1) *
                    static_cast<std::uint32_t>(pa_frame_size(&spec));
    // Never moved: when the source goes, the stream fails and the caller hears "device gone",
    // instead of recording on from some other source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(self->stream_, source.c_str(), &attr, flags) < 0)
        return fail(c.error("pa_stream_connect_record"));
    while (self->state_ == PulseStreamState::Connecting) c.wait();
    // As with playback, a failed connect is returned here and not sent to on_error_.
    if (self->state_ != PulseStreamState::Ready) return fail(c.error("pa_stream_connect_record"));
    return self;
}

PulseInputStream::~PulseInputStream() {
    if (!stream_) return;
    // The lock keeps the loop's thread out of the callbacks while they are being detached.
    Lock lock(*connection_);
    release_stream(stream_);
}

Result<void> PulseInputStream::start() {
    Lock lock(*connection_);
    if (state_ != PulseStreamState::Ready) return fail("start record: the stream has ended");
    // Data starts to arrive only after this uncork, so on_data_ is not expected before start().
    return connection_->await(pa_stream_cork(stream_, 0, nullptr, nullptr), "pa_stream_cork");
}

// An end after Ready is reported as DeviceGone whatever the error code, unlike playback, which
// sorts the codes.
void PulseInputStream::on_state(pa_stream* stream, void* p) {
    auto* self = static_cast<PulseInputStream*>(p);
    const PulseStreamState next = state_of(stream);
    const bool ended = next == PulseStreamState::Failed || next == PulseStreamState::Terminated;
    if (ended && self->state_ == PulseStreamState::Ready && self->on_error_)
        self->on_error_({StreamError::Kind::DeviceGone,
                         self->connection_->error("record stream on " + self->source_).message()});
    self->state_ = next;
    self->connection_->signal();
}

// Drains all waiting fragments in one call, so the size argument is not needed. Each pass peeks at
// one fragment, delivers it and drops it.
void PulseInputStream::on_read(pa_stream* stream, std::size_t, void* p) {
    auto* self = static_cast<PulseInputStream*>(p);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            if (self->on_error_)
                self->on_error_({StreamError::Kind::Other,
                                 self->connection_->error("pa_stream_peek").message()});
            return;
        }
        if (bytes == 0) return;  // nothing more waiting
        // The bytes are libpulse's own and last only until the drop below, so on_data_ must copy
        // whatever it wants to keep.
        if (data)  // a null pointer with a size is a hole in the stream: nothing to deliver
            self->on_data_({{static_cast<const std::byte*>(data), bytes}, self->config_.format});
        // Needed for holes as well, or the next peek would return the same one again; an empty
        // buffer has nothing to drop, hence the earlier return.
        pa_stream_drop(stream);
    }
}

void PulseInputStream::on_overflow(pa_stream*, void* p) {
    // Counted on the loop's thread without further locking; relaxed order is enough, as no other
    // data depends on it.
    static_cast<PulseInputStream*>(p)->overflows_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace lumbra_audio
