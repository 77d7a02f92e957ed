// Measures, in the browser it runs in, the chat thread with 500 messages (prompts, and answers in
// Markdown with lists, code and links, every other one with a tool card): drawn from nothing to
// the next frame, and one streamed piece added to its last answer, to the next frame. Results
// land in window.benchResults.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Thread } from "../../src/agent/Thread";
import type { Message } from "../../src/agent/thread";
import "../../src/styles/theme.css";
import "../../src/agent/chat.css";

const MESSAGES = 500;
const RUNS = 15;
const frame = () =>
  new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)));

function answer(i: number): string {
  return [
    `Here is what I found for **request ${i}**: three tracks match, one is missing.`,
    `- *Opener* by Mara Quell, 124 BPM, 8A\n- *Peak* by Vex Halden, 130 BPM, 9A\n- \`Last Train Home\` is not in the library`,
    `See [the notes](https://example.org/notes/${i}) or run:\n\n\`\`\`\nls sets/${i}\n\`\`\``,
  ].join("\n\n");
}

function thread(): Message[] {
  return Array.from({ length: MESSAGES }, (_, i): Message => {
    if (i % 2 === 0) {
      return { id: `m${i}`, role: "user", parts: [{ type: "text", text: `Find the tracks of set ${i}:\n1. Opener\n2. Peak` }] };
    }
    const parts: Message["parts"] = [{ type: "text", text: answer(i) }];
    if (i % 4 === 1) {
      parts.push({ type: "tool", id: `t${i}`, title: "List the music folder", kind: "read", status: "completed", output: "sets/\ninbox/" });
    }
    return { id: `m${i}`, role: "assistant", parts };
  });
}

async function main() {
  const host = document.getElementById("root")!;
  const messages = thread();
  const results: Record<string, number[]> = { render: [], script: [], chunk: [] };
  for (let run = 0; run < RUNS; run++) {
    const root = createRoot(host);
    const t0 = performance.now();
    flushSync(() => root.render(<Thread messages={messages} running={false} onAnswer={() => {}} />));
    results.script!.push(performance.now() - t0);
    results.render!.push((await frame()) - t0);
    // One more piece of the last answer, as while the agent streams it.
    const last = messages[messages.length - 1]!;
    const text = last.parts[0]!.type === "text" ? last.parts[0]!.text : "";
    const grown = [...messages.slice(0, -1), { ...last, parts: [{ type: "text" as const, text: `${text} more` }, ...last.parts.slice(1)] }];
    const t1 = performance.now();
    flushSync(() => root.render(<Thread messages={grown} running onAnswer={() => {}} />));
    results.chunk!.push((await frame()) - t1);
    root.unmount();
  }
  (window as { benchResults?: unknown }).benchResults = {
    messages: MESSAGES,
    results,
  };
}

void main();
