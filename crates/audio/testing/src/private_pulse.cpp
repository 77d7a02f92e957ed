/*
 * Connects the sound tests to a private PulseAudio server, either the fixture's or one a test
 * starts itself. The fixture's address and runtime folder come from two small files, and reading
 * them also sets the environment that client code and spawned programs inherit. An own server is a
 * child process with a temporary folder: restart() stops any earlier child, spawns the script and
 * polls with pactl until it answers, and the destructor kills the child before removing the
 * folder.
 */
#include "lumbra_audio_testing/private_pulse.hpp"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lumbra_audio_testing {

using lumbra_common::fail;
using lumbra_common::Result;

namespace {

std::optional<std::string> first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
    return line;
}

std::optional<PrivatePulse> read_private_pulse() {
    const char* dir = std::getenv("LUMBRA_TEST_PULSE_DIR");
    // An empty variable counts as unset, and so does an empty first line in either file below. The
    // environment is changed only after both values were read.
    if (!dir || !*dir) return std::nullopt;
    auto server = first_line(std::filesystem::path(dir) / "server");
    auto runtime = first_line(std::filesystem::path(dir) / "runtime");
    if (!server || !runtime) return std::nullopt;
    ::setenv("PULSE_SERVER", server->c_str(), 1);
    ::setenv("PULSE_COOKIE", (*runtime + "/cookie").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (*runtime + "/client.conf").c_str(), 1);  // autospawn off
    return PrivatePulse{*server, *runtime};
}

// Polls until pactl gets an answer from the server; false if the child ended first.
bool wait_until_answering(const std::string& server, Child& child) {
    // Up to 200 tries with 50 ms between them, so about 10 seconds plus the time pactl itself
    // takes.
    for (int i = 0; i < 200; ++i) {
        auto info = run({"pactl", "-s", server, "info"}, /*quiet=*/true);
        if (info && info->status == 0) return true;
        if (::kill(child.pid(), 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

const std::optional<PrivatePulse>& private_pulse() {
    // The static runs the read once, so the environment is set on the first call and later changes
    // to LUMBRA_TEST_PULSE_DIR have no effect.
    static const std::optional<PrivatePulse> pulse = read_private_pulse();
    return pulse;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

Result<Output> pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    if (private_pulse()) argv.insert(argv.end(), {"-s", private_pulse()->server});
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

Result<OwnPulseServer> OwnPulseServer::start() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/lumbra-pa.XXXXXX";
    if (!::mkdtemp(dir)) return fail("mkdtemp for a private server");
    OwnPulseServer server{std::string(dir)};
    if (auto started = server.restart(); !started) return fail(started.error());
    return server;
}

Result<void> OwnPulseServer::restart() {
    // The old server must be gone before a new one takes the same address; on the first start
    // there is no child and this does nothing.
    kill();
    auto child =
        Child::spawn({"bash", LUMBRA_PULSE_SERVER_SCRIPT, "run", dir_}, dir_ + "/server.log");
    if (!child) return fail(child.error());
    child_.emplace(std::move(*child));
    if (!wait_until_answering(server_, *child_)) {
        kill();
        return fail("the private server at " + server_ + " did not answer; see " + dir_ +
                    "/server.log");
    }
    return {};
}

void OwnPulseServer::kill() {
    if (child_) child_->kill_and_wait(SIGKILL);
    child_.reset();
}

OwnPulseServer::~OwnPulseServer() {
    if (dir_.empty()) return;
    kill();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace lumbra_audio_testing
