/*
 * Checks that make_app_state either hands back the catalogue's own failure or gives a state with
 * nothing cached and no refresh running, and that emitting through an AppHandle cannot fail its
 * caller. Each test opens its catalogue in a TempDir of its own. The event test plugs in a Sink
 * that throws for one event name and records the others.
 */
#include "lumbra_app_lib/app_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/app_handle.hpp"

namespace lumbra_app_lib {
namespace {

using testing::TempDir;

TEST(AppState, OpenFailureIsTheCataloguesOwnError) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    const auto db = dir.path() / "file" / "library.db";  // below a regular file
    auto state = make_app_state(db);
    ASSERT_FALSE(state);
    auto direct = lumbra_library::Library::open(db);
    ASSERT_FALSE(direct);
    // Opening the same path directly supplies the expected error, so the test holds no wording of
    // its own.
    EXPECT_EQ(state.error(), direct.error());
}

TEST(AppState, StartsEmptyWithTheGivenPath) {
    TempDir dir;
    auto state = make_app_state(dir.path() / "library.db");
    ASSERT_TRUE(state) << state.error().full();
    EXPECT_EQ((*state)->db_path, dir.path() / "library.db");
    EXPECT_TRUE((*(*state)->waveforms.lock())->empty());
    EXPECT_TRUE((*(*state)->recording_waveforms.lock())->empty());
    EXPECT_FALSE((*state)->refresh->running.load());
    EXPECT_FALSE((*state)->refresh->again.load());
}

class Sink : public EventSink {
  public:
    void emit(std::string event, Json payload) override {
        // Thrown before anything is recorded, so two emits leave one entry in `sent`.
        if (event == "broken") throw std::runtime_error("cannot send");
        sent.emplace_back(std::move(event), std::move(payload));
    }
    // Read straight after the emits, so the test counts on emit reaching the sink before it
    // returns.
    std::vector<std::pair<std::string, Json>> sent;
};

TEST(AppHandle, EventsAreBestEffort) {
    TempDir dir;
    auto state = make_app_state(dir.path() / "library.db");
    ASSERT_TRUE(state);
    auto sink = std::make_shared<Sink>();
    AppHandle app(*state, sink);
    app.emit("broken", nullptr);  // a failing send is dropped, the caller goes on
    app.emit("library", Json{{"kind", "changed"}});
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->sent[0].first, "library");
    EXPECT_EQ(sink->sent[0].second.dump(), R"({"kind":"changed"})");
    AppHandle(*state, nullptr).emit("library", nullptr);  // no sink: nothing to do
}

}  // namespace
}  // namespace lumbra_app_lib
