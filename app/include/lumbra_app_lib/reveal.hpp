#pragma once
// `reveal`: shows a file in the user's file manager without opening it. First the file manager's
// own D-Bus call (org.freedesktop.FileManager1.ShowItems on the session bus), which selects the
// item and opens nothing; when that fails, `xdg-open` on the file's parent folder, never on the
// file itself (which would open, and might run, it).
//
// Threading: blocking; runs on the calling thread and waits for the file manager or xdg-open.

#include <filesystem>
#include <optional>
#include <string_view>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib {

// `path` must be absolute. `search_path` is where xdg-open is looked for (PATH's form). Errors:
// "cannot reveal `{path}`: not an absolute path", and xdg-open's start failure (os_error's text;
// none on the search path is ENOENT's). xdg-open's exit status is ignored.
lumbra_common::Result<void> reveal(std::string_view path, std::string_view search_path);

// The first `name` in the folders of `search_path` that is an executable regular file. Empty and
// relative entries are skipped: they would resolve against whatever the current folder is.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

}  // namespace lumbra_app_lib
