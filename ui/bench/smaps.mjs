// A process's memory: its resident size, its descendants of a name, and its resident memory by
// kind of mapping, in MB (kinds under 1 MB left out): anonymous memory, also split by the
// mapping's size (the allocators' and the script heap's regions are the large ones), the heap,
// shared memory, libraries and other files.
import { readFileSync, readdirSync } from "node:fs";

export function smaps(pid) {
  const text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  const kinds = {};
  let kind = null;
  let size = 0;
  const bySize = {};
  for (const line of text.split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[3];
      size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1048576;
      if (name === "") kind = "anon";
      else if (name.startsWith("/memfd:")) kind = name.split(" ")[0];
      else if (name.startsWith("[")) kind = name;
      else if (name.includes(".so")) kind = "libs";
      else kind = "file:" + name.slice(0, 40);
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && kind) {
      const mb = Number(rss[1]) / 1024;
      kinds[kind] = (kinds[kind] ?? 0) + mb;
      if (kind === "anon") {
        const bucket = size >= 64 ? "anon>=64M" : size >= 4 ? "anon4-64M" : size >= 1 ? "anon1-4M" : "anon<1M";
        bySize[bucket] = (bySize[bucket] ?? 0) + mb;
      }
    }
  }
  const out = {};
  for (const [k, v] of Object.entries({ ...kinds, ...bySize })) if (v >= 1) out[k] = Math.round(v);
  return out;
}

// The process's descendants named `name` (as /proc's comm holds it, cut at 15 characters).
export function descendants(pid, name) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      names.set(Number(entry), comm);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended while we looked
    }
  }
  const found = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      if (names.get(c) === name.slice(0, 15)) found.push(c);
      walk(c);
    }
  };
  walk(pid);
  return found;
}

// Resident memory in MB.
export const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? NaN) / 1024;
