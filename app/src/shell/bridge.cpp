#include "shell/bridge.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "lumbra_app_lib/json_text.hpp"
#include "shell/assets.hpp"
#include "shell/main_loop.hpp"
#include "shell/navigation.hpp"

namespace lumbra_app_lib::shell {

namespace {

constexpr const char* command_channel = "tavik";
constexpr const char* chooser_channel = "tavikChooser";
constexpr const char* window_channel = "tavikWindow";
constexpr const char* outsider_text = "message from outside the program's page";

std::string refusal(std::string message) {
    return reply_text(Answer(lumbra_common::fail(std::move(message))));
}

// The reply object and the script context its value is made in; both unreferenced on the main
// thread, where the last owner drops them.
struct ReplyHandle {
    ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<AnswerStore> a)
        : reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))),
          answers(std::move(a)) {}
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    ~ReplyHandle() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::shared_ptr<AnswerStore> answers;
};

// Answers a call once, from any thread; one dropped without an answer answers that it was.
class OneAnswer {
  public:
    explicit OneAnswer(std::shared_ptr<ReplyHandle> handle) : handle_(std::move(handle)) {}
    OneAnswer(const OneAnswer&) = delete;
    OneAnswer& operator=(const OneAnswer&) = delete;
    ~OneAnswer() { send(refusal("the call ended without an answer")); }

    void send(std::string text) {
        if (answered_.exchange(true)) return;
        post_to_main([handle = std::move(handle_), text = std::move(text)] {
            // A large answer is fetched by the page; the reply then carries only its ticket.
            std::string reply = text.size() < AnswerStore::fetch_threshold
                                    ? std::move(text)
                                    : "ticket:" + handle->answers->put(std::move(text));
            JSCValue* value = jsc_value_new_string(handle->context, reply.c_str());
            webkit_script_message_reply_return_value(handle->reply, value);
            g_object_unref(value);
        });
    }

  private:
    std::atomic<bool> answered_{false};
    std::shared_ptr<ReplyHandle> handle_;  // moved out by the one send() that answers
};

// A string property of a message object, or none.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* property = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (property && jsc_value_is_string(property)) {
        char* chars = jsc_value_to_string(property);
        text = chars;
        g_free(chars);
    }
    if (property) g_object_unref(property);
    return text;
}

}  // namespace

struct Bridge::Message {
    JSCValue* value;
    WebKitScriptMessageReply* reply;
};

Bridge::Bridge(Dispatcher& dispatcher, std::string script, std::string token, ChooseFolder choose,
               std::shared_ptr<AnswerStore> answers)
    : dispatcher_(dispatcher),
      answers_(std::move(answers)),
      script_(std::move(script)),
      token_(std::move(token)),
      choose_(std::move(choose)) {}

void Bridge::install(WebKitUserContentManager* manager, WebKitWebView* view) {
    view_ = view;
    const std::string app_documents = std::string(app_scheme) + "://*/*";
    const char* allow[] = {app_documents.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    using Handler =
        gboolean (*)(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    Handler on_command_message = [](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
        Message message{value, reply};
        static_cast<Bridge*>(self)->on_command(message);
        return TRUE;
    };
    Handler on_choose_message = [](WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
        Message message{value, reply};
        static_cast<Bridge*>(self)->on_choose(message);
        return TRUE;
    };
    g_signal_connect(
        manager, (std::string("script-message-with-reply-received::") + command_channel).c_str(),
        G_CALLBACK(on_command_message), this);
    g_signal_connect(
        manager, (std::string("script-message-with-reply-received::") + chooser_channel).c_str(),
        G_CALLBACK(on_choose_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, command_channel,
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, chooser_channel,
                                                                           nullptr);

    // The window's messages ask for no answer. The press a drag starts from is the view's own,
    // seen here before the view handles it.
    g_signal_connect(
        manager, (std::string("script-message-received::") + window_channel).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
            static_cast<Bridge*>(self)->on_window(webkit_javascript_result_get_js_value(result));
        }),
        this);
    webkit_user_content_manager_register_script_message_handler(manager, window_channel);
    // The page's tooltip is the view's answer to this query; while a menu is open nobody answers
    // it, and the toolkit hides the tooltip (the pointer often rests beside a menu it opened).
    using TooltipHandler = gboolean (*)(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer);
    TooltipHandler on_query = [](GtkWidget* widget, gint, gint, gboolean, GtkTooltip*,
                                 gpointer self) -> gboolean {
        if (static_cast<Bridge*>(self)->menus_ > 0)
            g_signal_stop_emission_by_name(widget, "query-tooltip");
        return FALSE;
    };
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query), this);
    // A new document starts with no menu open and no press held.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         auto* bridge = static_cast<Bridge*>(self);
                         bridge->menus_ = 0;
                         bridge->press_ = Press{};
                     }),
                     this);
    using ButtonHandler = gboolean (*)(GtkWidget*, GdkEventButton*, gpointer);
    ButtonHandler on_press = [](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
        static_cast<Bridge*>(self)->on_button(true, e->button, e->x_root, e->y_root, e->time);
        return FALSE;
    };
    ButtonHandler on_release = [](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
        static_cast<Bridge*>(self)->on_button(false, e->button, e->x_root, e->y_root, e->time);
        return FALSE;
    };
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);
}

namespace {

// The token check shared by both channels: the message must be an object carrying the script's
// token, sent while the view shows one of the program's own documents.
bool from_our_page(JSCValue* value, const std::string& token, WebKitWebView* view) {
    if (!view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || decide_navigation(uri, false) != Navigation::allow) return false;
    if (!jsc_value_is_object(value)) return false;
    return string_property(value, "token") == token;
}

}  // namespace

void Bridge::on_command(Message& message) {
    auto answer = std::make_shared<OneAnswer>(std::make_shared<ReplyHandle>(
        message.reply, jsc_value_get_context(message.value), answers_));
    if (!from_our_page(message.value, token_, view_)) return answer->send(refusal(outsider_text));
    const auto body = string_property(message.value, "body");
    if (!body) return answer->send(refusal("message has no body"));

    auto call = parse_call(*body);
    if (!call) return answer->send(refusal(call.error().message()));
    call->held_library = string_property(message.value, "held");
    std::string name = call->cmd;
    const bool handled = dispatcher_.invoke(
        std::move(*call), [answer](Answer result) { answer->send(page_reply(result)); });
    if (!handled) answer->send(refusal("unknown command `" + name + "`"));
}

void Bridge::on_button(bool pressed, unsigned button, double x_root, double y_root,
                       std::uint32_t time) {
    if (!pressed) {
        if (button == press_.button) press_.held = false;
        return;
    }
    press_ = Press{true, button, static_cast<int>(x_root), static_cast<int>(y_root), time};
}

void Bridge::on_window(JSCValue* value) {
    if (!from_our_page(value, token_, view_)) return;
    const auto action = string_property(value, "action");
    if (action == "menu-open" || action == "menu-closed") {
        menus_ = std::max(0, menus_ + (action == "menu-open" ? 1 : -1));
        // Asked again now: a tooltip on show is hidden, one held back may come back.
        gtk_widget_trigger_tooltip_query(GTK_WIDGET(view_));
        return;
    }
    if (action != "drag") return;
    // Only the first button, still held: a message that comes after the release starts nothing.
    if (!press_.held || press_.button != 1) return;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    if (!GTK_IS_WINDOW(top)) return;
    press_.held = false;  // the release now goes to the window manager
    gtk_window_begin_move_drag(GTK_WINDOW(top), static_cast<gint>(press_.button), press_.x_root,
                               press_.y_root, press_.time);
}

void Bridge::on_choose(Message& message) {
    auto answer = std::make_shared<OneAnswer>(std::make_shared<ReplyHandle>(
        message.reply, jsc_value_get_context(message.value), answers_));
    if (!from_our_page(message.value, token_, view_)) return answer->send(refusal(outsider_text));
    const auto title = string_property(message.value, "title");
    if (!title) return answer->send(refusal("the chooser's title is not text"));
    choose_(*title, [answer](std::optional<std::string> path) {
        answer->send(reply_text(Answer(path ? Json(*path) : Json(nullptr))));
    });
}

}  // namespace lumbra_app_lib::shell
