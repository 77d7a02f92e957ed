#pragma once
// The page's calls: the two script message channels with reply ("tavik" for commands,
// "tavikChooser" for the folder chooser), the one without ("tavikWindow": the strip pressed, so
// the window follows the pointer; a menu open, so no tooltip covers it) and the script that
// defines `window.__TAVIK_IPC__`.
//
// Every call is answered exactly once with the JSON text {"ok": true, "value": ...} or
// {"ok": false, "error": "..."}: in the reply itself, or for a large answer as the body the page
// fetches with the ticket the reply gives ("ticket:" and its text). A message without the script's
// token (another frame, another document) is refused before anything runs.
//
// Threading: built, installed and called on the main thread; answers from other threads come
// back through the main loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lumbra_app_lib/dispatcher.hpp"
#include "shell/answer_store.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;

namespace lumbra_app_lib::shell {

// Opens the folder chooser and calls back on the main thread with the chosen path, or none.
using ChooseFolder =
    std::function<void(std::string title, std::function<void(std::optional<std::string>)>)>;

class Bridge {
  public:
    // `script` is the bridge script with its token and test switches filled in; `token` the same
    // token; `answers` keeps the large answers the page fetches. The dispatcher and the view must
    // outlive the bridge's use.
    Bridge(Dispatcher& dispatcher, std::string script, std::string token, ChooseFolder choose,
           std::shared_ptr<AnswerStore> answers);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds the script (top frame, document start, app-scheme documents only) and registers both
    // channels. `view` is the only view whose messages are answered.
    void install(WebKitUserContentManager* manager, WebKitWebView* view);
    // The view is gone: every later message is refused.
    void detach() { view_ = nullptr; }

    // For the message handlers (main thread).
    struct Message;
    void on_command(Message& message);
    void on_choose(Message& message);
    void on_window(JSCValue* value);
    void on_button(bool pressed, unsigned button, double x_root, double y_root, std::uint32_t time);

  private:
    Dispatcher& dispatcher_;
    std::shared_ptr<AnswerStore> answers_;
    std::string script_;
    std::string token_;
    ChooseFolder choose_;
    WebKitWebView* view_ = nullptr;
    // The view's last press of a button, while it is held: where a drag of the window starts.
    struct Press {
        bool held = false;
        unsigned button = 0;
        int x_root = 0;
        int y_root = 0;
        std::uint32_t time = 0;
    } press_;
    // Menus open in the page: while any is, the view shows no tooltip.
    int menus_ = 0;
};

}  // namespace lumbra_app_lib::shell
