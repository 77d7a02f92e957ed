#pragma once
// Choosing the output device and opening the output stream on it.
//
// Threading: plain functions over a Host, which may be called from any thread; the player calls
// all but output_names from its audio thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumbra_audio/host.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_player {

struct OpenedOutput {
    std::unique_ptr<lumbra_audio::OutputStream> stream;  // opened stopped
    // The chosen device's name (kept after a fallback to the default), none when unreadable.
    std::optional<std::string> name;
};

// Output device names in host order, unreadable ones skipped, duplicates kept; empty when the
// host cannot list its devices.
std::vector<std::string> output_names(lumbra_audio::Host& host);

// 2048 clamped into the reported range (its min when inverted), 1024 when none is reported.
std::uint32_t buffer_frames(const lumbra_audio::StreamConfig& config);

// The first output device of exactly that name, else the default device; its default
// configuration and the buffer rule; when that stream is refused, one more try on the default
// device with the host's own settings.
lumbra_common::Result<OpenedOutput> open_output(lumbra_audio::Host& host,
                                                const std::optional<std::string>& name,
                                                lumbra_audio::PullCallback pull,
                                                lumbra_audio::ErrorCallback on_error);

// The selection when a device has that name, else the default device's name.
std::optional<std::string> resolve_output_name(lumbra_audio::Host& host,
                                               const std::optional<std::string>& selection);

}  // namespace lumbra_player
