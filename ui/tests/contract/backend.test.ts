// The page against the real back end: its command registry and a library_state answer, printed
// by the program LUMBRA_UI_CONTRACT_PROGRAM names (CTest builds and passes it).
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { COMMANDS } from "../support/command-table";
import { EVENTS, problems } from "../support/json-forms";

const program = process.env.LUMBRA_UI_CONTRACT_PROGRAM;

function run(what: string): unknown {
  return JSON.parse(execFileSync(program!, [what], { encoding: "utf8" }));
}

describe.skipIf(program === undefined || program === "")("the real back end", () => {
  it("registers its commands under the page's names and keys", () => {
    const registry = run("registry") as Record<string, string[]>;
    const rows = Object.entries(registry).filter(([name]) => name !== "agent_stop");
    expect(rows.length).toBeGreaterThan(0);
    for (const [name, keys] of rows) {
      expect(COMMANDS[name], `${name} is not a command the page knows`).toBeDefined();
      expect(keys, name).toEqual(COMMANDS[name]!.keys);
    }
  });

  it("answers library_state in the form the page reads", () => {
    const state = run("library-state") as { tracks: unknown[]; crates: unknown[]; savedSets: unknown[] };
    expect(state.tracks.length).toBeGreaterThan(0);
    expect(state.crates.length).toBeGreaterThan(0);
    expect(state.savedSets.length).toBeGreaterThan(0);
    expect(problems(state, COMMANDS.library_state!.result, "library_state")).toEqual([]);
  });

  it('answers refresh_status and sends "status" in the forms the page reads', () => {
    const cases = run("refresh-status") as Array<{ answer: unknown; event: unknown }>;
    expect(cases).toHaveLength(8);
    for (const { answer, event } of cases) {
      expect(problems(answer, COMMANDS.refresh_status!.result, "refresh_status")).toEqual([]);
      expect(problems(event, EVENTS.library!, "library")).toEqual([]);
    }
  });
});
