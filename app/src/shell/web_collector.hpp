#pragma once

namespace lumbra_app_lib::shell {

// Makes the web process's JavaScript collector run before its heap doubles. WebKitGTK has no
// setting for it, but JavaScriptCore reads its options from the environment, which the web
// process inherits. Sets the environment, so it is called in main before any thread starts; a
// value the user set is kept.
void collect_web_garbage_early();

}  // namespace lumbra_app_lib::shell
