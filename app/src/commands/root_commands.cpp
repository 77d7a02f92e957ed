// The music folder's commands: choosing it and scanning it again.

#include <filesystem>
#include <system_error>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_app_lib/watching.hpp"

namespace lumbra_app_lib {
namespace {

// The folder as it is stored: absolute (a relative one taken against our working folder), without
// "." and ".." steps or a trailing separator, so that every track path under it begins with it.
lumbra_common::Result<std::filesystem::path> music_folder(const std::string& root) {
    const auto refused = lumbra_common::fail("not a folder: " + root);
    if (root.empty()) return refused;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(root, error);
    // The folder as the system finds it, before any step is taken away.
    if (error || !std::filesystem::is_directory(absolute, error)) return refused;
    auto folder = absolute.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    // ".." after a link leads somewhere else than the written name's parent: then the folder is
    // named by its resolved path.
    if (!std::filesystem::equivalent(folder, absolute, error) || error) {
        folder = std::filesystem::canonical(absolute, error);
        if (error) return refused;
    }
    return folder;
}

// A folder that cannot be watched is told on standard error only; the refresh works on what is
// stored.
Answer set_root(const Context& context, std::string root) {
    auto folder = music_folder(root);
    if (!folder) return std::unexpected(folder.error());
    {
        auto library = context.state->library.lock();
        if (!library) return std::unexpected(library.error());
        if (auto stored = (*library)->set_root(*folder); !stored) {
            return std::unexpected(stored.error());
        }
    }
    start_watching(*context.app, *folder);
    refresh(*context.app);
    return Json(nullptr);
}

Answer rescan(const Context& context) {
    refresh(*context.app);
    return Json(nullptr);
}

}  // namespace

void register_root_commands(CommandTable& table) {
    table.add(make_row("set_root", Needs::app_and_state, set_root, arg<std::string>("root")));
    table.add(make_row("rescan", Needs::app, rescan));
}

}  // namespace lumbra_app_lib
