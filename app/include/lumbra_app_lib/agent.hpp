#pragma once
// The agent bridge: Node.js running the agent's protocol adapter as a child in the music folder.
// Every line the page sends goes to the child's standard input; every line the child writes on
// standard output reaches the page as an "agent" event (a JSON string), and "agent-exit" (null)
// follows when that output ends while the agent was not stopped. The child's standard error goes
// to ours, each line behind "[agent] ".
//
// Threading: the command bodies run on any one thread at a time; each running agent has two
// reader threads, owned by its record in AppState.agent (agent_slot.hpp). The catalogue lock and
// the agent lock are never held together. The environment is read, never written, and never
// printed: the agent gets ours with only PATH replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/guarded.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib {

// Stops any running agent, then starts a new one in the music folder and answers that folder's
// text. The catalogue lock is taken and released first; the agent lock is then held from the
// child's start until the slot holds it. Errors: the poisoned-lock text, the catalogue's, "no
// music folder set", "Node.js not found; install it or set LUMBRA_NODE", the agent PATH's
// (agent_path), "could not start Claude: {system error}".
lumbra_common::Result<std::string> agent_start(const AppHandle& app);

// Writes `line` and "\n" whole to the agent, outside the agent lock, waiting at most 5 s for the
// agent to take it. Errors: "message too long for Claude: {n} bytes, at most 1048576", "a message
// for Claude must be one line" (it holds "\n" or "\r"), "Claude isn't running", the poisoned-lock
// text, "Claude isn't reading its input: {sent} of {total} bytes sent", the system's for a failed
// write (the broken-pipe one once the agent has ended).
lumbra_common::Result<void> agent_send(AppState& state, std::string_view line);

// Takes the agent out of the slot, kills its process group, reaps it and joins its readers, all
// after the slot's lock is released. Nothing runs: nothing happens. Error: the poisoned-lock text.
lumbra_common::Result<void> agent_stop(Guarded<AgentSlot>& slot);

// What the Node.js search looks at, so that it can be given without the environment.
struct NodeSearch {
    std::optional<std::string> lumbra_node;     // LUMBRA_NODE
    std::optional<std::string> path;            // PATH
    std::optional<std::filesystem::path> home;  // HOME
    // Tried last, when `home` is set.
    std::vector<std::filesystem::path> fixed{"/opt/homebrew/bin/node", "/usr/local/bin/node"};
};

// The search as the environment gives it.
NodeSearch node_search_from_environment();

// First match: `lumbra_node` as it is (no look at the file system); "node" in each absolute
// folder of `path` when it is a regular file; with `home` set, the highest version under
// "{home}/.nvm/versions/node/*/bin/node" (none when `home` is not absolute), then each of `fixed`
// that is a regular file. Empty and relative PATH entries are passed over: they would resolve
// against whatever folder is current.
std::optional<std::filesystem::path> find_node(const NodeSearch& search);

// Sort key of a version folder's name: leading "v"s dropped, split at ".", each piece an unsigned
// 32-bit decimal (0 when it is not one). Keys compare piece by piece; a prefix sorts first.
std::vector<std::uint32_t> node_version_key(std::string_view name);

// The agent's PATH: the folder holding `node` (when it names one), "/opt/homebrew/bin",
// "/usr/local/bin", then the entries of `own_path`, joined with ":". Empty and relative entries
// are left out (the agent works in the music folder, full of downloaded files). Error: "cannot put
// `{folder}` on the agent's PATH: it contains \":\"".
lumbra_common::Result<std::string> agent_path(const std::filesystem::path& node,
                                              std::optional<std::string_view> own_path);

// The adapter script: `base` (the build's LUMBRA_AGENT_BASE when empty or unset) joined with
// "../node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js".
std::filesystem::path adapter_script(std::optional<std::string_view> base);

}  // namespace lumbra_app_lib
