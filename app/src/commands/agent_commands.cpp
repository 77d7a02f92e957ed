// The agent bridge's commands; agent_stop is for the back end itself, the page never calls it.

#include "lumbra_app_lib/agent.hpp"
#include "lumbra_app_lib/command_table.hpp"

namespace lumbra_app_lib {
namespace {

// The folder that `agent_start` gives back is the answer itself.
Answer start_agent(const Context& context) {
    auto folder = agent_start(*context.app);
    if (!folder) return std::unexpected(folder.error());
    return Json(std::move(*folder));
}

Answer send_to_agent(const Context& context, const std::string& line) {
    if (auto sent = agent_send(*context.state, line); !sent) return std::unexpected(sent.error());
    return Json(nullptr);
}

// Hands over the agent slot alone, as AppState's destructor does, so it can stop the agent without
// an app handle.
Answer stop_agent(const Context& context) {
    if (auto stopped = agent_stop(context.state->agent); !stopped) {
        return std::unexpected(stopped.error());
    }
    return Json(nullptr);
}

}  // namespace

void register_agent_commands(CommandTable& table) {
    // Starting goes through context.app, so this row asks for the app too; the other two read only
    // context.state.
    table.add(make_row("agent_start", Needs::app_and_state, start_agent));
    table.add(make_row("agent_send", Needs::state, send_to_agent, arg<std::string>("line")));
    table.add(make_row("agent_stop", Needs::state, stop_agent));
}

}  // namespace lumbra_app_lib
