#include "lumbra_engine/decode.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "decoding/av_input.hpp"
#include "lumbra_common/text.hpp"
#include "mono_mix.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace lumbra_engine {
namespace {

// Outside these no resampler or loudness meter of the engine can work; such a header is damaged.
// Below the lower bound the 16 kHz resampling would cost in proportion to the stated duration,
// not to the file: a few kilobytes claiming 1 Hz would hold the fingerprint run up for minutes.
constexpr int kMinSampleRate = 1'000;
constexpr int kMaxSampleRate = 2'822'400;

using decoding::av_error;
using decoding::CodecDeleter;
using decoding::configure_ffmpeg;
using decoding::FrameDeleter;
using decoding::open_plain_file;
using decoding::PacketDeleter;
using decoding::pick_audio_stream;

// A mono value of floating-point input that is NaN or infinite (or whose channel sum overflows)
// becomes 0 and is counted; integer input cannot produce one.
template <class T>
inline void keep_finite(float& value, std::size_t& replaced) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) {
            value = 0.0f;
            ++replaced;
        }
    }
}

// Interleaved or planar samples of any format, summed per frame in channel order and scaled by
// 1 / channels, exactly as f32: 16- and 32-bit integers map by /32768 and /2^31.
template <class T, class Convert>
void append_mono(const AVFrame& frame, int channels, bool planar, Convert convert,
                 std::vector<float>& out, std::size_t& replaced) {
    const float scale = 1.0f / static_cast<float>(channels);
    const auto n = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t at = out.size();
    out.resize(at + n);
    float* mono = out.data() + at;
    const auto width = static_cast<std::size_t>(channels);
    if (planar) {
        for (std::size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < width; ++c) {
                sum += convert(reinterpret_cast<const T*>(frame.extended_data[c])[i]);
            }
            mono[i] = sum * scale;
            keep_finite<T>(mono[i], replaced);
        }
    } else {
        const T* data = reinterpret_cast<const T*>(frame.extended_data[0]);
        for (std::size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < width; ++c) sum += convert(data[i * width + c]);
            mono[i] = sum * scale;
            keep_finite<T>(mono[i], replaced);
        }
    }
}

void append_planar_float(const AVFrame& frame, int channels, std::vector<float>& out,
                         std::size_t& replaced) {
    const auto n = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t at = out.size();
    out.resize(at + n);
    mix_planar_float(reinterpret_cast<const float* const*>(frame.extended_data),
                     static_cast<std::size_t>(channels), n, out.data() + at, replaced);
}

Result<void> append_frame(const AVFrame& frame, std::vector<float>& out, std::size_t& replaced) {
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0) return fail("decoded audio without channels");
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            append_mono<std::uint8_t>(
                frame, channels, planar,
                [](std::uint8_t v) {
                    return static_cast<float>(static_cast<int>(v) - 128) / 128.0f;
                },
                out, replaced);
            break;
        case AV_SAMPLE_FMT_S16:
            append_mono<std::int16_t>(
                frame, channels, planar,
                [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; }, out, replaced);
            break;
        case AV_SAMPLE_FMT_S32:
            append_mono<std::int32_t>(
                frame, channels, planar,
                [](std::int32_t v) { return static_cast<float>(v) / 2147483648.0f; }, out,
                replaced);
            break;
        case AV_SAMPLE_FMT_S64:
            append_mono<std::int64_t>(
                frame, channels, planar,
                [](std::int64_t v) { return static_cast<float>(v) / 9223372036854775808.0f; }, out,
                replaced);
            break;
        case AV_SAMPLE_FMT_FLT:
            if (planar) {
                append_planar_float(frame, channels, out, replaced);
                break;
            }
            append_mono<float>(
                frame, channels, planar, [](float v) { return v; }, out, replaced);
            break;
        case AV_SAMPLE_FMT_DBL:
            append_mono<double>(
                frame, channels, planar, [](double v) { return static_cast<float>(v); }, out,
                replaced);
            break;
        default:
            return fail(std::string("unsupported sample format ") +
                        (av_get_sample_fmt_name(format) ? av_get_sample_fmt_name(format) : "?"));
    }
    return {};
}

// A reservation from the stated length, bounded by the file size so that a damaged header
// cannot demand an absurd allocation; the vector still grows past it when needed.
std::size_t reservation(const AVStream& stream, int rate, std::int64_t file_size) {
    if (stream.duration <= 0 || stream.time_base.den <= 0 || stream.time_base.num <= 0) return 0;
    const double frames =
        static_cast<double>(stream.duration) * stream.time_base.num / stream.time_base.den * rate;
    const double bound =
        std::min(static_cast<double>(file_size) * 16.0 + (1 << 20), static_cast<double>(1u << 30));
    return static_cast<std::size_t>(std::clamp(frames, 0.0, bound));
}

// A whole track's samples are tens of megabytes. On virtual machines each first touch of a 4 KiB
// page costs about 12 us, so faulting a 6-minute track's 64 MB in costs 190 ms, a tenth of its
// record; in 2 MiB pages it costs a few. Measured again in pairs with the record's own benchmark:
// 1,420-1,690 ms with the hint against 1,650-2,300 without (no compaction stalls seen; where the
// system must compact memory first the hint can cost more). Only a hint: failure is fine.
void prefer_huge_pages(std::vector<float>& samples) {
    constexpr std::uintptr_t kPage = 4096;
    if (samples.capacity() * sizeof(float) < (std::uintptr_t{4} << 20)) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
    const auto end = begin + samples.capacity() * sizeof(float);
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = end & ~(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// One decoder run: feeds packets and drains frames into `out`. The first decoded frame fixes
// rate and channel count; a frame that differs ends the stream, like a reset of the decoder.
class Drain {
  public:
    Drain(AVCodecContext& codec, AVFrame& frame, std::vector<float>& out)
        : codec_(codec), frame_(frame), out_(out) {}

    // Sends one packet (null flushes) and appends every frame it yields. Returns false when the
    // stream must end here.
    Result<bool> feed(const AVPacket* packet) {
        const int sent = avcodec_send_packet(&codec_, packet);
        if (sent == AVERROR_INVALIDDATA) return true;  // malformed packet: skipped
        if (sent == AVERROR_INPUT_CHANGED) return false;
        if (sent < 0 && sent != AVERROR_EOF) return fail(av_error(sent));
        for (;;) {
            const int got = avcodec_receive_frame(&codec_, &frame_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got == AVERROR_INVALIDDATA) continue;
            if (got == AVERROR_INPUT_CHANGED) return false;
            if (got < 0) return fail(av_error(got));
            const bool same = first_rate_ == 0 || (frame_.sample_rate == first_rate_ &&
                                                   frame_.ch_layout.nb_channels == first_channels_);
            if (!same) {
                av_frame_unref(&frame_);
                return false;
            }
            if (first_rate_ == 0) {
                first_rate_ = frame_.sample_rate;
                first_channels_ = frame_.ch_layout.nb_channels;
            }
            auto appended = append_frame(frame_, out_, replaced_);
            av_frame_unref(&frame_);
            if (!appended) return fail(appended.error());
        }
    }

    int rate() const { return first_rate_; }
    std::size_t replaced() const { return replaced_; }

  private:
    AVCodecContext& codec_;
    AVFrame& frame_;
    std::vector<float>& out_;
    int first_rate_ = 0;
    int first_channels_ = 0;
    std::size_t replaced_ = 0;  // non-finite mono values set to 0
};

bool supported_rate(int rate) {
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

Result<Decoded> decode_fd(int fd, const std::filesystem::path& path) {
    auto input = decoding::Input::open(fd, path);
    if (!input) return fail(input.error());
    AVFormatContext* format = &(*input)->format();
    const std::int64_t file_size = (*input)->file_size();

    const int index = pick_audio_stream(*format);
    if (index < 0) return fail("no audio track");
    const AVStream& stream = *format->streams[index];
    const int stated_rate = stream.codecpar->sample_rate;
    if (stated_rate <= 0) return fail("unknown sample rate");
    if (!supported_rate(stated_rate)) {
        return fail("unsupported sample rate " + std::to_string(stated_rate));
    }

    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (decoder == nullptr) {
        return fail(std::string("unsupported codec ") +
                    avcodec_get_name(stream.codecpar->codec_id));
    }
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec) return fail("out of memory");
    if (const int copied = avcodec_parameters_to_context(codec.get(), stream.codecpar);
        copied < 0) {
        return fail(av_error(copied));
    }
    codec->pkt_timebase = stream.time_base;
    if (const int ready = avcodec_open2(codec.get(), decoder, nullptr); ready < 0) {
        return fail(av_error(ready));
    }

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) return fail("out of memory");

    Decoded decoded;
    decoded.samples.reserve(reservation(stream, stated_rate, file_size));
    prefer_huge_pages(decoded.samples);
    Drain drain(*codec, *frame, decoded.samples);
    bool going = true;
    while (going) {
        const int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return fail(av_error(read));
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        auto fed = drain.feed(packet.get());
        av_packet_unref(packet.get());
        if (!fed) return fail(fed.error());
        going = *fed;
    }
    if (going) {
        auto flushed = drain.feed(nullptr);
        if (!flushed) return fail(flushed.error());
    }

    if (decoded.samples.empty()) return fail("decoded no audio");
    // The decoded frames are the truth when a codec reports another rate than its header did.
    if (drain.rate() <= 0) return fail("unknown sample rate");
    if (!supported_rate(drain.rate())) {
        return fail("unsupported sample rate " + std::to_string(drain.rate()));
    }
    decoded.sample_rate = static_cast<std::uint32_t>(drain.rate());
    if (drain.replaced() > 0) {
        std::fprintf(stderr, "%s: %zu non-finite samples decoded as 0\n",
                     lumbra_common::path_text(path).c_str(), drain.replaced());
    }
    return decoded;
}

}  // namespace

Result<Decoded> decode_mono(const std::filesystem::path& path) {
    configure_ffmpeg();
    auto fd = open_plain_file(path);
    if (!fd) return fail(fd.error());
    try {
        auto decoded = decode_fd(*fd, path);
        // Cut short by a stop: what was read is no whole file, and a read error is no fault of it.
        if (decoding::decode_stop().stop_requested()) return fail("stopped");
        return decoded;
    } catch (const std::bad_alloc&) {
        return fail("out of memory decoding " + lumbra_common::path_text(path));
    }
}

bool is_audio(const std::filesystem::path& path) {
    // Worked on the bytes of the name, as std::filesystem splits it: the folder walk asks this
    // of every file, so no copies are made.
    std::string_view name = path.native();
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (name.starts_with("._") && lumbra_common::is_valid_utf8(name)) return false;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 4 || !lumbra_common::is_valid_utf8(ext)) return false;
    char lower[4] = {};
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const char c = ext[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view wanted(lower, ext.size());
    static constexpr std::array<std::string_view, 10> kExtensions = {
        "mp3", "wav", "aif", "aiff", "m4a", "mp4", "aac", "ogg", "flac", "alac"};
    return std::ranges::find(kExtensions, wanted) != kExtensions.end();
}

}  // namespace lumbra_engine
