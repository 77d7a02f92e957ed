#pragma once
// The page's files, compiled into the executable as a GResource and served on the app scheme.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra_app_lib::shell {

// The scheme of the program's own documents, and the address the window opens.
inline constexpr std::string_view app_scheme = "lumbra";
inline constexpr std::string_view start_uri = "lumbra://app/index.html";

// The MIME type for a file name by its extension (ASCII letters folded), or none for a type the
// page does not use; such files are not served. Explicit, because module scripts are refused
// under a guessed type.
std::optional<std::string_view> mime_type_for(std::string_view file_name);

// The resource path for the path part of an app-scheme address: "/" and "" give the index page;
// ".." segments, empty segments and backslashes give none.
std::optional<std::string> resource_path_for(std::string_view uri_path);

}  // namespace lumbra_app_lib::shell
