/*
 * Runs the GTK application with its one window and the web view that fills it. run() connects the
 * application's signals and blocks in the main loop; activation reaches ensure_window(), which
 * builds the web context once, then the view and window, and loads the start page. Navigation
 * decisions, page commits, the end of the page's process and closing come back as signals. window_
 * and view_ are set together and cleared together by window_gone(), and exited_ marks the end,
 * after which no window is built.
 */
#include "shell/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>

#include "lumbra_common/paths.hpp"
#include "shell/assets.hpp"
#include "shell/chooser.hpp"
#include "shell/navigation.hpp"
#include "shell/scheme.hpp"

namespace lumbra_app_lib::shell {

namespace {

constexpr const char* application_id = "local.lumbra.app";
constexpr const char* product_name = "tavik";
constexpr int default_width = 1440;
constexpr int default_height = 900;
constexpr int minimum_width = 1100;
constexpr int minimum_height = 680;
// The window's and the view's background: red 0x26, green 0x28, blue 0x2A, opaque.
constexpr GdkRGBA background{0x26 / 255.0, 0x28 / 255.0, 0x2A / 255.0, 1.0};
// Same colour as above, 0x26 being 38 of 255; the selector matches the name "main" that
// ensure_window() gives the window.
constexpr const char* background_css = "#main { background-color: #26282a; }";

Shell* shell_of(gpointer data) {
    return static_cast<Shell*>(data);
}

// Decodes the PNG from memory. The loader has to be closed before its pixbuf is complete, and it
// owns that pixbuf, so the icon is handed to GTK before the loader is released. Data that cannot
// be decoded leaves the default icon as it was.
void set_default_icon(const std::vector<unsigned char>& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_default_icon(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are left to WebKit's default handling. The other two kinds carry a
    // navigation action, which makes the cast below valid.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Both must hold, so a link navigation without a user gesture behind it does not count as a
    // click and is not handed off.
    const bool link_click = webkit_navigation_action_get_navigation_type(action) ==
                                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                            webkit_navigation_action_is_user_gesture(action);
    switch (decide_navigation(uri ? uri : "", link_click)) {
        case Navigation::allow:
            // A new window is never opened; the page stays in the one window.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            break;
        case Navigation::hand_off: {
            webkit_policy_decision_ignore(decision);
            GError* error = nullptr;
            // The system's handler for the address; no shell is involved.
            if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
                std::fprintf(stderr, "tavik: open %s: %s\n", uri, error->message);
                g_error_free(error);
            }
            break;
        }
        case Navigation::refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

// Runs from the main loop, not inside the signal handler itself, so it may call quit(). The source
// stays installed because run() removes it by its id afterwards.
gboolean on_unix_signal(gpointer data) {
    shell_of(data)->quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

// bridge_ is built from context_ and answers_, so both must be declared before it in the class:
// members are initialised in declaration order, not in the order of this list. The lambda reads
// window_ when it is called, so the chooser gets the window of that moment, or no parent.
Shell::Shell(ShellOptions options, ShellContext context, Dispatcher& dispatcher,
             std::shared_ptr<PageEvents> events)
    : options_(std::move(options)),
      context_(std::move(context)),
      events_(std::move(events)),
      bridge_(
          dispatcher, context_.bridge_script, context_.token,
          [this](std::string title, std::function<void(std::optional<std::string>)> done) {
              choose_folder(window_ ? GTK_WINDOW(window_) : nullptr, title,
                            options_.switches.chooser, std::move(done));
          },
          answers_) {}

// Destroying the window emits "destroy", so window_gone() runs here and uses events_ and bridge_;
// both are still alive because members are destroyed after this body. The window goes first, while
// this object still holds the web context and the application it was built from.
Shell::~Shell() {
    if (window_) gtk_widget_destroy(window_);
    if (web_context_) g_object_unref(web_context_);
    if (app_) g_object_unref(app_);
}

int Shell::run() {
    // Non-unique, so a second start of the program runs as its own instance instead of activating
    // the first.
    app_ = gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE);
    if (!app_) {
        std::fputs("tavik: building the application failed\n", stderr);
        return 1;
    }
    g_set_prgname(product_name);
    g_set_application_name(product_name);

    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { shell_of(self)->activate(); }),
                     this);
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { shell_of(self)->startup(); }),
                     this);
    g_signal_connect(app_, "shutdown",
                     G_CALLBACK(+[](GApplication*, gpointer self) { shell_of(self)->shutdown(); }),
                     this);

    const guint term = g_unix_signal_add(SIGTERM, on_unix_signal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, on_unix_signal, this);

    // The arguments were read by run(); GApplication gets only the program's name.
    char* arguments[] = {const_cast<char*>(product_name), nullptr};
    const int status = g_application_run(G_APPLICATION(app_), 1, arguments);

    g_source_remove(term);
    g_source_remove(interrupt);
    shutdown();  // in case the loop ended before the application started up
    return status;
}

void Shell::startup() {
    if (options_.started_hook) options_.started_hook();
    // Ctrl+Q quits; copy and paste are the view's own.
    GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
    g_signal_connect(
        quit_action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { shell_of(self)->quit(); }),
        this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit_action));
    g_object_unref(quit_action);
    const char* quit_keys[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app_, "app.quit", quit_keys);
}

void Shell::activate() {
    if (GtkWidget* window = ensure_window()) gtk_window_present(GTK_WINDOW(window));
}

// Returns the existing window or builds one. Both activate() and a driver's request for a view
// come here, in either order, and get the same window. If the window is gone but the program has
// not shut down, a new one is built on the kept web context; with no window after shutdown() the
// answer is null.
GtkWidget* Shell::ensure_window() {
    if (window_) return window_;
    if (exited_) return nullptr;

    if (!web_context_) {
        // Kept under the application-support folder, so the page's local storage outlives a run.
        const std::filesystem::path base = lumbra_common::app_support_dir() / "webkit";
        const std::string data = (base / "data").string();
        const std::string cache = (base / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        register_app_scheme(web_context_, answers_);
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(
                web_context_, "automation-started",
                G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                    shell_of(self)->automation_started(session);
                }),
                this);
        }
        set_default_icon(context_.icon_png);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // These three properties can be set only at construction, hence g_object_new().
    auto* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    // The bridge is installed before the load below, so its script is in place for the first
    // document.
    bridge_.install(content, WEBKIT_WEB_VIEW(view));
    g_object_unref(content);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) shell_of(self)->page_committed();
                     }),
                     this);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
            // A null text means the process was ended through the API, and page_process_ended()
            // then does nothing.
            shell_of(self)->page_process_ended(
                reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API       ? nullptr
                : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                                     : "crashed");
        }),
        this);
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer self) { shell_of(self)->quit(); }),
                     this);

    GtkWidget* window = gtk_application_window_new(app_);
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), product_name);
    gtk_window_set_default_size(GTK_WINDOW(window), default_width, default_height);
    GdkGeometry limits{};
    limits.min_width = minimum_width;
    limits.min_height = minimum_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, background_css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { shell_of(self)->window_gone(); }),
                     this);
    gtk_container_add(GTK_CONTAINER(window), view);
    window_ = window;
    view_ = view;
    events_->attach(WEBKIT_WEB_VIEW(view));

    const std::string start(start_uri);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    gtk_widget_show_all(window);
    return window_;
}

void Shell::quit() {
    if (app_) g_application_quit(G_APPLICATION(app_));
}

// Cuts the paths to the dead view: events are dropped and bridge messages refused. The null
// pointers keep the destructor from destroying the window again and let ensure_window() build a
// new one.
void Shell::window_gone() {
    events_->detach();
    bridge_.detach();
    window_ = nullptr;
    view_ = nullptr;
}

void Shell::page_process_ended(const char* how) {
    if (how == nullptr || !view_) return;
    // The back end plays, records and writes on without the page; the page only draws it, so a
    // fresh one carries on. Once within a few seconds, so that a page failing as it loads is not
    // loaded over and over.
    constexpr std::int64_t reload_spacing_us = 10'000'000;
    const std::int64_t now = g_get_monotonic_time();
    // After a reload at 100 s, a crash at 104 s is 4 s later, under the 10 s spacing, and is only
    // reported; one at 112 s would load the page again. Zero stands for no reload yet.
    if (page_reloaded_at_ != 0 && now - page_reloaded_at_ < reload_spacing_us) {
        std::fprintf(stderr,
                     "tavik: the page's process ended again (%s); not loading it once more\n", how);
        return;
    }
    page_reloaded_at_ = now;
    std::fprintf(
        stderr, "tavik: the page's process ended unexpectedly (%s); loading the page again\n", how);
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view_));
}

// Called at the commit rather than at the start of a load, because until then the old document is
// still in place and may still fetch its answers.
void Shell::page_committed() {
    // A new document: answers the old one never fetched are of no use to it.
    answers_->clear();
}

void Shell::automation_started(void* session_pointer) {
    auto* session = static_cast<WebKitAutomationSession*>(session_pointer);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product_name);
    webkit_application_info_set_version(info, LUMBRA_VERSION_MAJOR, LUMBRA_VERSION_MINOR,
                                        LUMBRA_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver's new browsing context is the one window the program has.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         // The view may already exist from activate() or is built here; either way
                         // it was created as controlled by automation, which WebKit requires of a
                         // view given to a session.
                         Shell* shell = shell_of(self);
                         shell->ensure_window();
                         return shell->view_ ? WEBKIT_WEB_VIEW(shell->view_) : nullptr;
                     }),
                     this);
}

// Called from the "shutdown" signal and again at the end of run(). The flag is set before the
// hook, so the hook runs once even if it leads back here.
void Shell::shutdown() {
    if (exited_) return;
    exited_ = true;
    if (options_.exit_hook) options_.exit_hook();
}

}  // namespace lumbra_app_lib::shell
