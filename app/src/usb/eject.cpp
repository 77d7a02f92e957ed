/*
 * Ejects a mounted USB stick through the UDisks2 service on the system D-Bus. eject_stick looks
 * the given text up among the mounted sticks; with an eject log configured it appends a record
 * there and leaves the bus alone, otherwise it passes the device number to udisks_eject. That
 * opens a connection, finds the matching block object, unmounts its file system and then powers
 * off the drive, stopping at the first step that fails. The bus calls are synchronous, so the
 * calling thread is blocked until the service answers or a timeout passes.
 */
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "lumbra_app_lib/usb_eject.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib::usb {
namespace {

using lumbra_common::fail;
using lumbra_common::Result;

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr int kListTimeoutMs = 10'000;
// Unmounting writes back what is still cached: a slow stick takes a while.
constexpr int kEjectTimeoutMs = 300'000;

// One deleter for three GLib types, picked by overload. The connection is closed before its
// reference is dropped because system_bus opens a private one for a single eject. unique_ptr skips
// the deleter for null, so an empty reply needs no check.
struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Takes ownership of the GError and copies its text out before it is freed. Null is accepted and
// gives a general message.
lumbra_common::Error dbus_error(GError* raw) {
    Owned<GError> error(raw);
    if (!error) return lumbra_common::Error("udisks2 call failed");
    g_dbus_error_strip_remote_error(error.get());
    return lumbra_common::Error(lumbra_common::trim_unicode(error->message));
}

// A private connection, so that it follows the bus address in force now.
Result<Owned<GDBusConnection>> system_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) return fail(dbus_error(error));
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Freed before the result is tested, so that success and failure both release the address.
    g_free(address);
    if (!bus) return fail(dbus_error(error));
    return Owned<GDBusConnection>(bus);
}

// The object paths of the file system on `device` and of its drive ("/" when it has none).
struct Objects {
    std::string filesystem;
    std::string drive;
};

// Walks the service's object tree for the block object whose device number equals `device`. The
// object must carry the Filesystem interface too, since Unmount is called on it.
Result<Objects> find_objects(GDBusConnection* bus, dev_t device) {
    GError* error = nullptr;
    Owned<GVariant> reply(g_dbus_connection_call_sync(
        bus, kService, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
        "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE,
        kListTimeoutMs, nullptr, &error));
    if (!reply) return fail(dbus_error(error));
    Owned<GVariant> objects(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, objects.get());
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // "&o" lends the path out of the reply, while "@a{sa{sv}}" hands over a new reference, which
    // `held` releases on `continue` and on return alike.
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        Owned<GVariant> held(interfaces);
        Owned<GVariant> block(g_variant_lookup_value(interfaces, kBlock, G_VARIANT_TYPE("a{sv}")));
        Owned<GVariant> filesystem(
            g_variant_lookup_value(interfaces, kFilesystem, G_VARIANT_TYPE("a{sv}")));
        if (!block || !filesystem) continue;
        guint64 number = 0;
        if (!g_variant_lookup(block.get(), "DeviceNumber", "t", &number) || number != device) {
            continue;
        }
        // The paths are copied into strings because the reply that owns them is freed on return.
        Objects found{path, "/"};
        const gchar* drive = nullptr;
        if (g_variant_lookup(block.get(), "Drive", "&o", &drive)) found.drive = drive;
        return found;
    }
    return fail("udisks2 knows no file system on the stick");
}

Result<void> call(GDBusConnection* bus, const std::string& object, const char* interface,
                  const char* method) {
    GError* error = nullptr;
    // The method takes a dictionary of options, sent empty. g_variant_new consumes the builder and
    // the call takes over the floating tuple, so neither is released here.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    Owned<GVariant> reply(g_dbus_connection_call_sync(
        bus, kService, object.c_str(), interface, method, g_variant_new("(a{sv})", &options),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kEjectTimeoutMs, nullptr, &error));
    if (!reply) return fail(dbus_error(error));
    return {};
}

Result<void> record_eject(const std::filesystem::path& log, const MountedStick& stick) {
    std::ofstream out(log, std::ios::app);
    out << "unmount " << stick.mount.source << "\npower-off " << stick.drive << "\n";
    // Flushing first makes a failed write show in the stream state tested next.
    out.flush();
    if (!out) return fail("cannot write " + log.string());
    return {};
}

}  // namespace

// A null or empty `test_tree` keeps the system roots and sets no log. weakly_canonical accepts a
// path whose tail does not exist yet; on an error the path is used as given.
StickConfig stick_config(const char* test_tree) {
    StickConfig config;
    config.roots = system_roots();
    if (test_tree && *test_tree) {
        std::error_code error;
        auto tree = std::filesystem::weakly_canonical(test_tree, error);
        if (error) tree = test_tree;
        config.roots.base = tree;
        config.eject_log = tree / "ejected";
    }
    return config;
}

namespace {
// Read once, during static initialization: a later change to the variable has no effect.
const StickConfig process_config = stick_config(std::getenv("LUMBRA_TEST_STICKS"));
}  // namespace

const StickConfig& process_stick_config() {
    return process_config;
}

Result<void> udisks_eject(dev_t device) {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto objects = find_objects(bus->get(), device);
    if (!objects) return std::unexpected(objects.error());
    // Unmounting comes first: if it fails, for example because a file is still open, the drive
    // keeps its power and the caller gets the error.
    if (auto unmounted = call(bus->get(), objects->filesystem, kFilesystem, "Unmount");
        !unmounted) {
        return unmounted;
    }
    // Without a drive object there is nothing to power off, and the finished unmount counts as
    // success.
    if (objects->drive == "/") return {};
    return call(bus->get(), objects->drive, kDrive, "PowerOff");
}

Result<void> eject_stick(const StickConfig& config, std::string_view text) {
    const auto stick = find_stick(config.roots, text);
    if (!stick) return fail("that stick isn't mounted");
    if (config.eject_log) return record_eject(*config.eject_log, *stick);
    return udisks_eject(stick->device);
}

}  // namespace lumbra_app_lib::usb
