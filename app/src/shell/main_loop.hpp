#pragma once
// Hands work to the GTK main thread from any thread.

#include <functional>

namespace lumbra_app_lib::shell {

// Runs `work` on the default main context: at once when called on the thread that owns it,
// otherwise from the loop, in the order of the calls. Work posted after the loop has ended is
// dropped without running.
void post_to_main(std::function<void()> work);

}  // namespace lumbra_app_lib::shell
