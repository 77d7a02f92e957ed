#include "shell/test_switches.hpp"

#include <cstdlib>

namespace lumbra_app_lib::shell {

TestSwitches read_test_switches() {
    TestSwitches switches;
    if (const char* chooser = std::getenv("LUMBRA_TEST_CHOOSER")) switches.chooser = chooser;
    return switches;
}

Json page_test_switches(const TestSwitches& switches) {
    Json page = Json::object();
    if (switches.chooser) page["chooser"] = *switches.chooser;
    return page;
}

}  // namespace lumbra_app_lib::shell
