#pragma once
// The program's entry: opens the catalogue, builds the state and the dispatcher, shows the window
// and runs its event loop on the calling (main) thread until the program quits.
//
// Threading: call once, from the main thread, with SIGPIPE already ignored.

namespace lumbra_app_lib {

// `argv` may hold "--automation" (the window may be driven by a WebDriver client); any other
// argument is refused. Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace lumbra_app_lib
