/*
 * Checks the scripted FakeHost without a sound server: its device answers, its failure switches,
 * how it drives stream callbacks, and the names and sizes of the sample formats. Most tests script
 * the same two decks and then act as the server themselves, calling pull() to demand output,
 * push_input() to deliver input and vanish() to remove a device. The last stream test uses threads
 * to hold a callback open while its stream is destroyed.
 */
#include "lumbra_audio/fake_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "host_layout.hpp"

namespace lumbra_audio {
namespace {

using namespace std::chrono_literals;

// The private test server's layout, scripted.
void script_decks(FakeHost& host) {
    // Each deck is a stereo 44100 Hz output with a matching input named after it with a ".monitor"
    // suffix. The tests below rely on these names and on deckA being the default in both
    // directions.
    const StreamConfig deck{2, 44100, SampleFormat::I16, std::nullopt};
    host.add_device({"deckA", "DeckA", true, false, deck});
    host.add_device({"deckB", "DeckB", true, false, deck});
    host.add_device({"deckA.monitor", "Monitor of DeckA", false, true, deck});
    host.add_device({"deckB.monitor", "Monitor of DeckB", false, true, deck});
    host.set_default(Direction::Output, "deckA");
    host.set_default(Direction::Input, "deckA.monitor");
}

TEST(FakeHost, AnswersLikeThePrivateServer) {
    FakeHost host;
    script_decks(host);
    // The expectations live in a shared helper, so the fake is held to the layout described there
    // and not to a copy in this test.
    testing_layout::expect_deck_layout(host);
}

TEST(FakeHost, SwitchesFailTheCallsTheyName) {
    FakeHost host;
    script_decks(host);
    // A device without a description must be listed with none. It is added last, and the check on
    // back() below relies on the listing keeping that order.
    host.add_device({"nameless", std::nullopt, true, false, {}});
    const Device deck_a{"deckA", "DeckA"};

    auto listed = host.devices(Direction::Output);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->back(), (Device{"nameless", std::nullopt}));

    // The switch is turned on and off again to show that it affects the call only while set.
    host.fail_config("deckA", true);
    EXPECT_FALSE(host.default_config(deck_a, Direction::Output).has_value());
    host.fail_config("deckA", false);
    EXPECT_TRUE(host.default_config(deck_a, Direction::Output).has_value());

    host.fail_open("deckA", true);
    auto refused = host.open_output(deck_a, {}, 1024, [](std::span<float>) {}, {});
    ASSERT_FALSE(refused.has_value());
    // The message must name both the action and the device, and the refused stream must not appear
    // in opened().
    EXPECT_NE(refused.error().message().find("open output on deckA"), std::string::npos);
    EXPECT_TRUE(host.opened().empty());

    host.fail_default_open(true);
    EXPECT_FALSE(host.open_default_output([](std::span<float>) {}, {}).has_value());

    host.fail_listing(true);
    EXPECT_FALSE(host.devices(Direction::Output).has_value());
    EXPECT_FALSE(host.default_device(Direction::Output).has_value());

    host.fail_listing(false);
    // Having no default is not an error: the call succeeds, and the optional inside its result is
    // empty.
    host.set_default(Direction::Output, std::nullopt);
    auto none = host.default_device(Direction::Output);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(FakeHost, OutputsArePulledInWholeBuffersOnlyOnceStarted) {
    FakeHost host;
    script_decks(host);
    std::vector<std::size_t> pulls;
    // A buffer of 256 stereo frames is 512 samples, the size each callback must be handed.
    auto stream = host.open_output({"deckA", "DeckA"}, {2, 44100, SampleFormat::F32, {}}, 256,
                                   [&](std::span<float> out) {
                                       pulls.push_back(out.size());
                                       std::fill(out.begin(), out.end(), 0.25f);
                                   },
                                   {});
    ASSERT_TRUE(stream.has_value());
    // The stream is open but not started, so the pull yields no entry for it, and the exact match
    // on `pulls` at the end shows the callback was not run either.
    EXPECT_TRUE(host.pull(512).empty());
    ASSERT_TRUE((*stream)->start().has_value());
    // 512 frames are two buffers of 256, hence two callbacks of 512 samples, joined into one entry
    // of 1024 samples for the one started stream.
    const auto produced = host.pull(512);
    ASSERT_EQ(produced.size(), 1u);
    EXPECT_EQ(produced[0], std::vector<float>(1024, 0.25f));
    EXPECT_EQ(pulls, (std::vector<std::size_t>{512, 512}));
}

TEST(FakeHost, VanishingEndsInputsWithDeviceGoneAndFailsOutputs) {
    FakeHost host;
    script_decks(host);
    std::atomic<int> data = 0;
    std::vector<StreamError::Kind> errors;
    auto input = host.open_input(
        {"deckA.monitor", "Monitor of DeckA"}, {}, [&](const InputBuffer&) { ++data; },
        [&](const StreamError& e) { errors.push_back(e.kind); });
    auto output = host.open_output({"deckA", "DeckA"}, {}, 1024, [](std::span<float>) {}, {});
    ASSERT_TRUE(input.has_value() && output.has_value());
    ASSERT_TRUE((*input)->start().has_value());
    // Eight bytes of I16 are four samples, or two stereo frames. The 1 expected from push_input
    // matches the single started input on that device.
    const std::byte bytes[8]{};
    EXPECT_EQ(host.push_input("deckA.monitor", {bytes, SampleFormat::I16}), 1u);

    host.vanish("deckA.monitor");
    host.vanish("deckA");
    // The input reports through its error callback. The output was given an empty one, so its loss
    // is read from failure() below.
    EXPECT_EQ(errors, (std::vector{StreamError::Kind::DeviceGone}));
    // After the device is gone a push reaches no stream, and the data count stays at the 1 from
    // before.
    EXPECT_EQ(host.push_input("deckA.monitor", {bytes, SampleFormat::I16}), 0u);
    EXPECT_EQ(data, 1);
    EXPECT_TRUE((*output)->failure().has_value());
}

TEST(FakeHost, DestroyingAStreamWaitsForACallbackInProgress) {
    FakeHost host;
    script_decks(host);
    // A promise can be set only once, so the callback must run exactly once: the pull of 64 frames
    // matches the 64-frame buffer.
    std::promise<void> entered;
    std::atomic<bool> release = false, callback_done = false;
    auto stream = host.open_output({"deckA", "DeckA"}, {}, 64,
                                   [&](std::span<float>) {
                                       entered.set_value();
                                       while (!release) std::this_thread::yield();
                                       callback_done = true;
                                   },
                                   {});
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE((*stream)->start().has_value());
    std::jthread pump([&] { host.pull(64); });
    // Waits until the callback is really running; otherwise the stream could be destroyed before
    // the callback began and the test would prove nothing.
    entered.get_future().wait();

    bool done_when_destroyed = false;
    std::jthread destroyer([&] {
        stream->reset();
        // Records whether the callback had finished by the time reset() returned. The plain bool
        // is safe to read later because join() comes first.
        done_when_destroyed = callback_done;
    });
    // Give a destructor that does not wait the chance to return early.
    std::this_thread::sleep_for(50ms);
    // Only now can the callback end. A destructor that returned during the sleep would have
    // recorded false.
    release = true;
    destroyer.join();
    EXPECT_TRUE(done_when_destroyed);
    EXPECT_EQ(host.live_streams(), 0u);
}

TEST(SampleFormat, NamesAndSizes) {
    struct Case {
        SampleFormat format;
        const char* name;
        std::size_t bytes;
    };
    // The 24-bit formats count 4 bytes, not 3, the same as their 32-bit neighbours.
    const Case cases[] = {
        {SampleFormat::I8, "I8", 1},         {SampleFormat::I16, "I16", 2},
        {SampleFormat::I24, "I24", 4},       {SampleFormat::I32, "I32", 4},
        {SampleFormat::I64, "I64", 8},       {SampleFormat::U8, "U8", 1},
        {SampleFormat::U16, "U16", 2},       {SampleFormat::U24, "U24", 4},
        {SampleFormat::U32, "U32", 4},       {SampleFormat::U64, "U64", 8},
        {SampleFormat::F32, "F32", 4},       {SampleFormat::F64, "F64", 8},
        {SampleFormat::DsdU8, "DsdU8", 1},   {SampleFormat::DsdU16, "DsdU16", 2},
        {SampleFormat::DsdU32, "DsdU32", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample_format_name(c.format), c.name);
        // The format's name is added to the message, since a bare size mismatch would not show
        // which row failed.
        EXPECT_EQ(sample_bytes(c.format), c.bytes) << c.name;
    }
}

}  // namespace
}  // namespace lumbra_audio
