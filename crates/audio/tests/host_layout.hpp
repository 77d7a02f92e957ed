#pragma once
// What both hosts must answer for the layout of the private test server: sinks "DeckA" and
// "DeckB" (deckA the default), each with its monitor source. FakeHost is scripted to the same
// layout, so the scripted tests and the server tests hold each other to one behaviour.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lumbra_audio/host.hpp"

namespace lumbra_audio::testing_layout {

inline std::vector<std::string> names(const std::vector<Device>& devices) {
    std::vector<std::string> out;
    for (const Device& d : devices) out.push_back(d.name.value_or("<unreadable>"));
    return out;
}

inline const Device* by_name(const std::vector<Device>& devices, const std::string& name) {
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const Device& d) { return d.name == name; });
    return it == devices.end() ? nullptr : &*it;
}

inline void expect_deck_layout(Host& host) {
    const auto outputs = host.devices(Direction::Output);
    ASSERT_TRUE(outputs.has_value()) << outputs.error().full();
    EXPECT_EQ(names(*outputs), (std::vector<std::string>{"DeckA", "DeckB"}));

    const auto inputs = host.devices(Direction::Input);
    ASSERT_TRUE(inputs.has_value()) << inputs.error().full();
    EXPECT_NE(by_name(*inputs, "Monitor of DeckA"), nullptr);
    EXPECT_NE(by_name(*inputs, "Monitor of DeckB"), nullptr);
    EXPECT_EQ(by_name(*inputs, "DeckA"), nullptr);

    const auto def = host.default_device(Direction::Output);
    ASSERT_TRUE(def.has_value()) << def.error().full();
    ASSERT_TRUE(def->has_value());
    EXPECT_EQ((*def)->name, "DeckA");

    const auto config = host.default_config(**def, Direction::Output);
    ASSERT_TRUE(config.has_value()) << config.error().full();
    EXPECT_EQ(config->channels, 2);
    EXPECT_GT(config->rate, 0u);
    EXPECT_FALSE(config->buffer_range.has_value());

    // A device that is not there is refused by the call that names it.
    const Device ghost{"no-such-device", "Ghost"};
    const auto ghost_config = host.default_config(ghost, Direction::Output);
    ASSERT_FALSE(ghost_config.has_value());
    EXPECT_NE(ghost_config.error().full().find("no-such-device"), std::string::npos);
    const auto ghost_input = host.open_input(
        ghost, *config, [](const InputBuffer&) {}, [](const StreamError&) {});
    EXPECT_FALSE(ghost_input.has_value());
}

}  // namespace lumbra_audio::testing_layout
