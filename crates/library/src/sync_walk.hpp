#pragma once
// The folder walk of sync: symbolic links followed, loops cut, named folders left out.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace lumbra_library {

// True for a folder that sync never enters: "_cut", "data", ".git", "staging" and the two
// recordings folders, matched exactly and with case.
bool skipped_folder(std::string_view name);

// Walks `root` depth-first, in the order the file system lists each folder, and calls `on_file`
// for every regular file reached (links followed), under the path through which it was reached,
// with its metadata (links followed).
// A root that is itself a regular file is handed on. Skipped folders (the root included) are
// neither entered nor handed on. Entries that cannot be read, broken links and links back into
// a folder of their own ancestry are passed over silently.
void walk_entries(
    const std::filesystem::path& root,
    const std::function<void(const std::filesystem::path&, const struct stat&)>& on_file);

}  // namespace lumbra_library
