/*
 * Shows a file in the desktop's file manager. The text is first checked to be a whole absolute
 * path, then the file manager is asked over the session bus to show the item. If that brings no
 * reply, the containing folder is opened with xdg-open, looked up in the given search path. A
 * failed bus attempt is not reported, because the second way follows it. The command row passes
 * PATH as it stands at the time of the call.
 */
#include "lumbra_app_lib/reveal.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "lumbra_common/text.hpp"

extern char** environ;

namespace lumbra_app_lib {
namespace {

using lumbra_common::fail;
using lumbra_common::Result;

// The longest wait for the file manager's answer; after it the call counts as failed and reveal
// goes on to xdg-open.
constexpr int kShowItemsTimeoutMs = 5000;

// Empty when GLib refuses the path, as it does for one that is not absolute. GLib allocates the
// text, so it is copied and then released with g_free.
std::optional<std::string> file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string out(uri);
    g_free(uri);
    return out;
}

// The folder the file is in; a trailing separator names the folder itself, not a file in it.
std::filesystem::path parent_folder(const std::filesystem::path& path) {
    // "/music/a/../b.mp3" becomes "/music/b.mp3" and gives "/music"; "/music/a/" loses its
    // separator first and gives "/music" as well.
    auto normal = path.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    return normal.parent_path();
}

// True when the file manager took the call. A private connection to the session bus, so that it
// follows the bus address in force now; never an autolaunched bus.
bool show_items(const std::string& uri) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
    const bool autolaunch = g_str_has_prefix(address, "autolaunch:");
    // The message bus flag makes GLib register with the bus on connecting, which a call to a named
    // service needs.
    GDBusConnection* bus =
        autolaunch
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus) return false;
    // The format "^as" reads a list that ends with a null pointer.
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    // The connection belongs to this call alone, so closing it disturbs no other user of the bus.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return reply != nullptr;
}

// Starts `program` with the argument vector (no shell) and waits for it; its status is ignored.
Result<void> run_and_wait(const std::filesystem::path& program, const std::string& argument) {
    // posix_spawn takes pointers to mutable characters, so the name and the argument are copied
    // into strings that can give them.
    std::string name = "xdg-open";
    std::string arg = argument;
    char* argv[] = {name.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // The error number is the return value here; errno is not what tells of the failure.
    const int started = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (started != 0) return fail(lumbra_common::os_error(started).message());
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR starts it again; the
    // wait also reaps the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
}

}  // namespace

// The first match in the order of the search path wins. Empty and relative entries are skipped, so
// the result never depends on the working folder: with ":bin:/usr/bin" only "/usr/bin" is tried.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
    for (const std::string_view entry : lumbra_common::split(search_path, ':')) {
        const std::filesystem::path folder(entry);
        if (folder.empty() || !folder.is_absolute()) continue;
        const auto candidate = folder / name;
        struct stat info {};
        // A folder can pass the X_OK test too, hence the test for a regular file; stat follows
        // links, so a link to a program counts.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

Result<void> reveal(std::string_view path_text, std::string_view search_path) {
    const std::string text(path_text);
    const std::filesystem::path path(text);
    // The text goes to another program: only a whole absolute path, with no NUL cutting it short.
    if (text.find('\0') != std::string::npos || !path.is_absolute()) {
        return fail("cannot reveal `" + text + "`: not an absolute path");
    }
    const auto uri = file_uri(path);
    if (uri && show_items(*uri)) return {};

    // The fallback opens the folder, since xdg-open given the file itself would open the file in
    // its own application.
    const auto folder_uri = file_uri(parent_folder(path));
    if (!folder_uri) return fail("cannot reveal `" + text + "`: not an absolute path");
    const auto program = find_program("xdg-open", search_path);
    if (!program) return fail(lumbra_common::os_error(ENOENT).message());
    return run_and_wait(*program, *folder_uri);
}

void register_reveal_command(CommandTable& table) {
    table.add(make_row(
        "reveal", Needs::nothing,
        [](const Context&, const std::string& path) -> Answer {
            const char* search_path = std::getenv("PATH");
            auto shown = reveal(path, search_path ? search_path : "");
            if (!shown) return std::unexpected(shown.error());
            return Json(nullptr);
        },
        arg<std::string>("path")));
}

}  // namespace lumbra_app_lib
