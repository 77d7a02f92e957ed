/*
 * Finds output devices by name and opens a stream on one, falling back to the host's default when
 * the wanted one is missing or will not open. resolve_output_name follows the same preference
 * without opening anything, so its result can be compared over time to notice that the output
 * should move.
 */
#include "lumbra_player/output.hpp"

#include <algorithm>

namespace lumbra_player {

using lumbra_audio::Device;
using lumbra_audio::Direction;
using lumbra_common::fail;

// Devices without a name are left out, and a failed listing gives an empty list.
std::vector<std::string> output_names(lumbra_audio::Host& host) {
    std::vector<std::string> names;
    auto devices = host.devices(Direction::Output);
    if (!devices) return names;
    for (const Device& device : *devices) {
        if (device.name) names.push_back(*device.name);
    }
    return names;
}

// Aims for 2048 frames, held inside the device's range: a range of 64 to 1024 gives 1024, and 4096
// to 8192 gives 4096.
std::uint32_t buffer_frames(const lumbra_audio::StreamConfig& config) {
    if (!config.buffer_range) return 1024;
    return std::max(std::min<std::uint32_t>(2048, config.buffer_range->max),
                    config.buffer_range->min);
}

lumbra_common::Result<OpenedOutput> open_output(lumbra_audio::Host& host,
                                                const std::optional<std::string>& name,
                                                lumbra_audio::PullCallback pull,
                                                lumbra_audio::ErrorCallback on_error) {
    std::optional<Device> chosen;
    if (name) {
        if (auto devices = host.devices(Direction::Output)) {
            const auto match = std::ranges::find_if(
                *devices, [&](const Device& d) { return d.name && *d.name == *name; });
            if (match != devices->end()) chosen = *match;
        }
    }
    if (!chosen) {
        auto fallback = host.default_device(Direction::Output);
        if (fallback && *fallback) chosen = **fallback;
    }
    if (!chosen) return fail("no audio output device");

    auto config = host.default_config(*chosen, Direction::Output);
    if (!config) return fail(config.error());
    // The callbacks are not moved here, because the default-output attempt below still needs them.
    auto stream = host.open_output(*chosen, *config, buffer_frames(*config), pull, on_error);
    if (!stream) {
        stream = host.open_default_output(std::move(pull), std::move(on_error));
        if (!stream) return fail(stream.error());
    }
    return OpenedOutput{std::move(*stream), chosen->name};
}

// None when there is no default device to fall back to, or when it has no name.
std::optional<std::string> resolve_output_name(lumbra_audio::Host& host,
                                               const std::optional<std::string>& selection) {
    if (selection) {
        const auto names = output_names(host);
        if (std::ranges::find(names, *selection) != names.end()) return selection;
    }
    auto fallback = host.default_device(Direction::Output);
    if (!fallback || !*fallback) return std::nullopt;
    return (*fallback)->name;
}

}  // namespace lumbra_player
