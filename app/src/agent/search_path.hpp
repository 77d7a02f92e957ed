#pragma once
// PATH's form: folders separated by ":".

#include <string>
#include <string_view>
#include <vector>

namespace lumbra_app_lib::agent {

// The absolute folders of `search_path`, in order; empty and relative entries are left out, since
// they resolve against whatever folder is current.
std::vector<std::string> absolute_entries(std::string_view search_path);

}  // namespace lumbra_app_lib::agent
