#include <csignal>

#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/run.hpp"
#include "shell/web_collector.hpp"

int main(int argc, char** argv) {
    // A write to a closed pipe must come back as an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    lumbra_app_lib::keep_large_blocks();
    lumbra_app_lib::shell::collect_web_garbage_early();
    return lumbra_app_lib::run(argc, argv);
}
