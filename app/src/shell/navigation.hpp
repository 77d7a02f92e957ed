#pragma once
// Which navigations the window allows: only the program's own documents ever load in it.

#include <string_view>

namespace lumbra_app_lib::shell {

enum class Navigation {
    allow,     // an app-scheme document
    hand_off,  // refused here, given to the system's handler for that kind of address
    refuse,    // refused and dropped
};

// `uri` is the target; `link_click` is true for a link the user followed. Only a followed http,
// https or mailto link is handed off: addresses set by script or by a driver are dropped, so a
// page cannot open outside programs on its own.
Navigation decide_navigation(std::string_view uri, bool link_click);

}  // namespace lumbra_app_lib::shell
