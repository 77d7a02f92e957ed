// The adapter script's place: a folder fixed by the build (LUMBRA_AGENT_BASE, compiled into this
// file alone), or the one the environment variable of that name gives.

#include "lumbra_app_lib/agent.hpp"

#ifndef LUMBRA_AGENT_BASE_DEFAULT
#error "the build gives LUMBRA_AGENT_BASE_DEFAULT"
#endif

namespace lumbra_app_lib {

std::filesystem::path adapter_script(std::optional<std::string_view> base) {
    const std::filesystem::path folder = base && !base->empty()
                                             ? std::filesystem::path(*base)
                                             : std::filesystem::path(LUMBRA_AGENT_BASE_DEFAULT);
    return folder / "../node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js";
}

}  // namespace lumbra_app_lib
