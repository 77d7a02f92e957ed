/*
 * Takes search paths apart and builds the agent's own. absolute_entries also serves the search for
 * Node.js, so both pass over the same entries.
 */
#include "agent/search_path.hpp"

#include "lumbra_app_lib/agent.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib {

namespace agent {

// Empty and relative entries go, as they would depend on the working folder: "/usr/bin::bin:/opt"
// gives "/usr/bin" and "/opt".
std::vector<std::string> absolute_entries(std::string_view search_path) {
    std::vector<std::string> out;
    for (const std::string_view entry : lumbra_common::split(search_path, ':')) {
        if (entry.starts_with('/')) out.emplace_back(entry);
    }
    return out;
}

}  // namespace agent

// The folder of `node` comes first, so a lookup of its name finds that same file. Duplicates stay,
// since the first match decides.
lumbra_common::Result<std::string> agent_path(const std::filesystem::path& node,
                                              std::optional<std::string_view> own_path) {
    std::vector<std::string> entries;
    if (const auto folder = node.parent_path(); folder.is_absolute()) {
        entries.push_back(folder.string());
    }
    entries.emplace_back("/opt/homebrew/bin");
    entries.emplace_back("/usr/local/bin");
    if (own_path) {
        for (auto& entry : agent::absolute_entries(*own_path)) entries.push_back(std::move(entry));
    }
    std::string joined;
    for (const auto& entry : entries) {
        // Only the Node.js folder can hold one: the others were split at ":" or are fixed.
        if (entry.find(':') != std::string::npos) {
            return lumbra_common::fail("cannot put `" + entry +
                                       "` on the agent's PATH: it contains \":\"");
        }
        if (!joined.empty()) joined += ':';
        joined += entry;
    }
    return joined;
}

}  // namespace lumbra_app_lib
