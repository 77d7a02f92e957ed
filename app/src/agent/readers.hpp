#pragma once
// The two threads of a running agent: one sends its output to the page line by line, the other
// copies its error output to ours.
//
// Threading: each runs on its own std::jthread, owned by the agent's record (agent_slot.hpp);
// asking it to stop ends it at its next wait on the pipe, whatever the pipe's other end does.

#include <sys/types.h>

#include <memory>
#include <stop_token>

#include "lumbra_app_lib/agent_slot.hpp"
#include "lumbra_app_lib/events.hpp"
#include "lumbra_app_lib/guarded.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_common/unique_fd.hpp"

namespace lumbra_app_lib::agent {

// An eventfd that a stop request signals; error: the system's.
lumbra_common::Result<lumbra_common::UniqueFd> make_wake();

// Sends each line of `output` as "agent"; once it ends (end of file, a read error, a line that is
// not UTF-8, a stop), "agent-exit" (null) when `slot` still holds the child `pid`. `slot` outlives
// the thread: its record joins the thread before it goes.
void read_output(std::stop_token stop, lumbra_common::UniqueFd output, lumbra_common::UniqueFd wake,
                 pid_t pid, Guarded<AgentSlot>* slot, std::shared_ptr<EventSink> events);

// Writes each line of `errors` to our standard error as "[agent] {line}".
void read_errors(std::stop_token stop, lumbra_common::UniqueFd errors,
                 lumbra_common::UniqueFd wake);

}  // namespace lumbra_app_lib::agent
