#pragma once
// The agent slot of the application state: at most one running agent process.
//
// Ownership and threading: the slot lives in AppState.agent, behind its Guarded; the record is
// filled by agent_start and taken out by agent_stop (agent.hpp). A record owns the child (its
// process group), the write end of the child's standard input and the two reader threads, which
// own the child's standard output and standard error. Dropping a record kills the group, reaps
// the child and joins the readers; the output reader takes the agent lock as it ends, so a record
// is never dropped while that lock is held.

#include <sys/types.h>

#include <memory>
#include <thread>

#include "lumbra_common/unique_fd.hpp"

namespace lumbra_app_lib {

struct AgentProcess {
    AgentProcess(pid_t pid, lumbra_common::UniqueFd input) : pid(pid), input(std::move(input)) {}
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    ~AgentProcess();

    pid_t pid;  // also the id of the child's own process group
    lumbra_common::UniqueFd input;
    // Last: asked to stop and joined before the members above go.
    std::jthread output_reader;
    std::jthread error_reader;
};

struct AgentSlot {
    std::unique_ptr<AgentProcess> process;  // empty while no agent runs
};

}  // namespace lumbra_app_lib
