#pragma once
// The event sink of the window: events from any thread reach the page's listeners through the
// main loop, in the order they were sent.
//
// Threading: emit() from any thread. attach() and detach() only on the main thread; the view is
// touched only there. Events sent while no view is attached, or while the view shows no document
// of the program's own, are dropped (sending is best-effort).

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "lumbra_app_lib/events.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace lumbra_app_lib::shell {

class PageEvents final : public EventSink, public std::enable_shared_from_this<PageEvents> {
  public:
    void emit(std::string event, Json payload) override;

    void attach(WebKitWebView* view);
    void detach();

  private:
    void deliver_queued();  // main thread

    WebKitWebView* view_ = nullptr;  // main thread only; not owned (the window owns it)

    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> queued_;  // guarded by mutex_
    bool delivery_posted_ = false;                            // guarded by mutex_
};

}  // namespace lumbra_app_lib::shell
