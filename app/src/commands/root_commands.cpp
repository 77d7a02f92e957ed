// The music folder's commands: choosing it and scanning it again.

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_app_lib/watching.hpp"

namespace lumbra_app_lib {
namespace {

// The folder is stored unchecked: one that cannot be watched is told on standard error only, and
// the refresh works on what is stored.
Answer set_root(const Context& context, std::string root) {
    {
        auto library = context.state->library.lock();
        if (!library) return std::unexpected(library.error());
        if (auto stored = (*library)->set_root(root); !stored) {
            return std::unexpected(stored.error());
        }
    }
    start_watching(*context.app, root);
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
