// A sync killed outright (power cut, SIGKILL) part-way through leaves a sound catalogue: each
// rerun finds the files again, nothing is lost or doubled.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;

// Small WAV files, each of its own content, so that no two share a content fingerprint.
void add_files(const fs::path& folder, int from, int to) {
    fs::create_directories(folder);
    for (int i = from; i < to; ++i) {
        std::string bytes = "RIFF....WAVEfmt ";
        bytes += std::string("\x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 20);
        bytes += "data";
        const std::uint32_t data = 4000;
        bytes.append(reinterpret_cast<const char*>(&data), 4);
        bytes.append(reinterpret_cast<const char*>(&i), sizeof i);
        for (std::uint32_t k = sizeof i; k < data; ++k) {
            bytes.push_back(static_cast<char>(k * 7));
        }
        std::ofstream(folder / ("track" + std::to_string(i) + ".wav"), std::ios::binary) << bytes;
    }
}

// Syncs in a child process; kills it `delay` after it has opened the catalogue, unless it is
// done by then. True when the child was killed.
bool sync_killed_after(const fs::path& db, const fs::path& root, std::chrono::microseconds delay) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        auto library = Library::open(db);
        if (!library) ::_exit(2);
        const char go = 'g';
        if (::write(ready[1], &go, 1) != 1) ::_exit(3);
        ::_exit(library->sync(root) ? 0 : 1);
    }
    ::close(ready[1]);
    char go = 0;
    EXPECT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return WIFSIGNALED(status);
}

TEST(SyncKilled, RerunsLeaveASoundCatalogueWithoutLostOrDoubledRows) {
    TempDir dir;
    const fs::path root = dir.path() / "music";
    const fs::path db = dir.path() / "library.db";
    { Library library = testing::open_or_die(db); }

    // How long one sync of a batch takes here, so that the kills land inside the next ones.
    constexpr int kBatch = 150;
    add_files(dir.path() / "probe", 0, kBatch);
    Library probe = testing::open_or_die(dir.path() / "probe.db");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.sync(dir.path() / "probe"));
    const auto batch_time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);

    // Each round adds a batch and kills a sync at another fraction of its expected length.
    constexpr int kRounds = 5;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        add_files(root, round * kBatch, (round + 1) * kBatch);
        const auto delay = batch_time * (round + 1) * (2 * round + 1) / (2 * kRounds);
        killed += sync_killed_after(db, root, delay);
    }
    EXPECT_GT(killed, 0) << "no sync was killed before it finished";

    Library library = testing::open_or_die(db);
    auto counts = library.sync(root);
    ASSERT_TRUE(counts) << counts.error().full();
    RawDb raw(db);
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tracks"), std::to_string(kRounds * kBatch));
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tracks WHERE missing = 0"),
              std::to_string(kRounds * kBatch));
    EXPECT_EQ(raw.rows("SELECT path FROM tracks GROUP BY path HAVING count(*) > 1"), "");
    EXPECT_EQ(raw.rows("SELECT fingerprint FROM tracks GROUP BY fingerprint HAVING count(*) > 1"),
              "");
    // A further sync finds nothing to do.
    auto again = library.sync(root);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->added + again->changed + again->moved + again->missing, 0u);
}

}  // namespace
}  // namespace lumbra_library
