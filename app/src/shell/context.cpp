/*
 * Builds the page's bridge script, its token and the window icon from compiled-in resources.
 * build_context() first checks that the page's start document exists, then makes a token, fills
 * three markers of the script with JSON literals and loads the icon; the first failure ends it
 * with an error. build_context_on_own_thread() runs that on a thread with a fixed stack size,
 * waits for it, and turns a failure into a message and an exit status.
 */
#include "shell/context.hpp"

#include "lumbra_common/paths.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

#include "shell/assets.hpp"

namespace lumbra_app_lib::shell {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

lumbra_common::Result<std::string> resource_text(const char* path) {
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        std::string message = error->message;
        g_error_free(error);
        return lumbra_common::fail(std::string("resource ") + path + ": " + message);
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The text is copied with its explicit size, so it needs no closing zero byte and stays valid
    // after the bytes are released.
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

// Four 32-bit words, each written as eight hex digits with leading zeros, give 32 characters; a
// word of 0x2a becomes 0000002a, so the length does not vary.
std::string fresh_token() {
    std::random_device source;  // the system's entropy source
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(source()));
        token += word;
    }
    return token;
}

// Replaces the first occurrence only, and fails when there is none, so a script without the marker
// makes the build fail instead of passing unfilled.
lumbra_common::Result<void> replace_marker(std::string& text, std::string_view marker,
                                           const std::string& value) {
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return lumbra_common::fail("bridge script lacks " + std::string(marker));
    text.replace(at, marker.size(), value);
    return {};
}

}  // namespace

lumbra_common::Result<ShellContext> build_context(const TestSwitches& switches) {
    if (auto index = resource_path_for("/");
        !index || !g_resources_get_info(index->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr,
                                        nullptr, nullptr))
        return lumbra_common::fail("the page's index.html is not compiled in");

    ShellContext context;
    context.token = fresh_token();
    auto script = resource_text("/local/lumbra/app/shell/bridge.js");
    if (!script) return lumbra_common::fail(script.error());
    // Both are JSON texts made here, so they are valid script literals.
    const std::string token_literal = Json(context.token).dump();
    // The chooser's answer comes from the environment and may hold bytes that are not UTF-8. The
    // replace handler substitutes them where dump() would otherwise throw, and the true argument
    // escapes non-ASCII characters.
    const std::string test_literal =
        page_test_switches(switches).dump(-1, ' ', true, Json::error_handler_t::replace);
    if (auto r = replace_marker(*script, "/*@TOKEN@*/", token_literal); !r)
        return lumbra_common::fail(r.error());
    if (auto r = replace_marker(*script, "/*@TEST@*/", test_literal); !r)
        return lumbra_common::fail(r.error());
    // The page shows paths under it as "~"; "." (no usable HOME) shortens nothing.
    const auto home = lumbra_common::home_dir();
    const std::string home_literal = Json(home.is_absolute() ? home.string() : std::string())
                                         .dump(-1, ' ', true, Json::error_handler_t::replace);
    if (auto r = replace_marker(*script, "/*@HOME@*/", home_literal); !r)
        return lumbra_common::fail(r.error());
    context.bridge_script = std::move(*script);

    auto icon = resource_text("/local/lumbra/app/shell/icon-32.png");
    if (!icon) return lumbra_common::fail(icon.error());
    context.icon_png.assign(icon->begin(), icon->end());
    return context;
}

std::expected<ShellContext, int> build_context_on_own_thread(const TestSwitches& switches) {
    // Lives on this function's stack; the thread may use it because pthread_join() below waits
    // before it goes out of scope.
    struct Work {
        const TestSwitches* switches;
        std::optional<lumbra_common::Result<ShellContext>> result;
        bool abnormal = false;
    } work{&switches, std::nullopt};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* w = static_cast<Work*>(data);
            pthread_setname_np(pthread_self(), "window-context");
            // An exception leaving the thread's start function would terminate the process, so it
            // is caught here and passed on as a flag.
            try {
                w->result = build_context(*w->switches);
            } catch (...) {
                w->abnormal = true;
            }
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attributes);
    if (made != 0) {
        std::fprintf(stderr, "tavik: could not start the window context thread: %s\n",
                     std::strerror(made));
        return std::unexpected(1);
    }
    pthread_join(thread, nullptr);
    // Tested before the result, which is still empty when build_context() threw.
    if (work.abnormal) {
        std::fputs("tavik: the window context failed during creation\n", stderr);
        return std::unexpected(101);
    }
    if (!*work.result) {
        std::fprintf(stderr, "tavik: build the window context: %s\n",
                     work.result->error().full().c_str());
        return std::unexpected(1);
    }
    return std::move(**work.result);
}

}  // namespace lumbra_app_lib::shell
