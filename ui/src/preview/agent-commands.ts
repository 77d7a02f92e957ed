// The agent commands on the preview's model: `agent_start` starts a scripted agent in the music
// folder (stopping the one before, which then says nothing more), `agent_send` hands it a line.
// Its lines come back as "agent" events and its end as "agent-exit", as from the back end.
import type { Model, Commands } from "./model";
import { text } from "./args";
import { ScriptedAgent, type StoredSession } from "./scripted-agent";

export function agent_commands(m: Model, delay?: number): Commands {
  // Sessions outlive an agent, as the real agent keeps them on disk.
  const sessions = new Map<string, StoredSession>();
  let current: { agent: ScriptedAgent; ended: boolean } | null = null;
  return {
    agent_start: () => {
      current = null;
      if (m.root === null) throw "no music folder set";
      const run = {
        ended: false,
        agent: new ScriptedAgent({
          delay,
          sessions,
          write: (line) => {
            if (current === run) m.hub.emit("agent", line);
          },
          exit: () => {
            run.ended = true;
            if (current === run) m.hub.emit("agent-exit", null);
          },
        }),
      };
      current = run;
      return m.root;
    },
    agent_send: (a, cmd) => {
      const line = text(cmd, a, "line");
      const run = current;
      if (run === null) throw "Claude isn't running";
      if (run.ended) throw "Broken pipe";
      // The agent reads the line later, as a process would.
      setTimeout(() => run.agent.receive(line), 0);
      return null;
    },
  };
}
