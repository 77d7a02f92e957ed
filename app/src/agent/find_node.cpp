// Where Node.js is: the user's setting, PATH, the version manager's installs, the usual folders.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "agent/search_path.hpp"
#include "lumbra_app_lib/agent.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib {

namespace {

// Links are followed, so a link to a regular file counts. A missing or unreadable path gives false
// instead of throwing.
bool names_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A variable set to nothing gives an empty string, not nullopt. The text is copied because a later
// change to the environment may invalidate getenv's pointer.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The highest version's executable under the version manager's folder; an unreadable folder or
// entry is passed over.
std::optional<std::filesystem::path> newest_managed_node(const std::filesystem::path& home) {
    struct Candidate {
        std::vector<std::uint32_t> key;
        std::filesystem::path node;
    };
    std::vector<Candidate> candidates;
    std::error_code error;
    std::filesystem::directory_iterator entries(home / ".nvm/versions/node", error);
    if (error) return std::nullopt;
    const std::filesystem::directory_iterator end;
    for (; entries != end; entries.increment(error)) {
        if (error) break;
        const auto node = entries->path() / "bin/node";
        if (!names_regular_file(node)) continue;
        // Keys compare as numbers: v9.11.2 gives {9, 11, 2}, below {20, 1, 0} for v20.1.0, where
        // plain text order would put v9 last.
        candidates.push_back({node_version_key(entries->path().filename().string()), node});
    }
    if (candidates.empty()) return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    // Among equal keys the stable sort leaves the one listed last by the directory at the back.
    return candidates.back().node;
}

}  // namespace

std::vector<std::uint32_t> node_version_key(std::string_view name) {
    while (name.starts_with('v')) name.remove_prefix(1);
    std::vector<std::uint32_t> key;
    for (const std::string_view piece : lumbra_common::split(name, '.')) {
        std::uint32_t number = 0;
        const auto [rest, status] =
            std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // A piece counts only if it is a number to its last character and fits 32 bits, otherwise
        // it is 0: "v18.2.0-rc1" gives {18, 2, 0}.
        key.push_back(status == std::errc() && rest == piece.data() + piece.size() ? number : 0);
    }
    return key;
}

NodeSearch node_search_from_environment() {
    NodeSearch search;
    search.lumbra_node = environment_text("LUMBRA_NODE");
    search.path = environment_text("PATH");
    // Not lumbra_common::home_dir(): its stand-in for a missing HOME must end the search here.
    if (auto home = environment_text("HOME")) search.home = std::filesystem::path(*home);
    return search;
}

// The first hit wins. LUMBRA_NODE is returned without a look at the disk, so a wrong setting shows
// as a failed start and not as a different Node.js quietly taken.
std::optional<std::filesystem::path> find_node(const NodeSearch& search) {
    if (search.lumbra_node) return std::filesystem::path(*search.lumbra_node);
    if (search.path) {
        for (const auto& folder : agent::absolute_entries(*search.path)) {
            auto node = std::filesystem::path(folder) / "node";
            if (names_regular_file(node)) return node;
        }
    }
    // Without HOME the fixed places are not tried either, while a relative HOME skips only the
    // version manager's folder.
    if (!search.home) return std::nullopt;
    if (search.home->is_absolute()) {
        if (auto node = newest_managed_node(*search.home)) return node;
    }
    for (const auto& node : search.fixed) {
        if (names_regular_file(node)) return node;
    }
    return std::nullopt;
}

}  // namespace lumbra_app_lib
