/*
 * Starts programs with posix_spawnp and collects their results. run() captures standard output
 * through a pipe, reads it to the end and then reaps the program, while Child leaves the program
 * running and owns its pid until it is waited for. A pid_ of -1 means there is nothing left to
 * signal or reap, and the move constructor, both waits and the destructor all rely on it.
 */
#include "lumbra_audio_testing/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lumbra_common/unique_fd.hpp"

extern char** environ;

namespace lumbra_audio_testing {

using lumbra_common::fail;
using lumbra_common::os_error;
using lumbra_common::Result;

namespace {

// The pointers borrow the strings of `argv`, which must outlive the spawn call; the closing null
// is the end marker that exec expects.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// An exit code of 3 gives 3; a program ended by a signal gives -1.
int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<Output> run(const std::vector<std::string>& argv, bool quiet) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other spawned programs, where a stray write end
    // would hold back the end of file. The dup2 below gives the child a standard output without
    // that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno).context("pipe"));
    lumbra_common::UniqueFd read_end(fds[0]);
    lumbra_common::UniqueFd write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto args = c_argv(argv);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number, so `rc` is used here and not errno.
    if (rc != 0) return fail(os_error(rc).context("start " + argv[0]));
    (void)write_end.close();

    Output output;
    char buffer[4096];
    // Reading comes before waitpid: a program that fills the pipe would block forever if nobody
    // drained it. End of file arrives only because this process closed its own write end above.
    for (;;) {
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n > 0)
            output.out.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    output.status = exit_status(status);
    return output;
}

Result<Child> Child::spawn(const std::vector<std::string>& argv, const std::string& stdout_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order they were added, so standard error is duplicated from the
        // already opened log.
        if (stdout_path.ends_with(".log"))  // a log takes the program's standard error too
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    auto args = c_argv(argv);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error(rc).context("start " + argv[0]));
    return Child(pid);
}

// The source is left with -1, so its destructor does not kill the program that now belongs to this
// object.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child::~Child() {
    if (pid_ > 0) kill_and_wait(SIGKILL);
}

int Child::kill_and_wait(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused by the system; -1 keeps a later call from signalling a
    // stranger.
    pid_ = -1;
    return status;
}

int Child::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return exit_status(status);
}

}  // namespace lumbra_audio_testing
