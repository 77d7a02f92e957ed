#include "shell/page_events.hpp"

#include <webkit2/webkit2.h>

#include "lumbra_app_lib/json_text.hpp"
#include "shell/main_loop.hpp"
#include "shell/navigation.hpp"

namespace lumbra_app_lib::shell {

namespace {

// Runs in the page; the name and the payload arrive as arguments, never as script text.
constexpr const char* deliver_script =
    "const ipc = window.__TAVIK_IPC__;"
    "if (ipc) ipc.deliver(event, payload);";

}  // namespace

void PageEvents::emit(std::string event, Json payload) {
    // One queue for every sender: delivery in queue order keeps each sender's order.
    std::string text = json_text(payload);
    bool post = false;
    {
        std::lock_guard hold(mutex_);
        queued_.emplace_back(std::move(event), std::move(text));
        post = !std::exchange(delivery_posted_, true);
    }
    if (post) post_to_main([self = shared_from_this()] { self->deliver_queued(); });
}

void PageEvents::attach(WebKitWebView* view) {
    view_ = view;
}

void PageEvents::detach() {
    view_ = nullptr;
}

void PageEvents::deliver_queued() {
    std::deque<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard hold(mutex_);
        batch.swap(queued_);
        delivery_posted_ = false;
    }
    if (!view_) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || decide_navigation(uri, false) != Navigation::allow) return;
    for (auto& [event, payload] : batch) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "event", "s", event.c_str());
        g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
        // Calls reach the page in the order they are made.
        webkit_web_view_call_async_javascript_function(view_, deliver_script, -1,
                                                       g_variant_dict_end(&arguments), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace lumbra_app_lib::shell
