// The scripted agent as a program, for the tests that run it behind the real bridge: protocol
// lines on standard input, answers on standard output. Built on its own (never part of the page)
// into the build folder's ui/agent/scripted-agent.mjs.
import { createInterface } from "node:readline";
import { ScriptedAgent } from "./scripted-agent";

const agent = new ScriptedAgent({
  write: (line) => process.stdout.write(`${line}\n`),
  exit: () => process.exit(0),
});
createInterface({ input: process.stdin, crlfDelay: Infinity })
  .on("line", (line) => agent.receive(line))
  .on("close", () => process.exit(0));
