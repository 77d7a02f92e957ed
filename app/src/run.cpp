#include "lumbra_app_lib/run.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string_view>

#include "lumbra_app_lib/agent.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/player_events.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/record_events.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_app_lib/setup.hpp"
#include "lumbra_app_lib/usb_export.hpp"
#include "lumbra_library/library.hpp"
#include "shell/context.hpp"
#include "shell/page_events.hpp"
#include "shell/test_switches.hpp"
#include "shell/window.hpp"

namespace lumbra_app_lib {

namespace {

// Runs as the event loop ends, before the threads are stopped: a running export stops at its next
// check and its thread is joined; a running agent and whatever it started are killed.
void on_exit(AppState& state) {
    usb::stop_export(state);
    (void)agent_stop(state.agent);
}

}  // namespace

int run(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            automation = true;
        } else {
            std::fprintf(stderr, "tavik: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const shell::TestSwitches switches = shell::read_test_switches();

    auto db_path = lumbra_library::default_db_path();
    auto state = make_app_state(db_path);
    if (!state) {
        std::fprintf(stderr, "open library database: %s\n", state.error().full().c_str());
        return 1;
    }
    // The player connects to the sound server here; without one its status carries the error.
    auto player = lumbra_player::Player::spawn();
    if (!player) {
        std::fprintf(stderr, "%s\n", player.error().full().c_str());
        return 1;
    }
    (*state)->player = *player;
    auto recorder = lumbra_recorder::Recorder::spawn();
    if (!recorder) {
        std::fprintf(stderr, "%s\n", recorder.error().full().c_str());
        return 1;
    }
    (*state)->recorder = *recorder;

    auto events = std::make_shared<shell::PageEvents>();
    const AppHandle app(*state, events);
    Dispatcher dispatcher(app);

    auto context = shell::build_context_on_own_thread(switches);
    if (!context) return context.error();

    int status = 0;
    std::atomic<bool> ending{false};
    {
        // The page's first call reads the library. Read as the application starts up, while the
        // window and the page's processes start, the answer is made by the time the page asks;
        // nothing waits for this one. Not before: without a display the toolkit ends the process
        // at its start-up, and a read then would race the exit's teardown.
        // The launch's refresh starts once that read is made, whatever its outcome: its folder
        // sync (seconds at a large library) run beside it took the cores the read and the
        // window's start shared, and the page waited the longer for its list.
        auto read_early = [&dispatcher, &ending, app] {
            dispatcher.invoke(Call{.cmd = "library_state",
                                   .args = Json::object(),
                                   .duplicate_keys = {},
                                   .held_library = ""},
                              [&ending, app](Answer) {
                                  if (!ending) refresh(app);
                              });
        };
        shell::Shell window(
            shell::ShellOptions{automation, switches, [&app] { on_exit(app.state()); }, read_early},
            std::move(*context), dispatcher, events);
        setup(app, false);
        status = window.run();
    }
    // The exit hook has run; every thread is stopped and joined before the process ends. A read
    // answered as the dispatcher stops starts no refresh.
    ending = true;
    dispatcher.stop();
    stop_background(**state);
    stop_player_events(**state);
    record::stop_emit(**state);
    record::stop_take_jobs(**state);
    return status;
}

}  // namespace lumbra_app_lib
