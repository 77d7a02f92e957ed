#pragma once
// D-Bus for tests: a bus daemon of the test's own and services faked on it through GDBus; point
// DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS at it with a ScopedEnv. No service files are
// installed, so no name is ever activated.

#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace lumbra_dbus_testing {

// dbus-daemon on a socket in `folder`, stopped by its PID when this goes. `address()` is empty
// when it did not start.
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = 0;
    std::string address_;
};

// A service of the test's own on the bus at `address`: registers each object (a path and the
// index of its interface in `xml`), asks for `name` and answers method calls on a thread of its
// own with `handler`, which must answer the invocation. The constructor returns once the name
// is asked for; destruction stops the thread and leaves the bus.
class FakeService {
  public:
    struct Object {
        std::string path;
        int interface = 0;
    };
    using Handler = std::function<void(const std::string& path, const std::string& method,
                                       GVariant* parameters, GDBusMethodInvocation* invocation)>;

    FakeService(const std::string& address, std::string name, std::string xml,
                std::vector<Object> objects, Handler handler);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Whether the service became the name's primary owner.
    bool owns_name() const { return owns_; }

  private:
    void serve(const std::string& address);
    static void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self);

    std::string name_;
    std::string xml_;
    std::vector<Object> objects_;
    Handler handler_;
    std::latch ready_{1};
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool owns_ = false;
    std::jthread thread_;  // last: started once everything above exists
};

}  // namespace lumbra_dbus_testing
