#include "lumbra_common/paths.hpp"

#include <cstdlib>
#include <string_view>

#include "lumbra_common/text.hpp"

namespace lumbra_common {

std::filesystem::path home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !is_valid_utf8(home)) return ".";
    return home;
}

std::filesystem::path app_support_dir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid for XDG_DATA_HOME and are ignored, as the base-directory rules
    // say.
    if (data != nullptr && data[0] == '/' && is_valid_utf8(data)) {
        return std::filesystem::path(data) / "local.lumbra.app";
    }
    return home_dir() / ".local/share/local.lumbra.app";
}

}  // namespace lumbra_common
