#include "lumbra_dbus_testing/fake_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace lumbra_dbus_testing {

PrivateBus::PrivateBus(const std::filesystem::path& folder) {
    const auto config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/"
                             "busconfig.dtd\">\n<busconfig><type>session</type>"
                             "<listen>unix:dir="
                          << folder.string()
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Its complaints about resource limits in a container are noise here.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "dbus-daemon", nofork = "--nofork",
                config_arg = "--config-file=" + config.string(), print = "--print-address=1";
    char* argv[] = {program.data(), nofork.data(), config_arg.data(), print.data(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

FakeService::FakeService(const std::string& address, std::string name, std::string xml,
                         std::vector<Object> objects, Handler handler)
    : name_(std::move(name)),
      xml_(std::move(xml)),
      objects_(std::move(objects)),
      handler_(std::move(handler)),
      thread_([this, address] { serve(address); }) {
    ready_.wait();
}

FakeService::~FakeService() {
    if (loop_) {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
    }
    thread_.join();
}

void FakeService::method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeService*>(self)->handler_(path, method, parameters, invocation);
}

void FakeService::serve(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    std::vector<guint> registered;
    if (bus && node) {
        const GDBusInterfaceVTable vtable{method_call, nullptr, nullptr, {}};
        for (const Object& object : objects_) {
            registered.push_back(g_dbus_connection_register_object(
                bus, object.path.c_str(), node->interfaces[object.interface], &vtable, this,
                nullptr, nullptr));
        }
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 code = 0;
            g_variant_get(reply, "(u)", &code);
            owns_ = code == 1;  // the primary owner
            g_variant_unref(reply);
        }
        loop_ = g_main_loop_new(context_, FALSE);
    }
    ready_.count_down();
    if (loop_) g_main_loop_run(loop_);
    for (guint object : registered) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (loop_) g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

}  // namespace lumbra_dbus_testing
