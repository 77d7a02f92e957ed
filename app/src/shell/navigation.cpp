/*
 * Decides from a target's scheme, and from whether the user followed a link, if a navigation loads
 * here, goes to the system or is dropped. An address without a valid scheme is refused.
 */
#include "shell/navigation.hpp"

#include <array>

#include "shell/assets.hpp"

namespace lumbra_app_lib::shell {

namespace {

// The scheme of an absolute address in lower case, or "" when it has none.
std::string scheme_of(std::string_view uri) {
    std::string scheme;
    for (char c : uri) {
        if (c == ':') return scheme;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // A digit, plus, minus or dot may not come first: "h2:x" yields "h2", but "2h:x" and
        // "/a:b" yield an empty text.
        if (!letter && !(other && !scheme.empty())) return {};
        scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return {};
}

}  // namespace

Navigation decide_navigation(std::string_view uri, bool link_click) {
    const std::string scheme = scheme_of(uri);
    if (scheme == app_scheme) return Navigation::allow;
    constexpr std::array<std::string_view, 3> outside{"http", "https", "mailto"};
    for (auto s : outside)
        if (scheme == s) return link_click ? Navigation::hand_off : Navigation::refuse;
    return Navigation::refuse;
}

}  // namespace lumbra_app_lib::shell
