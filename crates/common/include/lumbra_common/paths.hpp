#pragma once
// Where the program keeps its files. The home folder is "HOME"; when that is unset or not valid
// UTF-8, "." (the working directory) stands in for it.

#include <filesystem>

namespace lumbra_common {

std::filesystem::path home_dir();

// The application-support folder: "$XDG_DATA_HOME/local.lumbra.app" when XDG_DATA_HOME is an
// absolute path, otherwise the home folder joined with ".local/share/local.lumbra.app".
std::filesystem::path app_support_dir();

}  // namespace lumbra_common
