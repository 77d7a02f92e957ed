#pragma once
// Decoding one audio file piece by piece, as interleaved f32 frames, with an exact seek.
//
// Opens files the same way as decode_mono: plain files only, the same containers, no URL
// protocols, playlists or concatenation names. A damaged packet is skipped; a read error or a
// file cut short ends the stream at the last good frame.
//
// Threading: one thread at a time; different decoders are independent.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "lumbra_common/error.hpp"

namespace lumbra_engine {

class StreamDecoder {
  public:
    static lumbra_common::Result<StreamDecoder> open(const std::filesystem::path& path);

    StreamDecoder(StreamDecoder&&) noexcept;
    StreamDecoder& operator=(StreamDecoder&&) noexcept;
    ~StreamDecoder();

    std::uint16_t channels() const;
    std::uint32_t rate() const;
    // Seconds, when the container states them.
    std::optional<double> duration() const;

    // Fills a prefix of `out` with whole interleaved frames; fewer than fit only at the end of the
    // stream (0 from then on). `out` must hold at least one frame.
    std::size_t read(std::span<float> out);
    // Lands on frame round(seconds * rate) of a whole-file decode: seeks the container, then
    // decodes and drops up to it. Negative or NaN seconds go to 0; past the end reads nothing.
    lumbra_common::Result<void> seek(double seconds);
    // The frame read() gives next.
    std::int64_t position() const;

  private:
    struct State;
    explicit StreamDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumbra_engine
