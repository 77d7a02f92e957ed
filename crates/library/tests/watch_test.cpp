// The folder watch: which changes count, how bursts gather into one action, and its end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "lumbra_library/watch.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kQuiet = 200ms;

void write(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

class Actions {
  public:
    void add() {
        {
            std::lock_guard hold(mutex_);
            ++count_;
        }
        wake_.notify_all();
    }
    // A guard against a hang, not a measure of speed.
    bool wait_for(int n) {
        std::unique_lock hold(mutex_);
        return wake_.wait_for(hold, 60s, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard hold(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    int count_ = 0;
};

TEST(Watch, WhichChangesCount) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& outside)> arrange;
        std::function<void(const fs::path& root, const fs::path& outside)> change;
        int actions;
    };
    const auto none = [](const fs::path&, const fs::path&) {};
    const Case cases[] = {
        {"an audio file written", none, [](auto& r, auto&) { write(r / "a.mp3"); }, 1},
        {"audio files in bursts", none,
         [](auto& r, auto&) {
             for (int i = 0; i < 20; ++i) {
                 write(r / ("b" + std::to_string(i) + ".flac"));
                 if (i % 5 == 4) std::this_thread::sleep_for(kQuiet / 10);
             }
         },
         1},
        {"cover image, companion file and playlist", none,
         [](auto& r, auto&) {
             write(r / "cover.jpg");
             write(r / "._a.mp3");
             write(r / "list.m3u");
         },
         0},
        {"an audio file deleted", [](auto& r, auto&) { write(r / "old.wav"); },
         [](auto& r, auto&) { fs::remove(r / "old.wav"); }, 1},
        {"an album folder moved in",
         [](auto&, auto& o) {
             for (int i = 0; i < 5; ++i) write(o / "album" / ("t" + std::to_string(i) + ".mp3"));
         },
         [](auto& r, auto& o) { fs::rename(o / "album", r / "album"); }, 1},
        {"an empty folder created", none, [](auto& r, auto&) { fs::create_directory(r / "new"); },
         0},
        {"a file in a folder sync skips",
         [](auto& r, auto&) { fs::create_directories(r / "_cut"); },
         [](auto& r, auto&) { write(r / "_cut" / "x.wav"); }, 0},
        {"a file in a new subfolder's subfolder", none,
         [](auto& r, auto&) {
             fs::create_directories(r / "deep" / "er");
             std::this_thread::sleep_for(kQuiet / 4);  // the reader watches the new folders
             write(r / "deep" / "er" / "x.aiff");
         },
         1},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto root = dir.path() / "music";
        const auto outside = dir.path() / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
        c.arrange(root, outside);
        Actions actions;
        auto handle = watch::watch(root, kQuiet, [&] { actions.add(); });
        ASSERT_TRUE(handle) << handle.error().full();
        c.change(root, outside);
        // A change that counts has had its own action by the time the marker is written.
        std::this_thread::sleep_for(kQuiet * 3);
        write(root / "marker.wav");
        ASSERT_TRUE(actions.wait_for(c.actions + 1)) << c.name;
        std::this_thread::sleep_for(kQuiet * 3);
        EXPECT_EQ(actions.count(), c.actions + 1) << c.name;
    }
}

TEST(Watch, AMissingFolderIsAnErrorAndALinkLoopEnds) {
    testing::TempDir dir;
    auto missing = watch::watch(dir.path() / "absent", kQuiet, [] {});
    EXPECT_FALSE(missing);

    const auto root = dir.path() / "music";
    fs::create_directories(root / "a");
    fs::create_directory_symlink(root, root / "a" / "loop");
    Actions actions;
    auto looped = watch::watch(root, kQuiet, [&] { actions.add(); });
    ASSERT_TRUE(looped) << looped.error().full();
    write(root / "a" / "x.wav");
    EXPECT_TRUE(actions.wait_for(1));
}

TEST(Watch, DroppingTheHandleEndsItsThreadsAndActions) {
    testing::TempDir dir;
    const auto root = dir.path() / "music";
    fs::create_directories(root);
    const auto before = thread_count();
    Actions actions;
    {
        auto handle = watch::watch(root, kQuiet, [&] { actions.add(); });
        ASSERT_TRUE(handle);
        EXPECT_EQ(thread_count(), before + 2);
        write(root / "a.wav");  // an action still gathering when the handle goes
    }
    EXPECT_EQ(thread_count(), before);
    write(root / "b.wav");
    std::this_thread::sleep_for(kQuiet * 3);
    EXPECT_EQ(actions.count(), 0);
}

}  // namespace
}  // namespace lumbra_library
