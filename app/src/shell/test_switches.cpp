/*
 * Reads the test variables into a struct and turns that struct into the JSON object the page sees.
 */
#include "shell/test_switches.hpp"

#include <cstdlib>
#include <string_view>

namespace lumbra_app_lib::shell {

TestSwitches read_test_switches() {
    TestSwitches switches;
    if (const char* chooser = std::getenv("LUMBRA_TEST_CHOOSER")) switches.chooser = chooser;
    // Only the exact text "1" turns it on; "0", "true" and an empty value leave it off.
    if (const char* gallery = std::getenv("LUMBRA_TEST_GALLERY"))
        switches.gallery = std::string_view(gallery) == "1";
    if (const char* chat = std::getenv("LUMBRA_TEST_CHAT"))
        switches.chat = std::string_view(chat) == "1";
    return switches;
}

Json page_test_switches(const TestSwitches& switches) {
    Json page = Json::object();
    if (switches.chooser) page["chooser"] = *switches.chooser;
    if (switches.gallery) page["gallery"] = true;
    if (switches.chat) page["chat"] = true;
    return page;
}

}  // namespace lumbra_app_lib::shell
