// Recordings moved to the trash, in a binary of their own: GIO reads XDG_DATA_HOME and HOME once
// per process, so they are set before its first use.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/record.hpp"

namespace lumbra_app_lib {
namespace {

using testing::call;
using testing::TempDir;

// Keeps each event as one string, name then JSON payload, and adds " (locked)" when the library
// lock could not be had during the emit. A test that compares the whole string therefore also
// checks that the event was sent with the lock released.
class Events : public EventSink {
  public:
    std::shared_ptr<AppState> state;
    std::vector<std::string> seen;  // only the dispatcher thread emits here
    void emit(std::string event, Json payload) override {
        bool free = false;
        // Tried from a second thread because the emitting thread may itself be the holder. The
        // join comes before `free` is read, so the two threads never touch it at once.
        std::jthread probe([&] { free = state->library.lock().has_value(); });
        probe.join();
        seen.push_back(event + " " + payload.dump() + (free ? "" : " (locked)"));
    }
};

TEST(TrashRecording, MovesTheFileAndForgetsTheRow) {
    TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    const auto folder = dir.path() / "Music/tavik Recordings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.wav") << "take";
    std::ofstream(folder / "b.wav") << "take";

    auto state = make_app_state(dir.path() / "library.db").value();
    auto events = std::make_shared<Events>();
    // Must be set before the first command, since emit dereferences it.
    events->state = state;
    Dispatcher dispatcher(AppHandle(state, events));
    ASSERT_TRUE(call(dispatcher, R"({"cmd":"recordings","args":{}})").starts_with("ok "));
    // The outer value() needs the lookup to succeed, the inner one needs a row for the path. The
    // lock ends with the call, leaving it free for the next command.
    auto id_of = [&](const char* name) {
        auto library = state->library.lock();
        return std::to_string((*library)->recording_id(folder / name).value().value());
    };

    const auto a = id_of("a.wav");
    EXPECT_EQ(call(dispatcher, R"({"cmd":"trash_recording","args":{"id":)" + a + "}}"), "ok null");
    EXPECT_EQ(events->seen, std::vector<std::string>{R"(recordings {"kind":"changed"})"});
    EXPECT_FALSE(std::filesystem::exists(folder / "a.wav"));
    // The home trash lies under XDG_DATA_HOME, with the file in files/ and its record under the
    // same name in info/.
    const auto trash = dir.path() / "data/Trash";
    EXPECT_TRUE(std::filesystem::exists(trash / "files/a.wav"));
    std::ifstream info(trash / "info/a.wav.trashinfo");
    std::stringstream text;
    text << info.rdbuf();
    EXPECT_TRUE(text.str().starts_with("[Trash Info]\nPath=")) << text.str();
    EXPECT_NE(text.str().find("DeletionDate="), std::string::npos) << text.str();
    {
        auto library = state->library.lock();
        EXPECT_FALSE((*library)->recording_id(folder / "a.wav").value());
    }

    // No trash can be made: GIO's message, and file and row stay.
    events->seen.clear();
    const auto b = id_of("b.wav");
    std::filesystem::remove_all(trash);
    // A regular file in the folder's place keeps files/ and info/ from being created beneath it.
    std::ofstream(trash) << "not a folder";
    const auto refused = call(dispatcher, R"({"cmd":"trash_recording","args":{"id":)" + b + "}}");
    EXPECT_TRUE(refused.starts_with("error ")) << refused;
    // An unknown id would also begin with "error ", so that answer is ruled out separately.
    EXPECT_NE(refused, "error no such set");
    EXPECT_TRUE(events->seen.empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "b.wav"));
    auto library = state->library.lock();
    EXPECT_TRUE((*library)->recording_id(folder / "b.wav").value());
}

}  // namespace
}  // namespace lumbra_app_lib
