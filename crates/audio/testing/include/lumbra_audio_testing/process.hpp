#pragma once
// Running helper programs (pactl, paplay, parec, sox) from tests, without a shell.

#include <sys/types.h>

#include <string>
#include <vector>

#include "lumbra_common/error.hpp"

namespace lumbra_audio_testing {

struct Output {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // standard output
};

// Runs the program (looked up on PATH) to its end; standard error goes to the test's unless
// `quiet`, which discards it (polling a server that is still starting).
lumbra_common::Result<Output> run(const std::vector<std::string>& argv, bool quiet = false);

// A program running beside the test; killed and reaped by its PID when it goes.
class Child {
  public:
    // Standard output goes to `stdout_path` when it is not empty.
    static lumbra_common::Result<Child> spawn(const std::vector<std::string>& argv,
                                              const std::string& stdout_path = {});
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Sends the signal and waits for the program to end; returns its wait status.
    int kill_and_wait(int signal);
    // Waits for the program to end on its own; returns its exit status or -1.
    int wait();

  private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

}  // namespace lumbra_audio_testing
