#pragma once
// Test-only behaviour, switched on by LUMBRA_TEST_ environment variables read once at start-up.
// Every switch is inert when its variable is unset.

#include <optional>
#include <string>

#include "lumbra_app_lib/json.hpp"

namespace lumbra_app_lib::shell {

struct TestSwitches {
    // LUMBRA_TEST_CHOOSER: the folder chooser answers this path without showing a dialog; set
    // but empty, it answers as if the user cancelled.
    std::optional<std::string> chooser;
    // LUMBRA_TEST_GALLERY=1: the page shows the gallery of its controls instead of the library.
    bool gallery = false;
    // LUMBRA_TEST_CHAT=1: the page offers the WebDriver scripts a way into the chat view.
    bool chat = false;
};

// Reads the environment; call once, before any thread starts.
TestSwitches read_test_switches();

// The switches the page may read, as the object behind `window.__TAVIK_IPC__.test`: one key per
// switch that is set ("chooser": the scripted answer, "gallery": true, "chat": true), none outside
// tests.
Json page_test_switches(const TestSwitches& switches);

}  // namespace lumbra_app_lib::shell
