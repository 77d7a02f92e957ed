// The media controls on a private session bus the test starts: the MPRIS player as a desktop
// sees it, called through GDBus, on a player with a scripted host.

#include "lumbra_app_lib/mpris.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "lumbra_app_lib/player_events.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_app_lib/setup.hpp"
#include "lumbra_common_testing/scoped_env.hpp"
#include "lumbra_dbus_testing/fake_service.hpp"
#include "player_test_support.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_common::testing::ScopedEnv;
using lumbra_dbus_testing::PrivateBus;
using lumbra_player::Status;
using testing::call;
using testing::EventLog;
using testing::TempDir;

constexpr const char* kName = "org.mpris.MediaPlayer2.tavik";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// A client of the bus, as a desktop's media applet would be.
class Client {
  public:
    // Opens a connection of the client's own instead of sharing the process's session connection.
    // A failure leaves `bus_` null, which `connected()` reports.
    explicit Client(const std::string& address)
        : bus_(g_dbus_connection_new_for_address_sync(
              address.c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr)) {
        // The player's change signals, gathered in a context of the client's own.
        g_main_context_push_thread_default(signals_);
        if (bus_) {
            // GDBus delivers a signal in the context that was thread-default when it was
            // subscribed to, so this call has to stay between the push and the pop. `on_changed`
            // then runs only while this client iterates `signals_`, and `changed_` needs no lock.
            subscription_ = g_dbus_connection_signal_subscribe(
                bus_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath,
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
        }
        g_main_context_pop_thread_default(signals_);
    }
    ~Client() {
        // Unsubscribe first, then run what is still queued while this object and its context
        // exist, and only then give up the context and the connection.
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        while (g_main_context_iteration(signals_, FALSE)) {
        }
        g_main_context_unref(signals_);
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }
    bool connected() const { return bus_ != nullptr; }

    // The call's reply, or null with the error's text in `error`.
    GVariant* call(const char* name, const char* interface, const char* method,
                   GVariant* parameters, std::string* error = nullptr) {
        // Blocks for up to 10 seconds. The call consumes a floating `parameters`, so callers pass
        // a fresh g_variant_new and don't release it; a returned reply is theirs to unref.
        GError* failure = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, name, kPath, interface, method, parameters, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
        if (failure) {
            if (error) *error = failure->message;
            g_error_free(failure);
        }
        return reply;
    }
    // Calls the Player interface and drops the reply. A failed call is recorded with the D-Bus
    // error's text, and false lets the test stop at its own ASSERT.
    bool method(const char* name, const char* method, GVariant* parameters = nullptr) {
        std::string error;
        GVariant* reply = call(name, kPlayer, method, parameters, &error);
        EXPECT_TRUE(reply) << method << ": " << error;
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }
    // A property's value (owned by the caller), or null.
    GVariant* property(const char* name, const char* interface, const char* property) {
        GVariant* reply = call(name, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface, property));
        if (!reply) return nullptr;
        GVariant* boxed = nullptr;
        // Unpacking "v" gives a reference of its own to the inner value, so it outlives the reply
        // released on the next line.
        g_variant_get(reply, "(v)", &boxed);
        g_variant_unref(reply);
        return boxed;
    }
    // Strings come back bare, while other types come back in GVariant's printed form, so a false
    // boolean reads "false". A property that can't be read gives "(none)".
    std::string text(const char* name, const char* interface, const char* property) {
        GVariant* value = this->property(name, interface, property);
        if (!value) return "(none)";
        std::string out;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            out = g_variant_get_string(value, nullptr);
        } else {
            gchar* printed = g_variant_print(value, FALSE);
            out = printed;
            g_free(printed);
        }
        g_variant_unref(value);
        return out;
    }
    // Whether someone owns the name; waits a while for an asynchronous request to be granted.
    bool owned(const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            // This asks the bus itself, so the answer does not depend on the name's owner
            // responding. A failed call counts as not owned and is tried again until the 20
            // seconds are up.
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            gboolean has = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &has);
                g_variant_unref(reply);
            }
            if (has) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The properties named in the change signals so far, in order.
    std::vector<std::string> changed() {
        // Signals stay queued until the context is iterated, so tests that wait for a change have
        // to call this repeatedly.
        while (g_main_context_iteration(signals_, FALSE)) {
        }
        return changed_;
    }

  private:
    static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self) {
        GVariantIter* changes = nullptr;
        // The nulls skip the interface name and the list of invalidated properties; only the
        // dictionary of changed ones is read.
        g_variant_get(parameters, "(&sa{sv}as)", nullptr, &changes, nullptr);
        const gchar* name = nullptr;
        GVariant* value = nullptr;
        // The loop form releases `value` on each pass and `name` is only borrowed, so the name is
        // copied. Leaving the loop early would leak the current value.
        while (g_variant_iter_loop(changes, "{&sv}", &name, &value)) {
            static_cast<Client*>(self)->changed_.emplace_back(name);
        }
        g_variant_iter_free(changes);
    }

    GDBusConnection* bus_;
    // Member initialisers run before the constructor's body, so the context is there when the body
    // pushes it.
    GMainContext* signals_ = g_main_context_new();
    guint subscription_ = 0;
    std::vector<std::string> changed_;
};

// One bus serves the whole suite, while each test has its own catalogue, scripted player and
// client. The player's name is therefore shared between tests: controls left running by one would
// still hold it in the next.
class MprisTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus_folder = new TempDir();
        bus = new PrivateBus(bus_folder->path());
        // Points the process at the private bus, so code that looks up the session bus finds this
        // one and not the desktop's.
        session = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }
    static void TearDownTestSuite() {
        // Taken down in reverse order of creation: the variable names the bus's address, and the
        // bus was given the folder.
        delete session;
        delete bus;
        delete bus_folder;
    }

    void SetUp() override {
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
        const auto db = dir.path() / "library.db";
        auto made = make_app_state(db);
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        // The scripted player and host go in before the dispatcher or the event thread can use the
        // state.
        state->player = rig.player;
        state->audio_host = rig.host;
        testing::write_wav(dir.path() / "one.wav", 30);
        testing::add_track(db, 1, dir.path() / "one.wav", "First light", "Ada", 30.0);
        app = AppHandle(state, events);
        dispatcher.emplace(app);
    }
    void TearDown() override {
        // The dispatcher goes first so that no new command arrives, then the background work and
        // the event thread stop before the state lets go of its player. `state` is null when SetUp
        // failed before filling it, which is why it is checked.
        dispatcher.reset();
        if (state) {
            stop_background(*state);
            stop_player_events(*state);
            state->player.reset();
        }
    }

    // setup's playback part, then the track loaded and shown.
    void start_and_load() {
        start_player_events(app);
        // The name is requested asynchronously, so a call made before it is granted could find no
        // owner.
        ASSERT_TRUE(client.owned(kName));
        ASSERT_EQ(call(*dispatcher, R"({"cmd":"player_load","args":{"id":1,"play":false}})"),
                  "ok null");
        // The command answers before the audio thread has necessarily acted, so the load is
        // confirmed through the status.
        ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.trackId == 1; }));
        // The status thread shows it on its next tick.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!metadata_text("xesam:title") && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The object path ends in the loaded track's id, and the inner quotes come from printing
        // the variant.
        ASSERT_EQ(track_id(), "'/local/lumbra/app/item/1'");
    }

    // Gives the entry in GVariant's printed form: strings in single quotes, lists in brackets.
    // Both an unreadable property and an absent key give nullopt, which lets start_and_load poll
    // with it.
    std::optional<std::string> metadata_text(const char* key) {
        GVariant* metadata = client.property(kName, kPlayer, "Metadata");
        if (!metadata) return std::nullopt;
        GVariant* value = g_variant_lookup_value(metadata, key, nullptr);
        g_variant_unref(metadata);
        if (!value) return std::nullopt;
        gchar* printed = g_variant_print(value, FALSE);
        std::string out(printed);
        g_free(printed);
        g_variant_unref(value);
        return out;
    }
    std::string track_id() { return metadata_text("mpris:trackid").value_or("(none)"); }

    static inline TempDir* bus_folder = nullptr;
    static inline PrivateBus* bus = nullptr;
    static inline ScopedEnv* session = nullptr;

    TempDir dir;
    testing::PlayerRig rig;
    std::shared_ptr<AppState> state;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    AppHandle app{nullptr, nullptr};
    std::optional<Dispatcher> dispatcher;
    // Built with the fixture object, so after SetUpTestSuite has started the bus and before SetUp
    // runs.
    Client client{bus->address()};
};

TEST_F(MprisTest, ThePlayerIsNamedAndShowsTheLoadedTrack) {
    start_and_load();
    EXPECT_EQ(client.text(kName, "org.mpris.MediaPlayer2", "Identity"), "tavik");
    EXPECT_EQ(client.text(kName, "org.mpris.MediaPlayer2", "DesktopEntry"), "local.lumbra.app");
    EXPECT_EQ(client.text(kName, "org.mpris.MediaPlayer2", "CanRaise"), "false");
    EXPECT_EQ(client.text(kName, kPlayer, "CanSeek"), "true");
    EXPECT_EQ(metadata_text("xesam:title"), "'First light'");
    EXPECT_EQ(metadata_text("xesam:artist"), "['Ada']");
    EXPECT_EQ(metadata_text("xesam:album"), "'tavik'");
    // MPRIS counts in microseconds: 30 s × 1,000,000.
    EXPECT_EQ(metadata_text("mpris:length"), "30000000");
    EXPECT_EQ(client.text(kName, kPlayer, "PlaybackStatus"), "Paused");
    // Each update was announced: the item, then its state.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client.changed().size() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Comparing the whole list also rules out repeated announcements up to this point.
    EXPECT_EQ(client.changed(), (std::vector<std::string>{"Metadata", "PlaybackStatus"}));
}

TEST_F(MprisTest, MethodsBecomeMediaEvents) {
    start_and_load();
    ASSERT_TRUE(client.method(kName, "PlayPause"));
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.playing; }));
    ASSERT_TRUE(client.method(kName, "Pause"));
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return !s.playing; }));
    ASSERT_TRUE(client.method(kName, "Next"));
    ASSERT_TRUE(client.method(kName, "Previous"));
    // Next and Previous surface as "media" events. Once the later one has been recorded, the full
    // list can be compared for both content and order.
    EXPECT_TRUE(events->wait_for([](const std::vector<std::string>& e) {
        return std::count(e.begin(), e.end(), "media \"previous\"") == 1;
    }));
    EXPECT_EQ(events->named("media"), (std::vector<std::string>{"\"next\"", "\"previous\""}));

    // SetPosition is absolute and names the track it is meant for: 5,000,000 µs puts item 1 at 5
    // s. Playback is paused, so the status can be compared exactly.
    ASSERT_TRUE(
        client.method(kName, "SetPosition",
                      g_variant_new("(ox)", "/local/lumbra/app/item/1", gint64(5'000'000))));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.position == 5; }));
    // Stop keeps the item where it is: Play resumes there.
    ASSERT_TRUE(client.method(kName, "Play"));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.playing; }));
    ASSERT_TRUE(client.method(kName, "Stop"));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return !s.playing; }));
    const double stopped = rig.player->status().position;
    // Playback ran between Play and Stop, so the position may have moved past 5 but must not have
    // gone back to the start.
    EXPECT_GE(stopped, 5);
    ASSERT_TRUE(client.method(kName, "Play"));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.playing; }));
    EXPECT_EQ(rig.player->status().trackId, 1);
    EXPECT_EQ(rig.player->status().position, stopped);
    ASSERT_TRUE(client.method(kName, "Pause"));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return !s.playing; }));
    // Seek is relative: 20 s back from a little past 5 s would fall before the start, so it ends
    // at 0.
    ASSERT_TRUE(client.method(kName, "Seek", g_variant_new("(x)", gint64(-20'000'000))));
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.position == 0; }));
}

TEST_F(MprisTest, SetPositionIgnoresStaleTracksAndNegativePositions) {
    start_and_load();
    ASSERT_TRUE(client.method(kName, "Seek", g_variant_new("(x)", gint64(4'000'000))));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.position == 4; }));
    // Another item's id, the path that stands for no track, and the right item with a negative
    // position: each has to leave the position at 4.
    for (const auto& [track, position] : std::vector<std::pair<const char*, gint64>>{
             {"/local/lumbra/app/item/0", 9'000'000},
             {"/org/mpris/MediaPlayer2/TrackList/NoTrack", 9'000'000},
             {"/local/lumbra/app/item/1", -1}}) {
        ASSERT_TRUE(client.method(kName, "SetPosition", g_variant_new("(ox)", track, position)));
    }
    // Played in order: once this seek shows, the ignored ones would have shown before it.
    ASSERT_TRUE(client.method(kName, "Seek", g_variant_new("(x)", gint64(1'000'000))));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.position != 4; }));
    // 4 + 1 = 5 shows that nothing came between the two seeks. Had a 9 s request been taken, this
    // would read 10; had -1 been taken as 0, it would read 1.
    EXPECT_EQ(rig.player->status().position, 5);
}

TEST_F(MprisTest, TheLargestSeeksNeitherCrashNorWrap) {
    start_and_load();
    ASSERT_TRUE(client.method(kName, "Seek", g_variant_new("(x)", gint64(3'000'000))));
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.position == 3; }));
    // The lowest gint64 has no positive counterpart, so code that negates it would overflow. From
    // 3 s the result has to stop at 0.
    ASSERT_TRUE(
        client.method(kName, "Seek", g_variant_new("(x)", std::numeric_limits<gint64>::min())));
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.position == 0; }));
    // The highest gint64 is about 9.2 million million seconds, far beyond the 30 s track. Added to
    // a position in integer microseconds it would overflow, so the checks below want a finite
    // position past 3 and no error.
    ASSERT_TRUE(
        client.method(kName, "Seek", g_variant_new("(x)", std::numeric_limits<gint64>::max())));
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.position != 0 || s.ended; }));
    const Status s = rig.player->status();
    EXPECT_TRUE(std::isfinite(s.position) && s.position > 3) << s.position;
    EXPECT_EQ(s.error, std::nullopt);
}

TEST_F(MprisTest, ASecondObjectTakesTheInstanceName) {
    auto first = MprisControls::connect(bus->address(), nullptr);
    ASSERT_TRUE(first) << first.error().full();
    // The second object is made only once the plain name is taken, which settles which of the two
    // has to fall back.
    ASSERT_TRUE(client.owned(kName));
    auto second = MprisControls::connect(bus->address(), nullptr);
    ASSERT_TRUE(second) << second.error().full();
    // The fallback name ends in the process id, so process 4242 would get ".instance4242" after
    // the plain name.
    const std::string instance = std::string(kName) + ".instance" + std::to_string(::getpid());
    ASSERT_TRUE(client.owned(instance));
    EXPECT_EQ(client.text(instance.c_str(), "org.mpris.MediaPlayer2", "Identity"), "tavik");
    // The bus grants a name before the object's own thread hears of it.
    const auto named = [](const auto& controls, const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (controls->bus_name() != name && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return controls->bus_name();
    };
    EXPECT_EQ(named(*first, kName), kName);
    EXPECT_EQ(named(*second, instance), instance);
}

TEST_F(MprisTest, AnObjectDroppedAtOnceLeavesTheBus) {
    // Each one is dropped before its thread has surely entered its loop or its name was granted.
    for (int i = 0; i < 20; ++i) {
        // `made` is destroyed at the end of each pass, so connecting and dropping follow each
        // other directly.
        auto made = MprisControls::connect(bus->address(), nullptr);
        ASSERT_TRUE(made) << made.error().full();
    }
    auto last = MprisControls::connect(bus->address(), nullptr);
    ASSERT_TRUE(last);
    // The last object can get the plain name only if none of the dropped ones still holds it.
    EXPECT_TRUE(client.owned(kName));
}

TEST_F(MprisTest, WithoutABusSetupCompletesAndEventsFlow) {
    setenv("HOME", dir.path().c_str(), 1);  // no default music folder to find
    // The socket path lies in the test's own folder, where nothing listens, so connecting to the
    // session bus fails.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(),
           1);
    setup(app);
    // Put back at once, as later tests in the suite rely on the private bus's address.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    {
        // The block releases the lock straight after the check, so threads that setup started can
        // take it again.
        auto media = state->media.lock();
        ASSERT_TRUE(media);
        EXPECT_EQ((*media)->controls, nullptr);
    }
    ASSERT_EQ(call(*dispatcher, R"({"cmd":"player_load","args":{"id":1,"play":false}})"),
              "ok null");
    EXPECT_TRUE(events->wait_for([](const std::vector<std::string>& e) {
        return std::any_of(e.begin(), e.end(), [](const std::string& one) {
            return one.starts_with("player {\"trackId\":1,");
        });
    }));
}

}  // namespace
}  // namespace lumbra_app_lib
