/*
 * Runs a program with its three standard streams on pipes, and later kills it with whatever shares
 * its process group. spawn_child makes the pipes, has SpawnSetup record the child's ends and
 * signal settings, then starts the program and hands our ends to the caller. The pid it returns is
 * also the group's id, which is what kill_and_reap signals.
 */
#include "agent/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

extern char** environ;

namespace lumbra_app_lib::agent {

namespace {

using lumbra_common::fail;
using lumbra_common::os_error;
using lumbra_common::Result;
using lumbra_common::UniqueFd;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// The flag is set as the pipe is made, so a child started meanwhile on another thread cannot
// inherit an end. The copies dup2 makes on 0, 1 and 2 do not carry it and stay open in the new
// program.
Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error(errno));
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The spawn's attributes and file actions, released however the spawn ends.
class SpawnSetup {
  public:
    SpawnSetup() {
        // Either call can fail alone, so each result is kept and the destructor destroys only what
        // was initialised.
        attributes_ok_ = posix_spawnattr_init(&attributes_) == 0;
        actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (attributes_ok_) posix_spawnattr_destroy(&attributes_);
        if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    }

    // 0 or the error number.
    int prepare(const std::filesystem::path& folder, const Pipe& in, const Pipe& out,
                const Pipe& err) {
        if (!attributes_ok_ || !actions_ok_) return ENOMEM;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // A group of its own, so that a stop reaches whatever the agent starts in turn.
        const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // The calls run in list order before the loop looks at their results, and the first error
        // is returned. Group 0 means the child's own pid. The empty mask keeps signals blocked on
        // our calling thread from staying blocked in the child, and an ignored SIGPIPE would
        // otherwise stay ignored across exec.
        for (const int r : {posix_spawnattr_setflags(&attributes_, flags),
                            posix_spawnattr_setpgroup(&attributes_, 0),
                            posix_spawnattr_setsigmask(&attributes_, &none),
                            posix_spawnattr_setsigdefault(&attributes_, &defaults),
                            posix_spawn_file_actions_adddup2(&actions_, in.read.get(), 0),
                            posix_spawn_file_actions_adddup2(&actions_, out.write.get(), 1),
                            posix_spawn_file_actions_adddup2(&actions_, err.write.get(), 2),
                            posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str())}) {
            if (r != 0) return r;
        }
        return 0;
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
    bool attributes_ok_ = false;
    bool actions_ok_ = false;
};

}  // namespace

Result<Child> spawn_child(const std::filesystem::path& program, const std::string& argument,
                          const std::filesystem::path& folder,
                          const std::vector<std::string>& environment) {
    auto in = make_pipe();
    if (!in) return std::unexpected(in.error());
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    SpawnSetup setup;
    if (const int r = setup.prepare(folder, *in, *out, *err); r != 0) return fail(os_error(r));

    // argv needs writable char pointers, hence the local copies; both live until posix_spawn has
    // returned.
    std::string name = program.string();
    std::string arg = argument;
    char* argv[] = {name.data(), arg.data(), nullptr};
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    // No PATH search is made. The folder change comes before the exec, so a relative `program`
    // would be looked up in `folder`.
    const int started =
        posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv, envp.data());
    // posix_spawn returns its error number instead of setting errno. On this return all six pipe
    // ends close with their owners.
    if (started != 0) return fail(os_error(started));
    // The child's ends close here, so that end of file comes when the child's own ends close.
    return Child{pid, std::move(in->write), std::move(out->read), std::move(err->read)};
}

// Takes a pid from spawn_child, once: 0 would signal our own group, and after the reaping the
// system may reuse the number.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::vector<std::string> environment_with_path(const std::string& path) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        // The "=" belongs to the match, so a variable such as PATHS is kept.
        if (!std::string_view(*entry).starts_with("PATH=")) out.emplace_back(*entry);
    }
    out.push_back("PATH=" + path);
    return out;
}

}  // namespace lumbra_app_lib::agent
