// The scripted agent as a program, for the tests that run it behind the real bridge: protocol
// lines on standard input, answers on standard output. Built on its own (never part of the page)
// into the build folder's ui/agent/scripted-agent.mjs. It imports nothing, so the built file runs
// the same whether node takes it for a module or a script (copied to a ".js" name, say).
import { ScriptedAgent } from "./scripted-agent";

const agent = new ScriptedAgent({
  write: (line) => process.stdout.write(`${line}\n`),
  exit: () => process.exit(0),
});

let pending = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk: string) => {
  pending += chunk;
  for (let end = pending.indexOf("\n"); end >= 0; end = pending.indexOf("\n")) {
    const line = pending.slice(0, end).replace(/\r$/, "");
    pending = pending.slice(end + 1);
    agent.receive(line);
  }
});
process.stdin.on("end", () => process.exit(0));
