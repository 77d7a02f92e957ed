// The sleep inhibitor of a take, against a fake logind on a private bus the test starts and stops
// by its PID, and against buses where there is no logind at all.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "lumbra_common_testing/scoped_env.hpp"
#include "lumbra_common_testing/temp_dir.hpp"
#include "lumbra_dbus_testing/fake_service.hpp"
#include "lumbra_recorder/activity.hpp"
#include "recorder_support.hpp"
#include "support.hpp"

namespace lumbra_recorder {
namespace {

using lumbra_common::testing::ScopedEnv;
using lumbra_common::testing::TempDir;
using lumbra_dbus_testing::FakeService;
using lumbra_dbus_testing::PrivateBus;
using testing::Deck;
using testing::input_device;
using testing::scratch_dir;

// org.freedesktop.login1 on the bus: answers Inhibit with the write end of a pipe and keeps the
// read end, so the test sees when the last copy of the inhibitor closes.
class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address) {
        if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
        service_.emplace(
            address, "org.freedesktop.login1", kXml,
            std::vector<FakeService::Object>{{"/org/freedesktop/login1"}},
            [this](const std::string&, const std::string&, GVariant* parameters,
                   GDBusMethodInvocation* invocation) { inhibit(parameters, invocation); });
    }
    ~FakeLogind() {
        service_.reset();
        for (int fd : pipe_)
            if (fd >= 0) ::close(fd);
    }
    bool owns_name() const { return service_->owns_name(); }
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

    void inhibit(GVariant* parameters, GDBusMethodInvocation* invocation) {
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        {
            std::lock_guard hold(mutex_);
            calls_.push_back({what, who, why, mode});
        }
        GUnixFDList* list = g_unix_fd_list_new();
        const int index = g_unix_fd_list_append(list, pipe_[1], nullptr);
        // Only the copy in the reply goes on; ours closes now.
        ::close(pipe_[1]);
        pipe_[1] = -1;
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation,
                                                                g_variant_new("(h)", index), list);
        g_object_unref(list);
    }

    int pipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    std::optional<FakeService> service_;  // made once the pipe exists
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
    const auto dir = scratch_dir();
    const TempDir bus_dir;  // a short path: a socket's path is bounded
    PrivateBus bus(bus_dir.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.owns_name());
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    {
        Deck d(with_inhibitor());
        open_deck(d);
        EXPECT_TRUE(logind.calls().empty());
        d.r().start((dir / "t.wav").string(), 0);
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
    const auto dir = scratch_dir();
    const TempDir bus_dir;           // a short path: a socket's path is bounded
    PrivateBus bus(bus_dir.path());  // a bus where nobody owns the name
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    struct Case {
        const char* name;
        std::string address;
    };
    const Case cases[] = {
        {"no bus at that address", "unix:path=" + (dir / "no-bus").string()},
        {"a bus without logind", bus.address()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", c.address);
        const auto path = dir / "t.wav";
        std::filesystem::remove(path);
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
