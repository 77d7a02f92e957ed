#include "lumbra_app_lib/agent.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "agent/child.hpp"
#include "agent/readers.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib {

namespace {

using lumbra_common::fail;
using lumbra_common::Result;

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// A relative path handed to the agent would resolve against the music folder, which holds
// downloaded files: it is taken against our own working folder instead.
std::filesystem::path anchored(const std::filesystem::path& path) {
    if (path.empty() || path.is_absolute()) return path;
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

Result<std::filesystem::path> music_folder(AppState& state) {
    auto library = state.library.lock();
    if (!library) return std::unexpected(library.error());
    auto root = (*library)->root_or_default();
    if (!root) return std::unexpected(root.error());
    if (!*root) return fail("no music folder set");
    return **root;
}

// The longest message the agent is sent, and how long one may wait for the agent to take it: a
// write that blocked could hold the page's every later command.
constexpr std::size_t kLongestLine = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kWriteWait{5000};

// Writes all of `bytes` to the non-blocking `fd`, waiting for room at most until `deadline`.
Result<void> write_whole(int fd, std::string_view bytes,
                         std::chrono::steady_clock::time_point deadline) {
    const std::size_t total = bytes.size();
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(lumbra_common::os_error(errno));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
        const int ready = left.count() > 0 ? ::poll(&room, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno != EINTR) return fail(lumbra_common::os_error(errno));
        if (ready == 0) {
            return fail("Claude isn't reading its input: " + std::to_string(total - bytes.size()) +
                        " of " + std::to_string(total) + " bytes sent");
        }
    }
    return {};
}

// Starts the child and its readers and fills the slot, all under the agent lock: an agent whose
// output ends at once then still finds itself in the slot as its output reader ends. What has to
// go is left in `discard`, to go once the lock is released (its output reader takes the lock as it
// ends): the half-started agent of a failure, or whatever the slot held.
Result<void> start_process(const AppHandle& app, const std::filesystem::path& node,
                           const std::filesystem::path& folder, const std::string& path,
                           std::unique_ptr<AgentProcess>& discard) {
    const auto could_not = [](const lumbra_common::Error& error) {
        return fail("could not start Claude: " + error.message());
    };
    auto output_wake = agent::make_wake();
    if (!output_wake) return could_not(output_wake.error());
    auto error_wake = agent::make_wake();
    if (!error_wake) return could_not(error_wake.error());
    const auto script = anchored(adapter_script(environment_value("LUMBRA_AGENT_BASE")));
    const auto environment = agent::environment_with_path(path);

    auto held = app.state().agent.lock();
    if (!held) return std::unexpected(held.error());
    auto child = agent::spawn_child(anchored(node), script.string(), folder, environment);
    if (!child) return could_not(child.error());
    discard = std::make_unique<AgentProcess>(child->pid, std::move(child->input));
    try {
        discard->output_reader =
            std::jthread(agent::read_output, std::move(child->output), std::move(*output_wake),
                         child->pid, &app.state().agent, app.events());
        discard->error_reader =
            std::jthread(agent::read_errors, std::move(child->errors), std::move(*error_wake));
    } catch (const std::system_error& error) {
        return fail("could not start Claude: " + std::string(error.what()));
    }
    std::swap((*held)->process, discard);
    return {};
}

}  // namespace

AgentProcess::~AgentProcess() {
    agent::kill_and_reap(pid);
    (void)input.close();
    // The readers are asked to stop and joined as their members go.
}

Result<void> agent_stop(Guarded<AgentSlot>& slot) {
    std::unique_ptr<AgentProcess> process;
    {
        auto held = slot.lock();
        if (!held) return std::unexpected(held.error());
        process = std::move((*held)->process);
    }
    // Outside the lock: the output reader takes it as it ends.
    process.reset();
    return {};
}

Result<std::string> agent_start(const AppHandle& app) {
    AppState& state = app.state();
    if (auto stopped = agent_stop(state.agent); !stopped) return std::unexpected(stopped.error());
    auto folder = music_folder(state);
    if (!folder) return std::unexpected(folder.error());
    const auto node = find_node(node_search_from_environment());
    if (!node) return fail("Node.js not found; install it or set LUMBRA_NODE");
    auto path = agent_path(anchored(*node), environment_value("PATH"));
    if (!path) return std::unexpected(path.error());

    std::unique_ptr<AgentProcess> discard;
    auto started = start_process(app, *node, *folder, *path, discard);
    discard.reset();
    if (!started) return std::unexpected(started.error());
    return lumbra_common::path_text(*folder);
}

Result<void> agent_send(AppState& state, std::string_view line) {
    if (line.size() > kLongestLine) {
        return fail("message too long for Claude: " + std::to_string(line.size()) +
                    " bytes, at most " + std::to_string(kLongestLine));
    }
    // One message is one line of the protocol; a line break inside would make two.
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return fail("a message for Claude must be one line");
    // The write goes to a copy of the pipe's end, outside the lock, so that an agent slow to read
    // holds up neither its own output reader nor a stop.
    std::optional<lumbra_common::UniqueFd> input;
    {
        auto held = state.agent.lock();
        if (!held) return std::unexpected(held.error());
        if (!(*held)->process) return fail("Claude isn't running");
        const int copy = ::fcntl((*held)->process->input.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return fail(lumbra_common::os_error(errno));
        input.emplace(copy);
    }
    const int flags = ::fcntl(input->get(), F_GETFL);
    if (flags < 0 || ::fcntl(input->get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(lumbra_common::os_error(errno));
    std::string bytes(line);
    bytes += '\n';
    return write_whole(input->get(), bytes, std::chrono::steady_clock::now() + kWriteWait);
}

}  // namespace lumbra_app_lib
