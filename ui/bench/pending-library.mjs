// A generated catalogue made reachable, for the benchmarks that start the program over a library
// with part of it still to analyse. The catalogue's paths are moved under `root` and a file is
// made at each: an analysed track gets an empty file of its stored size and time, so the start-up
// scan finds it unchanged and its fingerprint is stored as present; a track without an analysis
// gets real audio (a hard link to one of a few generated pieces), so the refresh analyses it and
// sends its events as it would for a user.
import { linkSync, mkdirSync, openSync, closeSync, ftruncateSync, futimesSync, statSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";

const PREFIX = "/home/dj/Music/vux-crates";
// What the catalogue stores for a fingerprint; the landmarks themselves are never read here.
const FINGERPRINT_VERSION = 1;

function sql(db, text, input) {
  const r = spawnSync("sqlite3", input === undefined ? [db, text] : [db], {
    encoding: "utf8",
    input: input ?? undefined,
    maxBuffer: 1 << 28,
  });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return r.stdout;
}

// Three minutes of generated music: a decaying kick on every beat under a held tone.
function piece(path, index) {
  const period = 60 / (118 + 3 * index);
  const tone = 220 + 30 * index;
  const made = spawnSync("ffmpeg", [
    "-v", "error", "-y", "-f", "lavfi",
    "-i", `aevalsrc=0.8*sin(2*PI*55*t)*exp(-20*mod(t\\,${period}))+0.2*sin(2*PI*${tone}*t):s=44100:d=180`,
    "-ac", "2", "-b:a", "320k", path,
  ]);
  if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
}

// Returns the root folder to store as the library's, and how many tracks are left to analyse.
export function make_reachable(db, root, pieces = 6) {
  // The pieces sit beside the root, on its file system, so that they can be linked.
  const made = join(dirname(root), "pieces");
  mkdirSync(made, { recursive: true });
  const audio = [];
  for (let i = 0; i < pieces; i++) {
    const path = join(made, `piece-${i}.mp3`);
    piece(path, i);
    audio.push(path);
  }
  const rows = sql(
    db,
    "SELECT t.id, t.size, t.mtime, EXISTS (SELECT 1 FROM analysis a WHERE a.track_id = t.id), " +
      `substr(t.path, ${PREFIX.length + 1}) FROM tracks t ORDER BY t.id;`,
  )
    .split("\n")
    .filter((line) => line !== "");
  const updates = ["BEGIN;"];
  let pending = 0;
  for (const line of rows) {
    const [id, size, mtime, analysed, ...rest] = line.split("|");
    const path = join(root, rest.join("|"));
    mkdirSync(dirname(path), { recursive: true });
    if (analysed === "1") {
      const fd = openSync(path, "w");
      ftruncateSync(fd, Number(size));
      futimesSync(fd, Number(mtime), Number(mtime));
      closeSync(fd);
      updates.push(
        `INSERT OR REPLACE INTO track_fingerprints VALUES (${id}, ${FINGERPRINT_VERSION}, x'', 1);`,
      );
    } else {
      linkSync(audio[pending++ % audio.length], path);
      const st = statSync(path);
      updates.push(`UPDATE tracks SET size = ${st.size}, mtime = ${Math.floor(st.mtimeMs / 1000)} WHERE id = ${id};`);
    }
  }
  const quoted = root.replaceAll("'", "''");
  updates.push(`UPDATE tracks SET path = '${quoted}' || substr(path, ${PREFIX.length + 1});`);
  updates.push(`INSERT OR REPLACE INTO settings (key, value) VALUES ('root', '${quoted}');`);
  updates.push("COMMIT;");
  const script = join(dirname(db), "reachable.sql");
  writeFileSync(script, updates.join("\n"));
  sql(db, `.read ${script}`);
  return { root, pending, tracks: rows.length };
}
