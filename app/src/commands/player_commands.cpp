// The player's commands. They only queue commands for the player's own thread, which never
// waits for the catalogue: `player_load` lets the catalogue go before it talks to the player.

#include <cstdint>
#include <optional>
#include <string>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/player_records.hpp"

namespace lumbra_app_lib {
namespace {

// AppState::player is set at start-up, before any command can arrive.
lumbra_common::Result<const lumbra_player::Player*> player_of(const Context& context) {
    if (!context.state->player) return lumbra_common::fail("the player did not start");
    return &*context.state->player;
}

Answer load(const Context& context, std::int64_t id, std::optional<double> start, bool play) {
    std::optional<lumbra_library::TrackPath> found;
    {
        auto library = context.state->library.lock();
        if (!library) return std::unexpected(library.error());
        auto path = (*library)->track_path(id);
        if (!path) return lumbra_common::fail(path.error().message());
        found = std::move(*path);
    }
    if (!found) return lumbra_common::fail("unknown track");
    auto player = player_of(context);
    if (!player) return std::unexpected(player.error());
    (*player)->load(id, std::move(found->path), found->duration, start.value_or(0), play);
    return Json(nullptr);
}

// Takes no catalogue lock, so it answers while a sync holds the catalogue.
Answer outputs(const Context& context) {
    AudioOutputs answer;
    answer.devices = lumbra_player::Player::outputs(context.state->audio_host);
    if (context.state->player) answer.current = context.state->player->status().output;
    return to_json(answer);
}

template <class Action>
auto on_player(Action action) {
    return [action](const Context& context, auto... values) -> Answer {
        auto player = player_of(context);
        if (!player) return std::unexpected(player.error());
        action(**player, std::move(values)...);
        return Json(nullptr);
    };
}

}  // namespace

void register_player_commands(CommandTable& table) {
    table.add(make_row("audio_outputs", Needs::state, outputs));
    table.add(make_row("player_load", Needs::state, load, arg<std::int64_t>("id"),
                       arg<std::optional<double>>("start"), arg<bool>("play")));
    table.add(make_row("player_toggle", Needs::state,
                       on_player([](const lumbra_player::Player& p) { p.toggle(); })));
    table.add(
        make_row("player_seek", Needs::state,
                 on_player([](const lumbra_player::Player& p, double seconds) { p.seek(seconds); }),
                 arg<double>("seconds")));
    table.add(
        make_row("set_audio_output", Needs::state,
                 on_player([](const lumbra_player::Player& p, std::optional<std::string> name) {
                     p.set_output(std::move(name));
                 }),
                 arg<std::optional<std::string>>("name")));
}

}  // namespace lumbra_app_lib
