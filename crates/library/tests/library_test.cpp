/*
 * Checks the library's default paths, its stored root, its change counter and its behaviour while
 * another connection holds the write lock. Apart from the default-path test, each test opens a
 * database in its own temporary folder and uses a second, raw connection to inspect or change the
 * rows behind the library. Two tests change HOME, which belongs to the whole process, so nothing
 * that reads it may run alongside them.
 */
#include "lumbra_library/library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_db.hpp"

namespace lumbra_library {
namespace {

using testing::RawDb;
using testing::TempDir;

TEST(Library, DefaultPaths) {
    const char* old_home = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old_home is only
    // tested for null.
    const std::string saved = old_home ? old_home : "";
    testing::ScopedEnv no_data_home("XDG_DATA_HOME", nullptr);

    setenv("HOME", "/home/dj", 1);
    EXPECT_EQ(default_root(), "/home/dj/Music/vux-crates");
    EXPECT_EQ(default_db_path(), "/home/dj/.local/share/local.lumbra.app/library.db");
    // Without HOME both paths become relative to the current directory.
    unsetenv("HOME");
    EXPECT_EQ(default_root(), "./Music/vux-crates");
    EXPECT_EQ(default_db_path(), "./.local/share/local.lumbra.app/library.db");

    // If HOME was unset at the start, the unsetenv above has already restored that state.
    if (old_home) setenv("HOME", saved.c_str(), 1);
}

TEST(Library, RootSettings) {
    TempDir dir;
    Library library = testing::open_or_die(dir.path() / "library.db");
    EXPECT_EQ(library.root().value(), std::nullopt);

    ASSERT_TRUE(library.set_root("/music/one").has_value());
    ASSERT_TRUE(library.set_root("/music/two").has_value());
    EXPECT_EQ(library.root().value(), std::filesystem::path("/music/two"));
    RawDb db(library.path());
    // A single row shows that the second call replaced the first value.
    EXPECT_EQ(db.rows("SELECT key, value FROM settings"), "root|/music/two");

    // Bytes that are not UTF-8 are stored as U+FFFD.
    ASSERT_TRUE(library
                    .set_root("/music/\xFF"
                              "x")
                    .has_value());
    EXPECT_EQ(library.root().value(), std::filesystem::path("/music/\xEF\xBF\xBDx"));
}

TEST(Library, RootOrDefault) {
    TempDir dir;
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", dir.path().c_str(), 1);

    Library library = testing::open_or_die(dir.path() / "library.db");
    // While the default folder is absent the answer is empty and nothing is stored, so a later
    // call can still adopt it.
    EXPECT_EQ(library.root_or_default().value(), std::nullopt);
    RawDb db(library.path());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM settings"), "0");

    std::filesystem::create_directories(dir.path() / "Music/vux-crates");
    // Once the folder exists, the same call returns it and also saves it as the root.
    EXPECT_EQ(library.root_or_default().value(), dir.path() / "Music/vux-crates");
    EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'root'"),
              (dir.path() / "Music/vux-crates").string());

    ASSERT_TRUE(library.set_root("/elsewhere").has_value());
    // The stored root wins even though the default folder still exists.
    EXPECT_EQ(library.root_or_default().value(), std::filesystem::path("/elsewhere"));

    if (old_home) setenv("HOME", saved.c_str(), 1);
}

TEST(Library, DataVersionMovesOnlyForOtherConnections) {
    TempDir dir;
    Library library = testing::open_or_die(dir.path() / "library.db");
    const auto start = library.data_version().value();

    ASSERT_TRUE(library.set_root("/own/commit").has_value());
    EXPECT_EQ(library.data_version().value(), start);

    {
        // The insert commits by itself, and the scope closes this connection before the counter is
        // read again.
        RawDb other(library.path());
        other.exec("INSERT INTO settings VALUES ('other', 'x')");
    }
    const auto after = library.data_version().value();
    EXPECT_NE(after, start);
    // Reading the counter does not move it, so one outside commit is seen as one change.
    EXPECT_EQ(library.data_version().value(), after);
}

TEST(Library, EditWaitsForAnotherWriterWithinTheBusyTimeout) {
    TempDir dir;
    Library library = testing::open_or_die(dir.path() / "library.db");
    RawDb setup(library.path());
    const auto id = testing::add_track(setup, "/m/a.mp3");

    RawDb holder(library.path());
    // Takes the write lock at once, before the release thread starts, so the edit below meets a
    // held lock.
    holder.exec("BEGIN IMMEDIATE");
    holder.exec("UPDATE tracks SET title = 'held' WHERE id = " + std::to_string(id));
    // Declared after holder, so on an early return it is joined before the connection it uses is
    // destroyed.
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec("COMMIT");
    });

    // A read first, then a write in one transaction: the case that fails at once when the
    // transaction is deferred.
    ASSERT_TRUE(library.tracks().has_value());
    auto r = library.set_cleared({id}, true);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().full());
    release.join();
    // Both writes survive: the title from the holder and the cleared mark from the edit that
    // waited.
    EXPECT_EQ(setup.rows("SELECT title, cleared_at IS NOT NULL FROM tracks"), "held|1");
}

}  // namespace
}  // namespace lumbra_library
