// The sleep inhibitor of a take, against a fake logind on a private bus the test starts and stops
// by its PID, and against buses where there is no logind at all.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_recorder/activity.hpp"
#include "recorder_support.hpp"
#include "support.hpp"

extern char** environ;

namespace lumbra_recorder {
namespace {

using testing::Deck;
using testing::input_device;
using testing::scratch_dir;

// dbus-daemon --session of the test's own, stopped by its PID.
class PrivateBus {
  public:
    PrivateBus() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Its complaints about resource limits in a container are noise here.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string program = "dbus-daemon", session = "--session", nofork = "--nofork",
                    print = "--print-address=1";
        char* argv[] = {program.data(), session.data(), nofork.data(), print.data(), nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(out[0]);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = 0;
    std::string address_;
};

// org.freedesktop.login1 on the bus: answers Inhibit with the write end of a pipe and keeps the
// read end, so the test sees when the last copy of the inhibitor closes.
class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address) {
        if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
        thread_ = std::jthread([this, address] { serve(address); });
        ready_.wait();
    }
    ~FakeLogind() {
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
        for (int fd : pipe_)
            if (fd >= 0) ::close(fd);
    }
    bool owns_name() const { return owns_; }
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard hold(mutex_);
        return calls_;
    }
    // True once every copy of the handed-out end is closed.
    bool released() const {
        pollfd p{pipe_[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

  private:
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' name='what' direction='in'/><arg type='s' name='who' direction='in'/>"
        "<arg type='s' name='why' direction='in'/><arg type='s' name='mode' direction='in'/>"
        "<arg type='h' name='fd' direction='out'/></method></interface></node>";

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer self) {
        auto* fake = static_cast<FakeLogind*>(self);
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        {
            std::lock_guard hold(fake->mutex_);
            fake->calls_.push_back({what, who, why, mode});
        }
        GUnixFDList* list = g_unix_fd_list_new();
        const int index = g_unix_fd_list_append(list, fake->pipe_[1], nullptr);
        // Only the copy in the reply goes on; ours closes now.
        ::close(fake->pipe_[1]);
        fake->pipe_[1] = -1;
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation,
                                                                g_variant_new("(h)", index), list);
        g_object_unref(list);
    }

    void serve(const std::string& address) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        guint object = 0;
        if (bus && node) {
            const GDBusInterfaceVTable vtable{method_call, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/login1",
                                                       node->interfaces[0], &vtable, this, nullptr,
                                                       nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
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
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (loop_) g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    int pipe_[2] = {-1, -1};
    std::latch ready_{1};
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool owns_ = false;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    std::jthread thread_;  // last: started once everything above exists
};

// Points the system bus at `address` for this test; no other thread reads it meanwhile.
class SystemBusAddress {
  public:
    explicit SystemBusAddress(const std::string& address) {
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (old) old_ = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress() {
        if (old_) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

  private:
    std::optional<std::string> old_;
};

RecorderOptions with_inhibitor() {
    RecorderOptions options;
    options.make_activity = [] { return begin_activity(); };
    return options;
}

void open_deck(Deck& d) {
    d.host->add_device(input_device("in", "Deck", 2, 8000));
    d.r().open("Deck");
    d.await_input("Deck");
}

TEST(SleepInhibitor, HeldByLogindForTheTakeAndClosedByTheStop) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.owns_name());
    SystemBusAddress system(bus.address());
    {
        Deck d(with_inhibitor());
        open_deck(d);
        EXPECT_TRUE(logind.calls().empty());
        d.r().start((scratch_dir() / "t.wav").string(), 0);
        d.await_recording(true);
        EXPECT_EQ(logind.calls(), (std::vector<std::vector<std::string>>{
                                      {"sleep:idle", "tavik", "Recording a set", "block"}}));
        EXPECT_FALSE(logind.released());
        d.r().stop();
        d.await_recording(false);
        EXPECT_TRUE(logind.released());
    }
}

TEST(SleepInhibitor, WithoutLogindTheTakeRecordsAfterOneMessage) {
    PrivateBus bus;  // a bus where nobody owns the name
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    struct Case {
        const char* name;
        std::string address;
    };
    const Case cases[] = {
        {"no bus at that address", "unix:path=" + (scratch_dir() / "no-bus").string()},
        {"a bus without logind", bus.address()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemBusAddress system(c.address);
        const auto path = scratch_dir() / "t.wav";
        ::testing::internal::CaptureStderr();
        {
            Deck d(with_inhibitor());
            open_deck(d);
            d.r().start(path.string(), 0);
            d.await_recording(true);
            d.push("in", 2, 80, [](std::size_t, std::size_t) { return 0.25f; });
            d.await_seconds(0.01);
            d.r().stop();
            EXPECT_EQ(d.await_recording(false).error, std::nullopt);
        }
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::filesystem::file_size(path), 80u + 80 * 6);
        const std::string line = "recording without a sleep inhibitor: ";
        EXPECT_EQ(printed.find(line), 0u) << printed;
        EXPECT_EQ(printed.find(line, 1), std::string::npos) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    }
}

}  // namespace
}  // namespace lumbra_recorder
