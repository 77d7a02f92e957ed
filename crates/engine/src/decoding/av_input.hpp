#pragma once
// The one way FFmpeg reaches a file: a plain file opened by us, read through our own I/O context,
// probed with its extension as a hint and accepted only when its container is on the allow-list.
// No name ever reaches FFmpeg's protocol layer, and nested opens (playlists, references) are
// refused. Used by the whole-file and the streaming decoder alike.
//
// Threading: no shared state beyond FFmpeg's own; any number of inputs may be open at once.

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "lumbra_common/error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace lumbra_engine::decoding {

std::string av_message(int code);
lumbra_common::Error av_error(int code);

// FFmpeg's process-wide settings, made once: a quiet log (corrupt frames in a large library
// would otherwise flood standard error) and a cap on any single allocation.
void configure_ffmpeg();

// The token of the innermost DecodeStop on this thread (none outside every scope).
std::stop_token decode_stop();

// A regular file opened for reading; a FIFO, device or folder fails at once without blocking.
lumbra_common::Result<int> open_plain_file(const std::filesystem::path& path);

struct IoDeleter {
    void operator()(AVIOContext* io) const;
};
struct FormatDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// An opened container over a file descriptor it owns. Members are destroyed in reverse order:
// the format context before the I/O context before the descriptor. The thread's decode stop at
// the open is watched for the input's whole life: once it is asked, reads and seeks fail and
// FFmpeg's own loops are interrupted.
class Input {
  public:
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    AVFormatContext& format() { return *format_; }
    std::int64_t file_size() const { return file_size_; }

    // Takes the descriptor (closed on failure too).
    static lumbra_common::Result<std::unique_ptr<Input>> open(int fd,
                                                              const std::filesystem::path& path);

  private:
    explicit Input(int fd) : fd_(fd), stop_(decode_stop()) {}
    static int read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    static int interrupted(void* opaque);

    int fd_;
    std::stop_token stop_;
    std::int64_t file_size_ = 0;
    std::unique_ptr<AVIOContext, IoDeleter> io_;
    std::unique_ptr<AVFormatContext, FormatDeleter> format_;
};

// The first audio stream whose codec is known; cover art and other streams do not count.
int pick_audio_stream(const AVFormatContext& format);

}  // namespace lumbra_engine::decoding
