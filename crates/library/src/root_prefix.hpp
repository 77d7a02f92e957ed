#pragma once
// The music folder as the folder walk and the path ranges see it.

#include <filesystem>
#include <string>

#include "lumbra_common/text.hpp"

namespace lumbra_library {

// Without trailing "/" (but "/" stays "/"), so that "music/" and "music" mean the same folder and
// the prefix never ends in "//".
inline std::string normal_root(const std::filesystem::path& root) {
    std::string text = root.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// The text every stored path below `root` begins with.
inline std::string root_prefix(const std::filesystem::path& root) {
    const std::string text = normal_root(root);
    return lumbra_common::lossy_utf8(text == "/" ? text : text + "/");
}

}  // namespace lumbra_library
