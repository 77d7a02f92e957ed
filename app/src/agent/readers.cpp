#include "agent/readers.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "agent/line_reader.hpp"

namespace lumbra_app_lib::agent {

namespace {

using lumbra_common::UniqueFd;

// Runs `each` on every line of `pipe` until it ends or a stop is asked for; then closes the pipe.
void each_line(const std::stop_token& stop, UniqueFd pipe, const UniqueFd& wake,
               const std::function<void(std::string)>& each) {
    std::stop_callback on_stop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        if (::write(fd, &one, sizeof one) < 0) {
            // Only a full counter fails, and then the reader is woken already.
        }
    });
    LineReader lines(pipe.get(), wake.get());
    while (auto line = lines.next()) each(std::move(*line));
}

void send_event(const std::shared_ptr<EventSink>& events, const char* event, Json payload) {
    if (!events) return;
    try {
        events->emit(event, std::move(payload));
    } catch (...) {
        // Events are best-effort: a sink that fails loses this one event only.
    }
}

}  // namespace

lumbra_common::Result<UniqueFd> make_wake() {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) return lumbra_common::fail(lumbra_common::os_error(errno));
    return UniqueFd(fd);
}

void read_output(std::stop_token stop, UniqueFd output, UniqueFd wake, pid_t pid,
                 Guarded<AgentSlot>* slot, std::shared_ptr<EventSink> events) {
    each_line(stop, std::move(output), wake,
              [&](std::string line) { send_event(events, "agent", Json(std::move(line))); });
    // A stopped agent is out of the slot, a replaced one has another there: neither is told.
    auto held = slot->lock();
    if (held && (*held)->process && (*held)->process->pid == pid) {
        send_event(events, "agent-exit", Json(nullptr));
    }
}

void read_errors(std::stop_token stop, UniqueFd errors, UniqueFd wake) {
    each_line(stop, std::move(errors), wake, [](std::string line) {
        line.insert(0, "[agent] ");
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    });
}

}  // namespace lumbra_app_lib::agent
