// Eject through udisks2, against a fake udisks2 on a private bus that the test starts and stops,
// and the recorded eject of the test switch.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lumbra_app_lib/usb_eject.hpp"
#include "lumbra_common_testing/scoped_env.hpp"
#include "lumbra_dbus_testing/fake_service.hpp"
#include "stick_fixture.hpp"

namespace lumbra_app_lib {
namespace {

namespace fs = std::filesystem;
using lumbra_common::testing::ScopedEnv;
using lumbra_dbus_testing::FakeService;
using lumbra_dbus_testing::PrivateBus;
using testing::StickTree;
using testing::TempDir;

// Whole paths, not a prefix joined at run time: g++ 12 at -O2 sees a false bounds fault in
// `std::string(prefix) + "leaf"` here.
constexpr const char* kSda1 = "/org/freedesktop/UDisks2/block_devices/sda1";
// The test stick is 8:17, which the fake reports for this object; the sda1 object is the decoy
// that must never be unmounted.
constexpr const char* kSdb1 = "/org/freedesktop/UDisks2/block_devices/sdb1";
constexpr const char* kDisk = "/org/freedesktop/UDisks2/drives/Disk";
constexpr const char* kStick = "/org/freedesktop/UDisks2/drives/Stick";

// org.freedesktop.UDisks2 with two block devices holding file systems (8:17 on the drive
// "Stick", 8:1 on "Disk"), recording the calls it gets; Unmount fails with `unmount_error` when
// set.
class FakeUdisks {
  public:
    // The number beside each path is the position of its interface in kXml: 0 the object manager,
    // 1 the file system, 2 the drive. The callback captures `this`, so the object has to stay
    // where it was built.
    FakeUdisks(const std::string& address, std::string unmount_error)
        : unmount_error_(std::move(unmount_error)),
          service_(
              address, "org.freedesktop.UDisks2", kXml,
              {{"/org/freedesktop/UDisks2", 0}, {kSda1, 1}, {kSdb1, 1}, {kDisk, 2}, {kStick, 2}},
              [this](const std::string& path, const std::string& method, GVariant*,
                     GDBusMethodInvocation* invocation) { answer(path, method, invocation); }) {}
    bool owns_name() const { return service_.owns_name(); }
    // Returns a copy made under the lock, so a test can compare it while answer() is still able to
    // add to the original.
    std::vector<std::string> calls() {
        std::lock_guard hold(mutex_);
        return calls_;
    }

  private:
    // The order of the interfaces matters, because the constructor refers to them by position. The
    // Block interface isn't declared: it only appears as data inside the GetManagedObjects reply.
    static constexpr const char* kXml =
        "<node>"
        "<interface name='org.freedesktop.DBus.ObjectManager'><method name='GetManagedObjects'>"
        "<arg type='a{oa{sa{sv}}}' name='objects' direction='out'/></method></interface>"
        "<interface name='org.freedesktop.UDisks2.Filesystem'><method name='Unmount'>"
        "<arg type='a{sv}' name='options' direction='in'/></method></interface>"
        "<interface name='org.freedesktop.UDisks2.Drive'><method name='PowerOff'>"
        "<arg type='a{sv}' name='options' direction='in'/></method></interface>"
        "</node>";

    // Builds the a{sa{sv}} value of one managed object: Block with its device number and drive,
    // and a Filesystem interface without properties. The result is a floating reference, which the
    // "@" format of the caller's builder takes over.
    static GVariant* block_object(dev_t number, const std::string& drive) {
        GVariantBuilder block;
        g_variant_builder_init(&block, G_VARIANT_TYPE("a{sv}"));
        // The number travels as one 64-bit value with major and minor packed together: makedev(8,
        // 17) is 8 * 256 + 17 = 2065.
        g_variant_builder_add(&block, "{sv}", "DeviceNumber", g_variant_new_uint64(number));
        g_variant_builder_add(&block, "{sv}", "Drive", g_variant_new_object_path(drive.c_str()));
        GVariantBuilder interfaces;
        g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Block",
                              g_variant_builder_end(&block));
        // An array without children needs its element type spelled out, as there is no child to
        // infer it from.
        g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Filesystem",
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        return g_variant_builder_end(&interfaces);
    }

    void answer(const std::string& path, const std::string& method,
                GDBusMethodInvocation* invocation) {
        {
            // The call is noted before its reply goes out, so a client that has its reply also
            // finds the call in calls(). The inner block releases the lock before anything is
            // sent.
            std::lock_guard hold(mutex_);
            calls_.push_back(method + " " + path);
        }
        if (method == "GetManagedObjects") {
            GVariantBuilder objects;
            g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
            // The disk comes first, so an eject that simply took the first object would show up as
            // a wrong path in the recorded calls.
            g_variant_builder_add(&objects, "{o@a{sa{sv}}}", kSda1,
                                  block_object(makedev(8, 1), kDisk));
            g_variant_builder_add(&objects, "{o@a{sa{sv}}}", kSdb1,
                                  block_object(makedev(8, 17), kStick));
            // A D-Bus reply is a tuple, hence the parentheses around the single array.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&objects)));
        } else if (method == "Unmount" && !unmount_error_.empty()) {
            // Replies with a named D-Bus error; the text reaches the caller exactly as the test
            // gave it, outer blanks included.
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.UDisks2.Error.DeviceBusy", unmount_error_.c_str());
        } else {
            // Null stands for an empty reply, which fits Unmount and PowerOff as neither declares
            // an output argument.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Empty means that Unmount succeeds. Set once in the constructor and only read afterwards, so
    // it needs no lock.
    std::string unmount_error_;
    // Guards calls_.
    std::mutex mutex_;
    std::vector<std::string> calls_;
    // Being last, it is also destroyed first, before the mutex and the list its callback uses.
    FakeService service_;  // last: answers calls once everything above exists
};

// One private bus serves the whole suite, while each test gets a fresh stick tree and, if it needs
// one, its own FakeUdisks.
class UsbEject : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Each step needs the one before: the bus lives in the folder, and the variable holds the
        // address of the bus. GIO looks at this variable to find the system bus, so it must be set
        // before the first eject.
        bus_folder = new TempDir();
        bus = new PrivateBus(bus_folder->path());
        system = new ScopedEnv("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
    }
    static void TearDownTestSuite() {
        // Torn down in the reverse order, so the variable never outlives the bus it points to.
        delete system;
        delete bus;
        delete bus_folder;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a bus.
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
        // Minor 17 gives the stick the device number 8:17, the one FakeUdisks reports for kSdb1 on
        // kStick.
        stick = tree.add({.folder = "STICK", .minor = 17});
        config.roots = tree.roots();
    }

    static inline TempDir* bus_folder = nullptr;
    static inline PrivateBus* bus = nullptr;
    static inline ScopedEnv* system = nullptr;
    StickTree tree;
    fs::path stick;
    usb::StickConfig config;
};

TEST_F(UsbEject, UnmountThenPowerOffReachTheListedSticksObjects) {
    FakeUdisks udisks(bus->address(), "");
    ASSERT_TRUE(udisks.owns_name());
    // The trailing slash is deliberate: the text differs from the listed mount point but names the
    // same folder.
    auto ejected = usb::eject_stick(config, stick.string() + "/");
    ASSERT_TRUE(ejected) << ejected.error().message();
    // The order is part of the check: look up the objects, unmount the file system, then power off
    // the drive named by that block object's Drive property.
    EXPECT_EQ(udisks.calls(), (std::vector<std::string>{
                                  "GetManagedObjects /org/freedesktop/UDisks2",
                                  "Unmount /org/freedesktop/UDisks2/block_devices/sdb1",
                                  "PowerOff /org/freedesktop/UDisks2/drives/Stick",
                              }));
}

TEST_F(UsbEject, UnlistedPathsAreRefusedBeforeAnyCall) {
    FakeUdisks udisks(bus->address(), "");
    // The folder really exists, so its refusal comes from not being a mount point rather than from
    // being absent.
    fs::create_directories(stick / "inside");
    for (const std::string& text :
         {(stick / "inside").string(), stick.string() + "/../../..", std::string("/"),
          std::string("/dev/sdb1"), std::string("--help")}) {
        const auto ejected = usb::eject_stick(config, text);
        ASSERT_FALSE(ejected) << text;
        EXPECT_EQ(ejected.error().message(), "that stick isn't mounted");
    }
    // Not even the object lookup was sent.
    EXPECT_EQ(udisks.calls(), std::vector<std::string>{});
}

TEST_F(UsbEject, TheServicesErrorMessageIsTheRejection) {
    // Padded with blanks and a newline to show that the rejection carries the trimmed text, also
    // without the prefix GDBus puts before remote errors.
    FakeUdisks udisks(bus->address(), "  Error unmounting /dev/sdb1: target is busy\n");
    const auto ejected = usb::eject_stick(config, stick.string());
    ASSERT_FALSE(ejected);
    EXPECT_EQ(ejected.error().message(), "Error unmounting /dev/sdb1: target is busy");
    // Unmount is the last call: after its failure no PowerOff follows.
    EXPECT_EQ(udisks.calls().back(), "Unmount /org/freedesktop/UDisks2/block_devices/sdb1");
}

TEST_F(UsbEject, WithoutUdisksTheBussErrorIsTheRejection) {
    // No FakeUdisks is built here, so nobody owns the name on the private bus and the call itself
    // fails.
    const auto ejected = usb::eject_stick(config, stick.string());
    ASSERT_FALSE(ejected);
    // Only the service name is looked for, as the rest of the wording belongs to the bus.
    EXPECT_NE(ejected.error().message().find("org.freedesktop.UDisks2"), std::string::npos)
        << ejected.error().message();
}

TEST_F(UsbEject, TheTestSwitchRecordsTheTwoCallsInstead) {
    FakeUdisks udisks(bus->address(), "");
    const auto from_env = usb::stick_config(tree.base().c_str());
    EXPECT_EQ(from_env.roots.base, tree.base());
    ASSERT_EQ(from_env.eject_log, tree.base() / "ejected");
    usb::StickConfig recorded = config;  // the user of the fixture tree
    recorded.eject_log = from_env.eject_log;
    // The recording mode keeps the same refusal: a folder that is no stick fails and leaves no log
    // behind.
    EXPECT_FALSE(usb::eject_stick(recorded, (tree.base() / "media").string()));
    EXPECT_FALSE(fs::exists(tree.base() / "ejected"));
    ASSERT_TRUE(usb::eject_stick(recorded, stick.string()));
    std::ifstream in(tree.base() / "ejected");
    std::stringstream text;
    text << in.rdbuf();
    // The partition is unmounted but the whole disk is powered off, hence sdb1 and then sdb.
    EXPECT_EQ(text.str(), "unmount /dev/sdb1\npower-off /dev/sdb\n");
    // The fake was there to be reached, so an empty list proves that the log replaced the calls.
    EXPECT_EQ(udisks.calls(), std::vector<std::string>{});

    // Unset, the system's roots and udisks2.
    const auto system = usb::stick_config(nullptr);
    EXPECT_EQ(system.roots.base, fs::path("/"));
    // With no log path set, an eject goes to udisks2.
    EXPECT_FALSE(system.eject_log);
}

}  // namespace
}  // namespace lumbra_app_lib
