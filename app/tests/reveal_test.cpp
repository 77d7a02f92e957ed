// `reveal` on a private session bus that the test starts, with a fake file manager served
// through GDBus, and fake xdg-open scripts on a test search path.

#include "lumbra_app_lib/reveal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_common_testing/scoped_env.hpp"
#include "lumbra_dbus_testing/fake_service.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_common::testing::ScopedEnv;
using lumbra_dbus_testing::FakeService;
using lumbra_dbus_testing::PrivateBus;
using testing::call;
using testing::read_text;
using testing::TempDir;

// org.freedesktop.FileManager1 on the bus, recording the URIs it is asked to show.
class FakeFileManager {
  public:
    // The handler records the call before it replies, so once the caller has its answer shown()
    // already holds the URIs. The empty reply is needed for any method, as the caller would
    // otherwise wait for one until its time ran out.
    explicit FakeFileManager(const std::string& address)
        : service_(address, "org.freedesktop.FileManager1", kXml,
                   {{"/org/freedesktop/FileManager1"}},
                   [this](const std::string&, const std::string& method, GVariant* parameters,
                          GDBusMethodInvocation* invocation) {
                       if (method == "ShowItems") show(parameters);
                       g_dbus_method_invocation_return_value(invocation, nullptr);
                   }) {}
    bool owns_name() const { return service_.owns_name(); }
    // Copies under the lock, because calls may be answered in another thread than the test's.
    std::vector<std::string> shown() {
        std::lock_guard hold(mutex_);
        return shown_;
    }

  private:
    // This signature, an array of strings and then one string, has to agree with the format that
    // show unpacks.
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' "
        "direction='in'/></method></interface></node>";

    void show(GVariant* parameters) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // "as" hands back an iterator that must be freed here. "&s" only lends a pointer into the
        // message, so the strings are not freed, and the URIs are copied into shown_ while the
        // message is still alive.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        std::lock_guard hold(mutex_);
        while (g_variant_iter_loop(uris, "&s", &uri)) shown_.emplace_back(uri);
        g_variant_iter_free(uris);
    }

    std::mutex mutex_;
    std::vector<std::string> shown_;
    FakeService service_;  // last: answers calls once everything above exists
};

// One private bus serves the whole suite. GLib can share a single session connection across a
// process, so a new address for each test might never be used.
class RevealTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus_folder = new TempDir();
        bus = new PrivateBus(bus_folder->path());
        // Set before any D-Bus use in this process; nothing reads it concurrently yet.
        session = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }
    // The reverse of the setup order: the environment is restored first, then the bus ends, and
    // last goes the folder that the bus was given.
    static void TearDownTestSuite() {
        delete session;
        delete bus;
        delete bus_folder;
    }

    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // bus.
    void SetUp() override { ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start"; }

    // An xdg-open in `folder` that appends its arguments to `folder`/calls and exits `status`.
    std::filesystem::path fake_xdg_open(const std::string& folder_name, int status = 0) {
        const auto folder = dir.path() / folder_name;
        std::filesystem::create_directories(folder);
        const auto script = folder / "xdg-open";
        // The script writes one argument per line, so an argument with a space stays recognisable
        // and a second argument would show as an extra line. It appends, so repeated starts show
        // as well.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '"
                              << (folder / "calls").string() << "'\nexit " << status << "\n";
        // A newly written file has no execute permission, and without it the script would not
        // count as a program.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return folder;
    }
    // A script that never ran has left no calls file; the tests count on reading that as empty
    // text.
    std::string calls(const std::filesystem::path& folder) { return read_text(folder / "calls"); }

    static inline TempDir* bus_folder = nullptr;
    static inline PrivateBus* bus = nullptr;
    static inline ScopedEnv* session = nullptr;
    TempDir dir;
};

TEST_F(RevealTest, FileManagerIsAskedToShowTheFile) {
    const auto bin = fake_xdg_open("bin");
    FakeFileManager file_manager(bus->address());
    ASSERT_TRUE(file_manager.owns_name());
    EXPECT_TRUE(reveal("/music/Set One/a b#1.wav", bin.string()));
    // Slashes stay, the space becomes %20 and # becomes %23. An unescaped # would begin a fragment
    // and cut the file name short.
    EXPECT_EQ(file_manager.shown(),
              std::vector<std::string>{"file:///music/Set%20One/a%20b%231.wav"});
    EXPECT_EQ(calls(bin), "");  // the fallback was not needed

    // Through the dispatcher, with the process's own search path.
    auto state = make_app_state(dir.path() / "library.db");
    ASSERT_TRUE(state);
    Dispatcher dispatcher(AppHandle(*state, nullptr));
    // The command takes no search path from the test. The file manager that still owns the name
    // answers, so no xdg-open installed on the machine gets started.
    EXPECT_EQ(call(dispatcher, R"({"cmd":"reveal","args":{"path":"/music/x.wav"}})"), "ok null");
    EXPECT_EQ(file_manager.shown().back(), "file:///music/x.wav");
}

// No FakeFileManager is created here, so nobody owns the bus name and reveal has to fall back to
// xdg-open.
TEST_F(RevealTest, WithoutAFileManagerXdgOpenGetsTheParentFolder) {
    const auto bin = fake_xdg_open("bin");
    const auto failing = fake_xdg_open("failing", 1);
    const auto relative = fake_xdg_open("relative");
    // This entry leads to a script that would really run. If its calls file stays empty, the entry
    // was skipped for being relative and not because nothing was found there.
    const auto relative_entry =
        std::filesystem::relative(relative, std::filesystem::current_path()).string();
    ASSERT_FALSE(std::filesystem::path(relative_entry).is_absolute());
    const auto empty = dir.path() / "empty";
    std::filesystem::create_directories(empty);
    const std::string not_found = "No such file or directory (os error 2)";

    struct Case {
        std::string path;
        std::string search_path;
        std::string error;  // empty: succeeds
        std::filesystem::path ran;
        std::string calls;
    };
    // The URI is built from the parent path: "/music/Set One/a.wav" gives /music/Set One, and
    // "/a.wav" gives the root itself. With a trailing separator the last name is cut, so
    // "/music/Set One/" opens /music. In the row that starts with "::" two empty entries and the
    // relative one are passed over before bin is reached.
    const Case cases[] = {
        // the folder's URI, never the file's
        {"/music/Set One/a.wav", bin.string(), "", bin, "file:///music/Set%20One\n"},
        // a trailing separator names the folder itself
        {"/music/Set One/", bin.string(), "", bin, "file:///music\n"},
        {"/a.wav", bin.string(), "", bin, "file:///\n"},
        // empty and relative entries are skipped, even before an absolute one
        {"/music/b.wav", "::" + relative_entry + ":" + bin.string(), "", bin, "file:///music\n"},
        {"/music/b.wav", relative_entry + "::" + empty.string(), not_found, {}, ""},
        // none at all: the start failure's message
        {"/music/b.wav", empty.string(), not_found, {}, ""},
        {"/music/b.wav", "", not_found, {}, ""},
        // its exit status is ignored
        {"/music/c.wav", failing.string(), "", failing, "file:///music\n"},
    };
    for (const auto& c : cases) {
        // The scripts append to their files, so what an earlier case left must go before the next
        // one runs.
        for (const auto& folder : {bin, failing, relative})
            std::filesystem::remove(folder / "calls");
        auto result = reveal(c.path, c.search_path);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.path << " " << result.error().message();
        } else {
            // Fatal, since the next line reads an error that a successful result does not have.
            ASSERT_FALSE(result) << c.path;
            EXPECT_EQ(result.error().message(), c.error) << c.path;
        }
        if (!c.ran.empty()) {
            // Read right after reveal returns, so this holds only if reveal waits for the program
            // to end.
            EXPECT_EQ(calls(c.ran), c.calls) << c.path << " " << c.search_path;
        }
        EXPECT_EQ(calls(relative), "") << "the relative entry's program ran";
    }
}

TEST_F(RevealTest, RelativePathIsRefusedBeforeAnythingStarts) {
    const auto bin = fake_xdg_open("bin");
    FakeFileManager file_manager(bus->address());
    // The last path is built with its length, 4, to keep the zero byte; from the bare literal it
    // would end at "/a". It begins with a slash and is refused even so. "-R" is a path that a
    // program could take for an option.
    const std::string paths[] = {"music/a.wav", "", "./a.wav", "-R", std::string("/a\0b", 4)};
    for (const auto& path : paths) {
        auto result = reveal(path, bin.string());
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message(), "cannot reveal `" + path + "`: not an absolute path");
    }
    auto state = make_app_state(dir.path() / "library.db");
    ASSERT_TRUE(state);
    Dispatcher dispatcher(AppHandle(*state, nullptr));
    EXPECT_EQ(call(dispatcher, R"({"cmd":"reveal","args":{"path":"a.wav"}})"),
              "error cannot reveal `a.wav`: not an absolute path");
    // A missing key is refused while the arguments are read, with a message of its own, before any
    // path is looked at.
    EXPECT_EQ(call(dispatcher, R"({"cmd":"reveal","args":{}})"),
              "error invalid args `path` for command `reveal`: command reveal missing required key "
              "path");
    // The file manager was on the bus all along and bin held a working script, so the two empty
    // records show that neither way was tried.
    EXPECT_TRUE(file_manager.shown().empty());
    EXPECT_EQ(calls(bin), "");
}

TEST(FindProgram, SkipsEmptyRelativeAndNonExecutableEntries) {
    TempDir dir;
    const auto plain = dir.path() / "plain";
    const auto good = dir.path() / "good";
    // A folder normally carries the execute permission too, so a test of permission alone would
    // take this one for the program.
    std::filesystem::create_directories(plain / "tool");  // a folder of that name
    std::filesystem::create_directories(good);
    std::ofstream(dir.path() / "plain-file") << "x";
    std::ofstream(good / "tool") << "#!/bin/sh\n";
    std::filesystem::permissions(good / "tool", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir.path() / "noexec");
    // Written without the permission call that good/tool gets, so it is a regular file of the
    // right name that cannot be executed.
    std::ofstream(dir.path() / "noexec" / "tool") << "#!/bin/sh\n";
    const std::string noexec = (dir.path() / "noexec").string();
    // In order, the entries are empty, relative, a folder named tool, a file that cannot be
    // executed, and the real one. The search has to pass over four before it finds its match.
    EXPECT_EQ(find_program("tool", ":.:" + plain.string() + ":" + noexec + ":" + good.string()),
              good / "tool");
    EXPECT_EQ(find_program("tool", ":.:" + plain.string()), std::nullopt);
    // The trailing colon adds an empty entry at the end, which must not spoil the match before it.
    EXPECT_EQ(find_program("tool", good.string() + ":"), good / "tool");
}

}  // namespace
}  // namespace lumbra_app_lib
