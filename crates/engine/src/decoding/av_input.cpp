#include "decoding/av_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "lumbra_common/text.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace lumbra_engine::decoding {
namespace {

using lumbra_common::Error;
using lumbra_common::fail;

// FFmpeg's largest single allocation. Real files need far less: the biggest are an MP4 index
// (about 8 MB for two hours of AAC, so this covers files of 30 hours) and embedded cover art,
// while our own sample vector is not FFmpeg's. Without the cap a 90 KB WAV whose INFO item claims
// 2 GB makes the demuxer zero 2 GB before it gives up.
constexpr std::size_t kMaxFfmpegAllocation = std::size_t{128} << 20;
constexpr int kIoBufferSize = 64 * 1024;
// Containers that hold audio files of the supported kinds. Anything else the probe finds (HLS,
// concat lists, image sequences ...) could reach for other files or the network.
constexpr std::array<std::string_view, 9> kAllowedFormats = {"mp3", "wav", "w64",  "aiff", "mov",
                                                             "aac", "ogg", "flac", "caf"};

// The FFmpeg name of a demuxer is a comma-separated list ("mov,mp4,m4a,3gp,3g2,mj2").
bool allowed_format(const AVInputFormat* format) {
    std::string_view names = format->name;
    while (!names.empty()) {
        const auto comma = names.find(',');
        const auto name = names.substr(0, comma);
        if (std::ranges::find(kAllowedFormats, name) != kAllowedFormats.end()) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

// Nested opens (playlists, references to other files) are refused outright.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The extension as a probe hint; the name itself never reaches FFmpeg's protocol layer.
std::string probe_hint(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() > 1 && lumbra_common::is_valid_utf8(ext)) return "input" + ext;
    return "input";
}

}  // namespace

std::string av_message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) {
        std::snprintf(text, sizeof text, "error %d", code);
    }
    return text;
}

Error av_error(int code) {
    return Error(av_message(code));
}

void configure_ffmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_FATAL);
        av_max_alloc(kMaxFfmpegAllocation);
    });
}

namespace {
// The cap is a plain global inside FFmpeg: it is set while the program starts, before any thread
// can be decoding.
[[maybe_unused]] const bool ffmpeg_configured = (configure_ffmpeg(), true);
}  // namespace

lumbra_common::Result<int> open_plain_file(const std::filesystem::path& path) {
    const auto failure = [&](int code) {
        return fail(Error("open " + lumbra_common::path_text(path), lumbra_common::os_error(code)));
    };
    // Non-blocking so that a FIFO cannot hang the open; cleared once the file proves regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return failure(code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(fd);
        return failure(code);
    }
    return fd;
}

void IoDeleter::operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

Input::~Input() {
    format_.reset();
    io_.reset();
    ::close(fd_);
}

int Input::read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Input*>(opaque);
    if (self->stop_.stop_requested()) return AVERROR_EXIT;
    for (;;) {
        const ssize_t got = ::read(self->fd_, buffer, static_cast<std::size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t Input::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Input*>(opaque);
    if (self->stop_.stop_requested()) return AVERROR_EXIT;
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(self->fd_, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    const off_t at = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

int Input::interrupted(void* opaque) {
    return static_cast<Input*>(opaque)->stop_.stop_requested() ? 1 : 0;
}

lumbra_common::Result<std::unique_ptr<Input>> Input::open(int fd,
                                                          const std::filesystem::path& path) {
    std::unique_ptr<Input> input(new Input(fd));
    struct stat st {};
    input->file_size_ = ::fstat(fd, &st) == 0 ? st.st_size : 0;

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) return fail("out of memory");
    input->io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, input.get(), &Input::read,
                                        nullptr, &Input::seek));
    if (!input->io_) {
        av_free(buffer);
        return fail("out of memory");
    }

    const std::string hint = probe_hint(path);
    const AVInputFormat* input_format = nullptr;
    if (const int probed =
            av_probe_input_buffer2(input->io_.get(), &input_format, hint.c_str(), nullptr, 0, 0);
        probed < 0) {
        return fail(av_error(probed));
    }
    if (!allowed_format(input_format)) {
        return fail(std::string("unsupported container ") + input_format->name);
    }

    AVFormatContext* raw_format = avformat_alloc_context();
    if (raw_format == nullptr) return fail("out of memory");
    raw_format->pb = input->io_.get();
    raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw_format->io_open = &refuse_nested_open;
    raw_format->interrupt_callback = AVIOInterruptCB{&Input::interrupted, input.get()};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // On failure avformat_open_input frees the context itself.
    const int opened = avformat_open_input(&raw_format, hint.c_str(), input_format, &options);
    av_dict_free(&options);
    if (opened < 0) return fail(av_error(opened));
    input->format_.reset(raw_format);
    if (const int found = avformat_find_stream_info(raw_format, nullptr); found < 0) {
        return fail(av_error(found));
    }
    return input;
}

int pick_audio_stream(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace lumbra_engine::decoding
