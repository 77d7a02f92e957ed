#pragma once
// The application and its one window: a GtkApplication ("local.lumbra.app", not unique, so test
// instances stay apart) showing the page in a WebKit view.
//
// Quitting: closing the window, Ctrl+Q, SIGTERM or SIGINT, or the view's `close` (a driver ending
// its session) all end the event loop; the exit hook runs as it ends.
//
// Threading: main thread only, apart from the event sink.

#include <cstdint>
#include <functional>
#include <memory>

#include "lumbra_app_lib/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/page_events.hpp"
#include "shell/test_switches.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace lumbra_app_lib::shell {

struct ShellOptions {
    bool automation = false;  // --automation: a WebDriver client may drive the window
    TestSwitches switches;
    std::function<void()> exit_hook;  // runs once, on the main thread, as the loop ends
    // Runs once on the main thread when the application has started up, the display open;
    // without a display the toolkit ends the process before it, threads and all.
    std::function<void()> started_hook;
};

class Shell {
  public:
    Shell(ShellOptions options, ShellContext context, Dispatcher& dispatcher,
          std::shared_ptr<PageEvents> events);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    // Builds the application and runs its loop until the program quits. Returns the exit status;
    // when the application cannot be built, a message is on standard error and the status is 1.
    int run();

    // For the signal handlers (main thread).
    void startup();
    void activate();
    GtkWidget* ensure_window();
    void quit();
    void window_gone();
    void page_committed();
    // `how`: null when the program itself ended the page's process, else why it ended.
    void page_process_ended(const char* how);
    void automation_started(void* session);
    void shutdown();

  private:
    ShellOptions options_;
    ShellContext context_;
    std::shared_ptr<PageEvents> events_;
    std::shared_ptr<AnswerStore> answers_ = std::make_shared<AnswerStore>();
    Bridge bridge_;

    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    GtkWidget* window_ = nullptr;  // owned by GTK; null once destroyed
    GtkWidget* view_ = nullptr;    // inside window_
    bool exited_ = false;
    std::int64_t page_reloaded_at_ = 0;  // g_get_monotonic_time() of the last reload after a crash
};

}  // namespace lumbra_app_lib::shell
