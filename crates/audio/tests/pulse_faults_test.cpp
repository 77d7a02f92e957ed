// PulseHost when its server dies under it: a private server of the test's own, killed by its PID.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host_layout.hpp"
#include "lumbra_audio/pulse_host.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"

namespace lumbra_audio {
namespace {

using namespace std::chrono_literals;
using lumbra_audio_testing::OwnPulseServer;

TEST(PulseHostFaults, EveryCallFailsNamingItWhileTheServerIsGoneThenRecovers) {
    LUMBRA_REQUIRE_PRIVATE_PULSE();
    auto server = OwnPulseServer::start();
    ASSERT_TRUE(server.has_value()) << server.error().full();
    PulseHost host(server->server());
    testing_layout::expect_deck_layout(host);

    const Device deck_a{"deckA", "DeckA"};
    const Device monitor{"deckA.monitor", "Monitor of DeckA"};
    const StreamConfig config{2, 44100, SampleFormat::F32, std::nullopt};
    std::atomic<int> output_errors = 0;
    auto output = host.open_output(
        deck_a, config, 1024, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); },
        [&](const StreamError&) { ++output_errors; });
    ASSERT_TRUE(output.has_value()) << output.error().full();
    ASSERT_TRUE((*output)->start().has_value());

    server->kill();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!(*output)->failure() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE((*output)->failure().has_value()) << "the open stream never reported failure";
    EXPECT_EQ(output_errors, 1);

    struct Call {
        const char* message;  // the top-level message names the call
        std::function<std::optional<lumbra_common::Error>()> run;
    };
    auto error_of = [](auto result) -> std::optional<lumbra_common::Error> {
        if (result) return std::nullopt;
        return result.error();
    };
    const Call calls[] = {
        {"list output devices", [&] { return error_of(host.devices(Direction::Output)); }},
        {"list input devices", [&] { return error_of(host.devices(Direction::Input)); }},
        {"read the default output device",
         [&] { return error_of(host.default_device(Direction::Output)); }},
        {"read the default input device",
         [&] { return error_of(host.default_device(Direction::Input)); }},
        {"read the configuration of deckA",
         [&] { return error_of(host.default_config(deck_a, Direction::Output)); }},
        {"open output on deckA",
         [&] { return error_of(host.open_output(deck_a, config, 1024, {}, {})); }},
        {"open the default output", [&] { return error_of(host.open_default_output({}, {})); }},
        {"open input on deckA.monitor",
         [&] { return error_of(host.open_input(monitor, config, {}, {})); }},
    };
    for (const Call& call : calls) {
        const auto error = call.run();
        ASSERT_TRUE(error.has_value()) << call.message << " did not fail";
        EXPECT_EQ(error->message(), call.message);
        EXPECT_NE(error->full().find("pa_context_connect: "), std::string::npos) << error->full();
    }

    ASSERT_TRUE(server->restart().has_value());
    testing_layout::expect_deck_layout(host);
    output->reset();  // a stream of the dead connection goes quietly
}

}  // namespace
}  // namespace lumbra_audio
