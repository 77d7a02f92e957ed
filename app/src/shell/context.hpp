#pragma once
// What the window needs before the application is built: the bridge script with a fresh token and
// the page's test switches filled in, the default icon, and the check that the page is compiled in.

#include <expected>
#include <string>
#include <vector>

#include "lumbra_common/error.hpp"
#include "shell/test_switches.hpp"

namespace lumbra_app_lib::shell {

struct ShellContext {
    std::string token;                    // known only to the bridge script
    std::string bridge_script;            // the script with its markers replaced
    std::vector<unsigned char> icon_png;  // the 32 x 32 default window icon
};

lumbra_common::Result<ShellContext> build_context(const TestSwitches& switches);

// Runs build_context on its own thread with an 8 MiB stack and waits for it. Returns the exit
// status to end with when it could not: 101 when that thread ended abnormally (an exception
// left it), 1 when the thread could not be made or the context could not be built; the message
// is already on standard error.
std::expected<ShellContext, int> build_context_on_own_thread(const TestSwitches& switches);

}  // namespace lumbra_app_lib::shell
