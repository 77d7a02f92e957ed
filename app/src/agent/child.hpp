#pragma once
// Starting the agent's process: its own process group, a working folder, an environment, and
// its three standard streams on pipes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lumbra_common/error.hpp"
#include "lumbra_common/unique_fd.hpp"

namespace lumbra_app_lib::agent {

// Our ends of a started child's pipes; the child's ends are closed here. Every end is
// close-on-exec, so no other child inherits one.
struct Child {
    pid_t pid;  // also its process group's id
    lumbra_common::UniqueFd input;
    lumbra_common::UniqueFd output;
    lumbra_common::UniqueFd errors;
};

// Runs `program` with the one `argument` in `folder`, with `environment` ("NAME=value" entries)
// and the default disposition of SIGPIPE, which we ignore. Error: the system's text (os_error).
lumbra_common::Result<Child> spawn_child(const std::filesystem::path& program,
                                         const std::string& argument,
                                         const std::filesystem::path& folder,
                                         const std::vector<std::string>& environment);

// Kills the child's whole process group and reaps the child; failures (a group already gone)
// are ignored.
void kill_and_reap(pid_t pid);

// Our environment with "PATH" set to `path` alone.
std::vector<std::string> environment_with_path(const std::string& path);

}  // namespace lumbra_app_lib::agent
