#pragma once
// The private PulseAudio of the sound tests. The CTest fixture starts one server for the whole run
// and names its folder in LUMBRA_TEST_PULSE_DIR; tests that kill a server start one of their own.
// No test ever reaches the user's server: the address is set as PULSE_SERVER for this process and
// every program it starts, and nothing here autospawns.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumbra_audio_testing/process.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_audio_testing {

struct PrivatePulse {
    std::string server;       // "unix:<runtime>/native"
    std::string runtime_dir;  // the server's runtime folder and HOME
};

// Read from LUMBRA_TEST_PULSE_DIR on first use (none when unset or unreadable); points PULSE_SERVER
// and the client's cookie file at it.
const std::optional<PrivatePulse>& private_pulse();

// The CI variable is set: a missing server fails instead of skipping.
bool in_ci();

// pactl / paplay / parec arguments against the fixture's server come first in `args`.
lumbra_common::Result<Output> pactl(const std::vector<std::string>& args);

// A server of the test's own, with the same layout as the fixture's, stopped by its PID.
class OwnPulseServer {
  public:
    static lumbra_common::Result<OwnPulseServer> start();
    OwnPulseServer(OwnPulseServer&&) = default;
    ~OwnPulseServer();

    const std::string& server() const { return server_; }
    // Kills the server outright (SIGKILL, as a crash would) and reaps it.
    void kill();
    // Starts a server again at the same address.
    lumbra_common::Result<void> restart();

  private:
    OwnPulseServer(std::string dir) : dir_(std::move(dir)), server_("unix:" + dir_ + "/native") {}
    std::string dir_;
    std::string server_;
    std::optional<Child> child_;
};

}  // namespace lumbra_audio_testing

// In a test body: skips the test when the private server is missing, and fails it in CI.
#define LUMBRA_REQUIRE_PRIVATE_PULSE()                                                          \
    do {                                                                                        \
        if (!::lumbra_audio_testing::private_pulse()) {                                         \
            if (::lumbra_audio_testing::in_ci())                                                \
                FAIL() << "LUMBRA_TEST_PULSE_DIR is not set: run the sound tests with ctest";   \
            GTEST_SKIP() << "LUMBRA_TEST_PULSE_DIR is not set: run the sound tests with ctest"; \
        }                                                                                       \
    } while (0)
