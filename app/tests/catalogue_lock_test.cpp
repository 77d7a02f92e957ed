// A command arriving while the catalogue is busy waits for it and then answers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

using testing::call;
using testing::TempDir;

class CatalogueLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = make_app_state(dir.path() / "library.db");
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        std::filesystem::create_directories(dir.path() / "music");
        for (int i = 0; i < 40; ++i) {
            testing::write_wav(dir.path() / "music" / ("t" + std::to_string(i) + ".wav"), 0.2);
        }
    }
    TempDir dir;
    std::shared_ptr<AppState> state;
};

TEST_F(CatalogueLockTest, CommandWaitsForASyncHoldingTheLock) {
    Dispatcher dispatcher(AppHandle(state, nullptr));
    std::latch locked(1);
    std::latch sent(1);
    std::atomic<bool> synced{false};
    std::jthread holder([&] {
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        locked.count_down();
        sent.wait();
        auto counts = (*library)->sync(dir.path() / "music");
        EXPECT_TRUE(counts) << counts.error().full();
        synced = true;
    });
    locked.wait();

    std::promise<std::pair<bool, std::string>> answered;
    auto future = answered.get_future();
    ASSERT_TRUE(
        dispatcher.invoke("create_crate", Json{{"name", "While syncing"}}, [&](Answer answer) {
            answered.set_value({synced.load(), testing::answer_text(answer)});
        }));
    sent.count_down();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [after_sync, text] = future.get();
    EXPECT_EQ(text, "ok 1");
    EXPECT_TRUE(after_sync) << "answered while the sync still held the catalogue";
    holder.join();

    const auto state_text = call(dispatcher, R"({"cmd":"library_state","args":{}})");
    ASSERT_TRUE(state_text.starts_with("ok ")) << state_text;
    const auto value = Json::parse(state_text.substr(3));
    EXPECT_EQ(value["tracks"].size(), 40u);
    EXPECT_EQ(value["crates"][0]["name"], "While syncing");
}

// The page's library is read on a connection of its own: a sync holding the catalogue's lock and
// a write transaction (seconds of a large folder at launch) does not hold it up. It answers what
// was last committed, and the next read after the commit answers the write.
TEST_F(CatalogueLockTest, LibraryIsReadWhileTheCatalogueIsHeldAndWritten) {
    Dispatcher dispatcher(AppHandle(state, nullptr));
    {
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        auto counts = (*library)->sync(dir.path() / "music");
        ASSERT_TRUE(counts) << counts.error().full();
    }
    const auto titles = [&] {
        const auto text = call(dispatcher, R"({"cmd":"library_state","args":{}})");
        std::vector<std::string> seen;
        if (!text.starts_with("ok ")) {
            ADD_FAILURE() << text;
            return seen;
        }
        const auto value = Json::parse(text.substr(3));
        for (const auto& track : value["tracks"]) {
            seen.push_back(track["title"].get<std::string>());
        }
        return seen;
    };
    const auto before = titles();
    ASSERT_EQ(before.size(), 40u);
    ASSERT_EQ(std::count(before.begin(), before.end(), "Held"), 0);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &other), SQLITE_OK);
    {
        auto held = state->library.lock();
        ASSERT_TRUE(held);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE tracks SET title = 'Held'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(other);
        // Both still held: a read that waited for either would get no answer here.
        EXPECT_EQ(titles(), before);
        ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(other);
    const auto after = titles();
    EXPECT_EQ(after.size(), 40u);
    EXPECT_EQ(std::count(after.begin(), after.end(), "Held"), 40);
}

// Background work writes through its own connection; the shell's connection waits for its
// transaction instead of answering "database is locked".
TEST_F(CatalogueLockTest, CommandWaitsForAnotherConnectionsWrite) {
    Dispatcher dispatcher(AppHandle(state, nullptr));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto pending = testing::send(dispatcher, R"({"cmd":"create_folder","args":{"name":"Gigs"}})");
    // Long enough for the call to meet the write lock in most runs; the answer is checked either
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(
        sqlite3_exec(other, "INSERT INTO crate_folders (name, created_at) VALUES ('Other', 1)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(other);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(pending.get(), "ok 2");
}

}  // namespace
}  // namespace lumbra_app_lib
