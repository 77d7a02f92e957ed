// The player's events and Now Playing, tick by tick with scripted statuses and meters, and the
// media keys against a scripted player.

#include "lumbra_app_lib/player_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lumbra_app_lib/media_keys.hpp"
#include "lumbra_player/spectrum.hpp"
#include "player_test_support.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_player::Status;
using testing::EventLog;
using testing::NotedControls;
using testing::TempDir;
using Strings = std::vector<std::string>;

// The default duration of 200 s differs on purpose from the 180 s that the catalogue row of track
// 7 carries, so a noted "200.0" shows that the length came from the player's status.
Status track(std::int64_t id, double position, bool playing = false,
             std::optional<double> duration = 200.0) {
    Status s;
    s.trackId = id;
    s.position = position;
    s.playing = playing;
    s.duration = duration;
    s.output = "Speakers";
    return s;
}

// Keeps one emitter for the whole test, so each tick is judged against what the ticks before it
// left behind. The emitter gets its catalogue and media slot from the state and its event sink
// from the log, both through the app handle.
class StatusTicks : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto db = dir.path() / "library.db";
        auto made = make_app_state(db);
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        // Written straight into the database file, which must already hold its tables, so this
        // follows make_app_state.
        testing::add_track(db, 7, "/m/seven.flac", "Seven", "Artist 7", 180.0);
        {
            auto library = state->library.lock();
            ASSERT_TRUE(library);
            auto id = (*library)->add_recording(dir.path() / "sets" / "S.wav", 99.0);
            ASSERT_TRUE(id) << id.error().full();
            recording = *id;
        }
        // The media slot is taken before the catalogue, never while holding it.
        install_controls();
        // The handle starts out holding nulls, because the state exists only from here on; a tick
        // before this assignment would have no catalogue to ask.
        app = AppHandle(state, events);
    }
    // The new controls write into the fixture's shared notes, so the notes stay readable after the
    // media slot takes ownership, and controls installed later in a test go on in the same list.
    void install_controls() {
        auto media = state->media.lock();
        ASSERT_TRUE(media);
        (*media)->controls = std::make_unique<NotedControls>(notes);
    }
    // Events and Now Playing notes of one tick.
    std::pair<Strings, Strings> tick(const Status& status) {
        // Both logs are emptied after the tick, so the returned pair holds what this tick caused
        // and nothing from earlier ones.
        emitter.tick(status, app);
        return {events->take(), std::exchange(*notes, {})};
    }

    TempDir dir;
    std::shared_ptr<AppState> state;
    std::int64_t recording = 0;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<Strings> notes = std::make_shared<Strings>();
    AppHandle app{nullptr, nullptr};
    StatusEmitter emitter;
};

TEST_F(StatusTicks, TheIdleStartSendsOneStatusAndLeavesNowPlaying) {
    // The first tick has nothing to compare with, so it sends even an idle status. The second,
    // with the same values, sends nothing.
    const auto [sent, shown] = tick(Status{});
    EXPECT_EQ(sent, (Strings{"player {\"trackId\":null,\"recordingId\":null,\"playing\":false,"
                             "\"position\":0.0,\"duration\":null,\"ended\":false,\"error\":null,"
                             "\"output\":null}"}));
    EXPECT_EQ(shown, Strings{});
    EXPECT_EQ(tick(Status{}).first, Strings{});
}

TEST_F(StatusTicks, NowPlayingFollowsTheItemAndThePlayingState) {
    // Uses up the first send, so that every count below comes from a change between two steps.
    tick(Status{});
    Status ended = track(7, 200, false);
    ended.ended = true;
    Status failed = track(7, 0, false, std::nullopt);
    failed.error = "open /m/seven.flac: No such file or directory (os error 2)";
    Status recorded;
    recorded.recordingId = recording;
    recorded.duration = 50;  // the player's, not the catalogue's 99
    struct Step {
        const char* what;
        Status status;
        std::size_t sent;  // "player" events
        Strings shown;
    };
    // The order matters, as each row is a change from the row before it. A note appears only when
    // the item or the playing state changes: the move from 0.05 to 12.36 sends an event but leaves
    // Now Playing alone. 12.36 and 12.39 both round to 12.4, so that step sends nothing. Going
    // back to track 7 after the recording sets the metadata again, now with no duration, and track
    // 99 has no catalogue row, so only its playback state is noted.
    const std::vector<Step> steps = {
        {"load of 7, paused",
         track(7, 0),
         1,
         {"metadata Seven|tavik|Artist 7|200.0", "paused 0.0"}},
        {"plays", track(7, 0.05, true), 1, {"playing 0.05"}},
        {"moves to 12.36", track(7, 12.36, true), 1, {}},
        {"same tenth", track(7, 12.39, true), 0, {}},
        {"output alone",
         [] {
             // Position and playing state repeat the step before, which leaves the output as the
             // sole reason for the event.
             auto s = track(7, 12.39, true);
             s.output = "Headphones";
             return s;
         }(),
         1,
         {}},
        {"near the end", track(7, 199.95, true), 1, {}},
        {"played to its end", ended, 1, {"paused 200.0"}},
        {"a recording", recorded, 1, {"metadata S|tavik|tavik|50.0", "paused 0.0"}},
        {"a failed load of 7", failed, 1, {"metadata Seven|tavik|Artist 7|none", "paused 0.0"}},
        {"an unknown track keeps the metadata", track(99, 3, true), 1, {"playing 3.0"}},
        {"a position not a number counts as 0", track(99, std::nan(""), false), 1, {"paused 0.0"}},
    };
    for (const auto& step : steps) {
        const auto [sent, shown] = tick(step.status);
        EXPECT_EQ(sent.size(), step.sent) << step.what;
        EXPECT_EQ(shown, step.shown) << step.what;
    }
}

TEST_F(StatusTicks, APositionChangeCountsAtOneTenth) {
    struct Case {
        double from, to;
        bool sends;
    };
    // Rounding decides, not the distance moved: 12.34 to 12.36 goes from 12.3 to 12.4 and sends,
    // while the longer move from 12.31 to 12.34 stays at 12.3. Likewise 0.04 and 0.06 round to 0.0
    // and 0.1, and 99.96 and 99.99 both to 100.0.
    for (const auto& c : std::vector<Case>{{12.34, 12.36, true},
                                           {12.31, 12.34, false},
                                           {0.04, 0.06, true},
                                           {99.96, 99.99, false}}) {
        // A new emitter for each case keeps the last position of one from counting as the start of
        // the next. Its first tick always sends, so that event is taken off before the one under
        // test.
        StatusEmitter fresh;
        fresh.tick(track(7, c.from, true), app);
        events->take();
        fresh.tick(track(7, c.to, true), app);
        EXPECT_EQ(events->take().size(), c.sends ? 1u : 0u) << c.from << " to " << c.to;
    }
}

TEST_F(StatusTicks, WithoutControlsEventsFlowAndThePreviousValuesMoveOn) {
    {
        // The inner block gives the media slot back before install_controls locks it again.
        auto media = state->media.lock();
        (*media)->controls.reset();
    }
    // Track 7 is a new item here, with no controls to hear of it. Had the emitter put off
    // remembering it, the tick after install_controls would note metadata and "paused 1.0".
    EXPECT_EQ(tick(track(7, 0)).first.size(), 1u);
    install_controls();
    // The item and the playing state were taken as seen: a move alone touches nothing.
    const auto [sent, shown] = tick(track(7, 1));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(shown, Strings{});
}

TEST_F(StatusTicks, APoisonedCatalogueKeepsTheMetadataAndSetsTheState) {
    try {
        auto library = state->library.lock();
        // The exception leaves while the guard is still held, and unwinding through the guard is
        // what poisons the catalogue lock.
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    // The title can't be looked up now, so no metadata is noted, but the playback state needs no
    // catalogue and still goes out.
    const auto [sent, shown] = tick(track(7, 4));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(shown, Strings{"paused 4.0"});
}

TEST(ChangeKey, TellsApartTheSevenValuesAndNotTheDuration) {
    const Status base = track(7, 1.0, true);
    // Each variant starts from a new copy of base, so changes don't add up from one key to the
    // next.
    auto with = [&](auto change) {
        Status s = base;
        change(s);
        return change_key(s);
    };
    // Duration is left out of the key, so a status that differs in nothing else counts as
    // unchanged.
    EXPECT_EQ(change_key(base), with([](Status& s) { s.duration = 5; }));
    const std::vector<std::string> keys = {
        change_key(base),
        with([](Status& s) { s.trackId.reset(); }),
        with([](Status& s) {
            // The recording gets the same number as the track in base, so the key must tell the
            // two kinds of id apart and not just their values.
            s.trackId.reset();
            s.recordingId = 7;
        }),
        with([](Status& s) { s.playing = false; }),
        with([](Status& s) { s.position = 1.06; }),
        with([](Status& s) { s.ended = true; }),
        with([](Status& s) { s.error = "Speakers"; }),
        with([](Status& s) { s.output.reset(); }),
        with([](Status& s) {
            // Moves the text "Speakers" from the output to the error. A key that joined the texts
            // without marking their field would match the one for base.
            s.output.reset();
            s.error = "Speakers";
        }),
        // Texts cannot pass for one another across the fields.
        with([](Status& s) {
            // The text imitates punctuation that a key might put between its fields, to show that
            // content can't be taken for structure.
            s.error = "a)Some(1:b";
            s.output.reset();
        }),
        with([](Status& s) {
            s.error = "a";
            s.output = "b";
        }),
    };
    // Compares each pair once, since any two equal keys would hide a change from the page.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            EXPECT_NE(keys[i], keys[j]) << i << " and " << j;
        }
    }
}

TEST(RecordingTitle, IsTheFileNameWithoutItsLastExtension) {
    struct Case {
        std::string path, title;
    };
    // Only the last dot splits: "Friday.set.wav" keeps "Friday.set". A name that begins with its
    // only dot has no extension and stays whole, and a path ending in a slash has no file name, so
    // its title is empty. The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the three
    // bytes EF BF BD.
    for (const auto& c : std::vector<Case>{{"/r/S.wav", "S"},
                                           {"/r/Friday.set.wav", "Friday.set"},
                                           {"/r/.wav", ".wav"},
                                           {"/r/take", "take"},
                                           {"/r/", ""},
                                           {"/r/bad\xff.wav", "bad\xEF\xBF\xBD"}}) {
        EXPECT_EQ(recording_title(c.path), c.title) << c.path;
    }
}

// The meter ticks: a scripted spectrum and level per tick.
class MeterTicks : public ::testing::Test {
  protected:
    SpectrumEmitter::Bands lit() {
        SpectrumEmitter::Bands b{};
        // One band above zero is enough to make the whole spectrum count as lit.
        b[3] = 200;
        return b;
    }
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    AppHandle app{nullptr, events};
    SpectrumEmitter emitter;
};

TEST_F(MeterTicks, AnIdleStartSendsTwoDarkSpectraAndNoLevel) {
    for (int i = 0; i < 10; ++i) emitter.tick({}, 0, app);
    const auto sent = events->take();
    // The log holds events of every name, so a size of two also proves that no level was sent.
    ASSERT_EQ(sent.size(), 2u);
    std::string dark = "spectrum [0";
    // The string already holds the first zero, so 31 more make the 32 bands.
    for (int i = 1; i < 32; ++i) dark += ",0";
    dark += "]";
    EXPECT_EQ(sent, (Strings{dark, dark}));
}

TEST_F(MeterTicks, SpectraGoOnWhileLitAndTwiceAfter) {
    // The dark tick at index 1 uses one of the two dark sends, and the lit tick at index 2 gives
    // both back. Indexes 3 and 4 then send dark spectra, 5 and 6 are silent, and light at 7 starts
    // it again.
    const std::vector<bool> lit_ticks = {true, false, true, false, false, false, false, true};
    const std::vector<bool> sends = {true, true, true, true, true, false, false, true};
    for (std::size_t i = 0; i < lit_ticks.size(); ++i) {
        emitter.tick(lit_ticks[i] ? lit() : SpectrumEmitter::Bands{}, 0, app);
        EXPECT_EQ(events->named("spectrum").size(), sends[i] ? 1u : 0u) << "tick " << i;
        // named() only reads the log, so it has to be emptied here for the next tick to be counted
        // alone.
        events->take();
    }
}

TEST_F(MeterTicks, TheLevelFallsToZeroAfterAPauseAndStops) {
    // The player's own meter, paused after a full-scale peak.
    lumbra_player::spectrum::Analyser analyser;
    lumbra_player::spectrum::SharedRing ring;
    // The analyser carries its level from one peak_level call to the next, so starting at 1 lets
    // the loop below watch the whole fall.
    analyser.level = 1;
    emitter.tick(lit(), 1, app);
    events->take();
    // Forty ticks outlast the fall, so the upper bound on the count proves that sending stops once
    // zero has gone out.
    for (int i = 0; i < 40; ++i) {
        emitter.tick({}, lumbra_player::spectrum::peak_level(analyser, false, ring), app);
    }
    const auto levels = events->named("level");
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back(), "0.0");
    EXPECT_GE(levels.size(), 28u);
    EXPECT_LE(levels.size(), 30u);
    // Leaves out the last entry: zero may be sent once, as the end of the fall, and not before.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) EXPECT_NE(levels[i], "0.0") << i;
}

// The media keys against a script that notes every player call.
class ScriptedPlayer final : public MediaTarget {
  public:
    // Mutable because the player interface declares its commands const, while the script has to
    // note them.
    mutable Strings calls;
    Status now;
    Status status() const override { return now; }
    void play() const override { calls.push_back("play"); }
    void pause() const override { calls.push_back("pause"); }
    void toggle() const override { calls.push_back("toggle"); }
    void seek(double s) const override { calls.push_back("seek " + json_text(Json(s))); }
};

TEST(MediaKeys, ActOnThePlayerOrTellThePage) {
    using namespace media_event;
    constexpr auto back = SeekDirection::backward;
    constexpr auto forward = SeekDirection::forward;
    struct Case {
        const char* what;
        std::optional<double> loaded_at;  // none: nothing loaded
        MediaEvent event;
        Strings calls;
        Strings events;
    };
    // A plain seek moves by 10 s, and going back stops at zero: 25 becomes 15, but 4 becomes 0. A
    // span is seconds and nanoseconds, so {2, 500'000'000} is 2.5 s and takes 4 to 6.5 or 1.5.
    // Next and previous go to the page as events and call nothing on the player; volume, open,
    // raise and quit do neither.
    const std::vector<Case> cases = {
        {"play", 4, Play{}, {"play"}, {}},
        {"pause", 4, Pause{}, {"pause"}, {}},
        {"stop pauses", 4, Stop{}, {"pause"}, {}},
        {"toggle", 4, Toggle{}, {"toggle"}, {}},
        {"next with nothing loaded", std::nullopt, Next{}, {}, {"media \"next\""}},
        {"previous with nothing loaded", std::nullopt, Previous{}, {}, {"media \"previous\""}},
        {"seek backward at 4 s", 4, Seek{back}, {"seek 0.0"}, {}},
        {"seek backward at 25 s", 25, Seek{back}, {"seek 15.0"}, {}},
        {"seek forward", 4, Seek{forward}, {"seek 14.0"}, {}},
        {"seek by 2.5 s forward", 4, SeekBy{forward, {2, 500'000'000}}, {"seek 6.5"}, {}},
        {"seek by 2.5 s backward", 4, SeekBy{back, {2, 500'000'000}}, {"seek 1.5"}, {}},
        {"seek by 20 s backward", 5, SeekBy{back, {20, 0}}, {"seek 0.0"}, {}},
        {"set position", 4, SetPosition{{61, 250'000'000}}, {"seek 61.25"}, {}},
        {"volume", 4, SetVolume{0.2}, {}, {}},
        {"open URI", 4, OpenUri{"file:///x.wav"}, {}, {}},
        {"raise", 4, Raise{}, {}, {}},
        {"quit", 4, Quit{}, {}, {}},
    };
    for (const auto& c : cases) {
        ScriptedPlayer player;
        // Without a position the status keeps its defaults, which stand for a player with nothing
        // loaded.
        if (c.loaded_at) player.now = track(7, *c.loaded_at);
        auto events = std::make_shared<EventLog>();
        handle_media_event(c.event, player, AppHandle(nullptr, events));
        EXPECT_EQ(player.calls, c.calls) << c.what;
        EXPECT_EQ(events->take(), c.events) << c.what;
    }
}

TEST(MediaKeys, HugeSeeksStayFinite) {
    ScriptedPlayer player;
    player.now = track(7, 5);
    auto events = std::make_shared<EventLog>();
    // One second more than fits in 64 bits when counted in microseconds: 9223372036854 + 1.
    // Integer arithmetic in that unit would overflow.
    const MediaSpan most{std::numeric_limits<std::int64_t>::max() / 1'000'000 + 1, 0};
    handle_media_event(media_event::SeekBy{SeekDirection::backward, most}, player,
                       AppHandle(nullptr, events));
    handle_media_event(media_event::SeekBy{SeekDirection::forward, most}, player,
                       AppHandle(nullptr, events));
    ASSERT_EQ(player.calls.size(), 2u);
    EXPECT_EQ(player.calls[0], "seek 0.0");
    // Skips the five characters of "seek " to read the number. The target is about 9.22e12 s, so
    // the bound of 9.2e12 also rules out a seek cut down to something small.
    const double far = std::stod(player.calls[1].substr(5));
    EXPECT_TRUE(std::isfinite(far) && far > 9.2e12) << player.calls[1];
}

}  // namespace
}  // namespace lumbra_app_lib
