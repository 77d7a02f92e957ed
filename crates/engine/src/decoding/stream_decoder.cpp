/*
 * Decodes the first usable audio stream of a file piece by piece into interleaved float samples.
 * Opening checks the stream and prepares one codec, after which read copies from a buffer that is
 * refilled packet by packet whenever it runs dry. Seeking jumps to a point at or before the target
 * and leaves a drop mark, and the next read decodes forward and discards everything ahead of that
 * mark. Buffer, position and end flags are shared by read and seek without a lock, so one decoder
 * must not be used from two threads at once.
 */
#include "lumbra_engine/stream_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "decoding/av_input.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_engine {
namespace {

using lumbra_common::fail;
using lumbra_common::Result;
namespace d = decoding;

// The rates decode_mono accepts: outside them a header is damaged.
constexpr int kMinSampleRate = 1'000;
constexpr int kMaxSampleRate = 2'822'400;

// Grows out by one frame's samples and writes them channel by channel within each time step.
// Planar stereo puts sample 2 of channel 1 at dst[2 * 2 + 1], which is offset 5.
template <class T, class Convert>
void append_interleaved(const AVFrame& frame, int channels, bool planar, Convert convert,
                        std::vector<float>& out) {
    const auto n = static_cast<std::size_t>(frame.nb_samples);
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t at = out.size();
    out.resize(at + n * width);
    float* dst = out.data() + at;
    if (planar) {
        for (std::size_t c = 0; c < width; ++c) {
            // extended_data rather than data, because data holds only eight plane pointers and
            // planar audio may have more channels than that.
            const T* src = reinterpret_cast<const T*>(frame.extended_data[c]);
            for (std::size_t i = 0; i < n; ++i) dst[i * width + c] = convert(src[i]);
        }
    } else {
        const T* src = reinterpret_cast<const T*>(frame.extended_data[0]);
        for (std::size_t i = 0; i < n * width; ++i) dst[i] = convert(src[i]);
    }
}

// Planar and packed variants share a case, since the switch looks at the packed form and the
// layout travels in a flag. Returns false for a sample format it cannot convert and leaves out
// untouched.
bool append_frame(const AVFrame& frame, int channels, std::vector<float>& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            append_interleaved<std::uint8_t>(
                frame, channels, planar,
                [](std::uint8_t v) {
                    // Unsigned 8-bit audio is silent at 128: 0 becomes -1.0, 128 becomes 0.0 and
                    // 255 becomes about 0.992.
                    return static_cast<float>(static_cast<int>(v) - 128) / 128.0f;
                },
                out);
            return true;
        case AV_SAMPLE_FMT_S16:
            append_interleaved<std::int16_t>(
                frame, channels, planar,
                [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; }, out);
            return true;
        case AV_SAMPLE_FMT_S32:
            append_interleaved<std::int32_t>(
                frame, channels, planar,
                [](std::int32_t v) { return static_cast<float>(v) / 2147483648.0f; }, out);
            return true;
        case AV_SAMPLE_FMT_S64:
            append_interleaved<std::int64_t>(
                frame, channels, planar,
                [](std::int64_t v) { return static_cast<float>(v) / 9223372036854775808.0f; }, out);
            return true;
        case AV_SAMPLE_FMT_FLT:
            append_interleaved<float>(
                frame, channels, planar, [](float v) { return v; }, out);
            return true;
        case AV_SAMPLE_FMT_DBL:
            append_interleaved<double>(
                frame, channels, planar, [](double v) { return static_cast<float>(v); }, out);
            return true;
        default:
            return false;
    }
}

}  // namespace

// Everything one open stream needs. Members are destroyed in reverse order, so frame, packet and
// codec go before the input. FFmpeg's callbacks hold the address of the Input, which stays put
// behind its pointer when the decoder is moved.
struct StreamDecoder::State {
    std::unique_ptr<d::Input> input;
    std::unique_ptr<AVCodecContext, d::CodecDeleter> codec;
    std::unique_ptr<AVPacket, d::PacketDeleter> packet;
    std::unique_ptr<AVFrame, d::FrameDeleter> frame;
    int index = -1;
    AVRational time_base{1, 1};
    std::int64_t start_time = 0;  // in time_base
    int channels = 0;
    int rate = 0;
    std::optional<double> duration;

    std::vector<float> pending;    // decoded interleaved samples not yet read
    std::size_t pending_at = 0;    // samples of `pending` already handed out
    std::int64_t next_frame = 0;   // frame index of pending[pending_at]
    std::int64_t drop_until = -1;  // after a seek: frames before this one are dropped
    // ended means no more samples will be decoded, though pending may still hold some to read;
    // flushed means only that the demuxer is done and the codec is giving up its last frames. A
    // seek clears both.
    bool ended = false;
    bool flushed = false;

    // Decodes until `pending` has samples or the stream ends.
    void refill() {
        while (pending_at >= pending.size() && !ended) {
            pending.clear();
            pending_at = 0;
            if (!flushed) {
                const int got = av_read_frame(&input->format(), packet.get());
                if (got < 0) {
                    // End of file, or a read error / a file cut short: what decoded so far stands.
                    avcodec_send_packet(codec.get(), nullptr);
                    // The null packet puts the codec into draining mode. From here on packets are
                    // no longer read, and further passes only collect what the codec still holds.
                    flushed = true;
                } else if (packet->stream_index != index) {
                    av_packet_unref(packet.get());
                    continue;
                } else {
                    const int sent = avcodec_send_packet(codec.get(), packet.get());
                    // The codec keeps its own reference, so the packet is released before the
                    // result is checked and no path leaks it.
                    av_packet_unref(packet.get());
                    // A damaged packet costs only itself and decoding goes on with the next one;
                    // other errors end the stream, except EAGAIN.
                    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                        ended = true;
                        break;
                    }
                }
            }
            drain();
            if (flushed && pending.empty()) ended = true;
        }
    }

    // Takes all frames the codec has ready, as one packet may yield none or several. Returning on
    // EAGAIN is the one exit that leaves ended unset, which tells refill to send another packet.
    void drain() {
        for (;;) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == AVERROR(EAGAIN)) return;
            if (got == AVERROR_EOF) {
                ended = true;
                return;
            }
            if (got == AVERROR_INVALIDDATA) continue;  // a damaged packet is skipped
            if (got < 0) {
                ended = true;
                return;
            }
            // The width of pending and the frame count both rest on the values fixed at open, so
            // samples of another shape must not be mixed in.
            if (frame->sample_rate != rate || frame->ch_layout.nb_channels != channels) {
                // A stream that changes its shape ends here, as the whole-file decoder does.
                av_frame_unref(frame.get());
                ended = true;
                return;
            }
            // refill has reset pending_at, so next_frame belongs to pending[0]. With next_frame
            // 5000 and 2048 stereo samples pending, this frame starts at 6024.
            std::int64_t start =
                next_frame + static_cast<std::int64_t>((pending.size()) / channels);
            // Timestamps matter only until a seek has been resolved; in continuous reading the
            // position advances by the samples handed out.
            if (drop_until >= 0) {
                const std::int64_t ts = frame->best_effort_timestamp;
                if (ts != AV_NOPTS_VALUE) {
                    // Frame 0 of a whole-file decode is the stream's start (an encoder delay).
                    start = av_rescale_q(ts - start_time, time_base, AVRational{1, rate});
                }
                if (pending.empty()) next_frame = start;
            }
            const std::size_t before = pending.size();
            if (!append_frame(*frame, channels, pending)) {
                av_frame_unref(frame.get());
                ended = true;
                return;
            }
            av_frame_unref(frame.get());
            if (drop_until >= 0) {
                const std::int64_t frames =
                    static_cast<std::int64_t>((pending.size() - before) / channels);
                // The whole frame lies before the target. For target 66150, a frame of 1024
                // starting at 64512 ends at 65536 and is dropped.
                if (start + frames <= drop_until) {
                    pending.resize(before);
                    next_frame = start + frames;
                    continue;
                }
                // The frame reaches past the target, so only its head is cut: one starting at
                // 65536 loses 614 frames and next_frame becomes 66150. If the frame starts after
                // the target, nothing is cut and the position is the frame's own start.
                const std::int64_t skip = std::max<std::int64_t>(0, drop_until - start);
                if (before == 0) {
                    pending.erase(pending.begin(),
                                  pending.begin() + static_cast<std::ptrdiff_t>(skip * channels));
                    next_frame = start + skip;
                }
                // Later frames are appended whole, and position() reports next_frame again.
                drop_until = -1;
            }
        }
    }
};

// These members are defined here because destroying the pointer to State needs the complete type.
StreamDecoder::StreamDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamDecoder::StreamDecoder(StreamDecoder&&) noexcept = default;
StreamDecoder& StreamDecoder::operator=(StreamDecoder&&) noexcept = default;
StreamDecoder::~StreamDecoder() = default;

Result<StreamDecoder> StreamDecoder::open(const std::filesystem::path& path) {
    d::configure_ffmpeg();
    auto fd = d::open_plain_file(path);
    if (!fd) return fail(fd.error());
    try {
        // Input owns the descriptor from this call on, even when it fails, so it is not closed
        // here.
        auto input = d::Input::open(*fd, path);
        if (!input) return fail(input.error());
        auto state = std::make_unique<State>();
        state->input = std::move(*input);
        AVFormatContext& format = state->input->format();
        state->index = d::pick_audio_stream(format);
        if (state->index < 0) return fail("no audio track");
        const AVStream& stream = *format.streams[state->index];
        state->time_base = stream.time_base;
        if (stream.start_time != AV_NOPTS_VALUE) state->start_time = stream.start_time;
        state->rate = stream.codecpar->sample_rate;
        state->channels = stream.codecpar->ch_layout.nb_channels;
        if (state->rate <= 0) return fail("unknown sample rate");
        if (state->rate < kMinSampleRate || state->rate > kMaxSampleRate) {
            return fail("unsupported sample rate " + std::to_string(state->rate));
        }
        if (state->channels <= 0 || state->channels > 64) return fail("unsupported channel count");
        // The stream's own length is preferred: 441000 ticks of 1/44100 give 10 seconds. The
        // container's length, in microseconds, is the fallback, and with neither the duration
        // stays empty.
        if (stream.duration > 0) {
            state->duration = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
        } else if (format.duration > 0) {
            state->duration = static_cast<double>(format.duration) / AV_TIME_BASE;
        }
        const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
        if (decoder == nullptr) {
            return fail(std::string("unsupported codec ") +
                        avcodec_get_name(stream.codecpar->codec_id));
        }
        state->codec.reset(avcodec_alloc_context3(decoder));
        if (!state->codec) return fail("out of memory");
        if (const int copied = avcodec_parameters_to_context(state->codec.get(), stream.codecpar);
            copied < 0) {
            return fail(d::av_error(copied));
        }
        // Tells the decoder the unit of the packet timestamps; it has to be set before the codec
        // is opened.
        state->codec->pkt_timebase = stream.time_base;
        if (const int ready = avcodec_open2(state->codec.get(), decoder, nullptr); ready < 0) {
            return fail(d::av_error(ready));
        }
        state->packet.reset(av_packet_alloc());
        state->frame.reset(av_frame_alloc());
        if (!state->packet || !state->frame) return fail("out of memory");
        return StreamDecoder(std::move(state));
    } catch (const std::bad_alloc&) {
        return fail("out of memory opening " + lumbra_common::path_text(path));
    }
}

std::uint16_t StreamDecoder::channels() const {
    return static_cast<std::uint16_t>(state_->channels);
}
std::uint32_t StreamDecoder::rate() const {
    return static_cast<std::uint32_t>(state_->rate);
}
std::optional<double> StreamDecoder::duration() const {
    return state_->duration;
}
// Between a seek and the first kept frame this is the requested target, as next_frame is not yet
// meaningful.
std::int64_t StreamDecoder::position() const {
    return state_->drop_until >= 0 ? state_->drop_until : state_->next_frame;
}

// Fills out with whole frames only: a span of 1001 floats takes 1000 stereo samples. Returns the
// number of samples, not frames, and a result below that whole-frame size means the stream has
// ended.
std::size_t StreamDecoder::read(std::span<float> out) {
    State& s = *state_;
    const auto width = static_cast<std::size_t>(s.channels);
    const std::size_t wanted = out.size() / width * width;
    std::size_t done = 0;
    while (done < wanted) {
        s.refill();
        // refill returns with nothing pending only once the stream has ended.
        if (s.pending_at >= s.pending.size()) break;
        const std::size_t n = std::min(wanted - done, s.pending.size() - s.pending_at);
        std::copy_n(s.pending.begin() + static_cast<std::ptrdiff_t>(s.pending_at), n,
                    out.begin() + static_cast<std::ptrdiff_t>(done));
        s.pending_at += n;
        done += n;
        s.next_frame += static_cast<std::int64_t>(n / width);
    }
    return done;
}

Result<void> StreamDecoder::seek(double seconds) {
    State& s = *state_;
    // Written as a negation so that NaN becomes 0 along with negative values.
    if (!(seconds > 0)) seconds = 0;
    const auto target = static_cast<std::int64_t>(std::llround(seconds * s.rate));
    // Adds the start time that drain subtracts again. At 48000 Hz, 2 seconds is frame 96000, or
    // 180000 ticks of 1/90000 plus start_time.
    const std::int64_t ts = av_rescale_q(target, AVRational{1, s.rate}, s.time_base) + s.start_time;
    const int sought = av_seek_frame(&s.input->format(), s.index, ts, AVSEEK_FLAG_BACKWARD);
    // Failing before the resets below leaves the buffered samples and the reported position as
    // they were.
    if (sought < 0) return fail(lumbra_common::Error("seek", d::av_error(sought)));
    // Discards frames decoded from the old position and takes the codec out of draining mode, so
    // that a seek after the end can decode again.
    avcodec_flush_buffers(s.codec.get());
    s.pending.clear();
    s.pending_at = 0;
    s.ended = false;
    s.flushed = false;
    s.next_frame = 0;
    s.drop_until = target;
    return {};
}

}  // namespace lumbra_engine
