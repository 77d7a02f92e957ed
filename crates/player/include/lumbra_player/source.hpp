#pragma once
// A source of interleaved f32 samples for the player's source queue: a decoder, or a wrapper
// around one such as the sample tap.
//
// Threading: a source is used by one thread at a time; once queued, by the output's callback
// thread, so read() must not block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lumbra_common/error.hpp"

namespace lumbra_player {

class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint16_t channels() const = 0;
    virtual std::uint32_t rate() const = 0;
    // Seconds, when the source knows them.
    virtual std::optional<double> total_duration() const = 0;
    // Fills a prefix of `out` with the next samples; fewer than out.size() only at the end.
    virtual std::size_t read(std::span<float> out) = 0;
    virtual lumbra_common::Result<void> seek(double seconds) = 0;
};

}  // namespace lumbra_player
