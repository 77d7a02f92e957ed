/*
 * Runs a dbus-daemon as a child process for as long as a PrivateBus object lives. The constructor
 * writes a configuration into the given folder, starts the daemon with its standard output on a
 * pipe and blocks until the address line has arrived, so clients can connect once it returns. If
 * the pipe or the start fails, the address stays empty.
 */
#pragma once
// A session bus of the test's own (dbus-daemon), stopped by its PID.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace lumbra_app_lib::testing {

// A session bus of our own: no service files, so no name is ever activated.
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        const auto config = folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                 "Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                 "busconfig.dtd\">\n<busconfig><type>session</type>"
                                 "<listen>unix:dir="
                              << folder.string()
                              << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Its complaints about resource limits in a container are noise here.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The strings are named locals because argv needs writable pointers that stay valid
        // through the spawn. With --nofork the daemon remains the spawned process, so pid_ is the
        // one to stop.
        std::string program = "dbus-daemon", nofork = "--nofork",
                    config_arg = "--config-file=" + config.string(), print = "--print-address=1";
        char* argv[] = {program.data(), nofork.data(), config_arg.data(), print.data(), nullptr};
        // A failed spawn leaves the PID unspecified; zero tells the destructor that there is
        // nothing to stop.
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held its own write end, the read below could never see end of file, and
        // a daemon that died without printing would hang the test.
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(out[0]);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, so no zombie is left and the daemon is gone when the destructor
            // returns.
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = 0;
    std::string address_;
};

}  // namespace lumbra_app_lib::testing
