#pragma once
// One step of a JSON pointer, as the parse records repeated keys and the readers look them up.

#include <string>
#include <string_view>

namespace lumbra_app_lib {

// "/" followed by the key with "~" written "~0" and "/" written "~1".
inline std::string pointer_step(std::string_view key) {
    std::string out = "/";
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace lumbra_app_lib
