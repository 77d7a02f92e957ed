/*
 * Asks logind over the system bus to block sleep and idle, and wraps the descriptor it answers
 * with in a SleepInhibitor. Each failure is printed to stderr and still yields an object, one
 * holding no descriptor, so the caller gets no null and recording can go on. The bus connection
 * lives for this one call.
 */
#include "lumbra_recorder/activity.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cstdio>
#include <string>

namespace lumbra_recorder {

namespace {

// Takes over `error`, which may be null, and frees it.
void report(const char* what, GError* error) {
    std::fprintf(stderr, "recording without a sleep inhibitor: %s%s%s\n", what, error ? ": " : "",
                 error ? error->message : "");
    if (error) g_error_free(error);
}

}  // namespace

std::unique_ptr<SleepInhibitor> begin_activity() {
    // A connection of its own each time: the shared system-bus singleton would keep the first
    // address it saw for the whole process, and takes are rare.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) {
        report("no system bus", error);
        return std::make_unique<SleepInhibitor>(std::nullopt);
    }
    // MESSAGE_BUS_CONNECTION makes GIO send the Hello that a bus expects before other calls.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        report("cannot reach the system bus", error);
        return std::make_unique<SleepInhibitor>(std::nullopt);
    }
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "sleep:idle", "tavik", "Recording a set", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(std::chrono::milliseconds(inhibit_timeout).count()), nullptr, &fds,
        nullptr, &error);
    std::optional<lumbra_common::UniqueFd> held;
    if (!reply) {
        report("logind refused", error);
    } else {
        // The "h" value is an index into the descriptor list sent beside the reply, not a
        // descriptor itself.
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        // The list's descriptors close with it; get() hands out a duplicate of our own.
        const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fd >= 0) {
            held.emplace(fd);
        } else {
            report("logind sent no descriptor", error);
        }
    }
    if (fds) g_object_unref(fds);
    // logind ties the lock to the descriptor, not to the connection, so closing the bus leaves the
    // inhibitor in force.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return std::make_unique<SleepInhibitor>(std::move(held));
}

}  // namespace lumbra_recorder
