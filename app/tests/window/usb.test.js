// The USB export through the real window, with LUMBRA_TEST_STICKS naming a generated tree whose
// mount point is a folder standing in for a stick: the stick list, an export with its events, both
// independent readers on the written tree, the recorded eject, and SIGTERM during an export.

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, truncateSync,
        writeFileSync} from 'node:fs';
import {userInfo} from 'node:os';
import {join, relative} from 'node:path';
import {fileURLToPath} from 'node:url';
import {after, before, test} from 'node:test';

import {invoke, makeFolders, makeLibrary, openSession, removeFolders, running, startXvfb, until} from './harness.js';

const readers = fileURLToPath(new URL('../../../crates/export/tests/reader/', import.meta.url));
const firstLine = 'Written by tavik. Exporting again rewrites PIONEER/.\n';

// One USB stick, 8:17 (/dev/sdb1 on /dev/sdb), labelled "TEST STICK", mounted in the media folder.
function makeSticks(folders) {
  const base = join(folders.base, 'sticks');
  const stick = join(base, 'media', userInfo().username, 'TESTSTICK');
  mkdirSync(stick, {recursive: true});
  const disk = join(base, 'sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb');
  mkdirSync(join(disk, 'sdb1'), {recursive: true});
  writeFileSync(join(disk, 'size'), '31250000\n');
  writeFileSync(join(disk, 'sdb1', 'partition'), '1\n');
  mkdirSync(join(base, 'sys/dev/block'), {recursive: true});
  symlinkSync(relative(join(base, 'sys/dev/block'), join(disk, 'sdb1')), join(base, 'sys/dev/block/8:17'));
  mkdirSync(join(base, 'run/udev/data'), {recursive: true});
  writeFileSync(join(base, 'run/udev/data/b8:17'),
                'E:ID_FS_LABEL=TEST_STICK\nE:ID_FS_LABEL_ENC=TEST\\x20STICK\nE:ID_FS_TYPE=vfat\n' +
                'E:ID_FS_VERSION=FAT32\n');
  mkdirSync(join(base, 'proc/self'), {recursive: true});
  writeFileSync(join(base, 'proc/self/mountinfo'),
                `40 1 8:17 / ${stick} rw,relatime shared:1 - vfat /dev/sdb1 rw\n`);
  return {base, stick};
}

function files(folder) {
  return readdirSync(folder, {recursive: true}).map((name) => join(folder, name));
}

// Collects the export events in the page.
const listen = (driver) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  window.__exportEvents = [];
  const ipc = window.__TAVIK_IPC__;
  Promise.all(['export-progress', 'export-done'].map((name) =>
    ipc.listen(name, (payload) => window.__exportEvents.push([name, payload])))).then(() => done());`);
const exportEvents = (driver) => driver.executeScript('return window.__exportEvents;');

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

test('a crate exported to the stand-in stick, read back and ejected', async () => {
  const folders = makeFolders('usb');
  const {state} = makeLibrary(folders);
  const {base, stick} = makeSticks(folders);
  const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_STICKS: base});
  const {driver} = session;
  try {
    const listed = await invoke(driver, 'usb_sticks', {});
    assert.equal(listed.ok, true, listed.error);
    assert.equal(listed.value.length, 1);
    assert.deepEqual({...listed.value[0], size: 0, free: 0},
                     {name: 'TEST STICK', path: stick, format: 'MS-DOS FAT32', fat32: true, size: 0,
                      free: 0, holds: 'empty', last: null});
    assert.equal(listed.value[0].size >= 31250000 * 512, true);

    await listen(driver);
    const crate = JSON.parse(state).crates[0];
    const selection = {crateIds: [crate.id], setIds: [], tags: [], library: false};
    assert.deepEqual(await invoke(driver, 'export_usb', {...selection, stick, replace: false}),
                     {ok: true, value: null});
    const done = await until('export-done in the page', async () =>
      (await exportEvents(driver)).find(([name]) => name === 'export-done'));
    assert.equal(done[1].error, null, JSON.stringify(done[1]));
    assert.ok(done[1].tracks > 0);
    const writing = (await exportEvents(driver)).filter(([name, p]) => name === 'export-progress' &&
                                                                      p.phase === 'writing');
    assert.deepEqual(writing.at(-1)[1], {phase: 'writing', done: done[1].tracks, total: done[1].tracks});

    const pdb = spawnSync('/usr/bin/python3', [join(readers, 'pdb_read.py'),
                                               join(stick, 'PIONEER/rekordbox/export.pdb')]);
    assert.equal(pdb.status, 0, pdb.stderr.toString());
    const anlz = files(join(stick, 'PIONEER/USBANLZ')).filter((f) => /ANLZ0000\.(DAT|EXT)$/.test(f));
    assert.equal(anlz.length, 2 * done[1].tracks);
    const read = spawnSync('/usr/bin/python3', [join(readers, 'anlz_read.py'), ...anlz]);
    assert.equal(read.status, 0, read.stderr.toString());

    const again = await invoke(driver, 'usb_sticks', {});
    assert.equal(again.value[0].holds, 'lumbra');
    assert.equal(again.value[0].last.tracks, done[1].tracks);
    assert.deepEqual(again.value[0].last.top, [crate.name]);

    assert.deepEqual(await invoke(driver, 'eject_stick', {stick: join(stick, 'PIONEER')}),
                     {ok: false, error: "that stick isn't mounted"});
    assert.deepEqual(await invoke(driver, 'eject_stick', {stick}), {ok: true, value: null});
    assert.equal(readFileSync(join(base, 'ejected'), 'utf8'),
                 'unmount /dev/sdb1\npower-off /dev/sdb\n');
  } finally {
    await session.close();
    await removeFolders(folders);
  }
});

test('SIGTERM during an export ends the program with the short marker on the stick', async () => {
  const folders = makeFolders('usb-stop');
  const {root} = makeLibrary(folders);
  const {base, stick} = makeSticks(folders);
  // A large track outside the music folder (so no refresh reads it), so that the copy is still
  // running when the signal comes; sparse, so it costs nothing to make, and a byte short of the
  // 4 GiB that FAT32 refuses.
  const big = join(folders.base, 'big.wav');
  copyFileSync(join(root, 'first.wav'), big);
  truncateSync(big, 4 * 1024 ** 3 - 1);
  // Its rows are the first track's, so that no background run finds work in it; its size and
  // time are the file's, as sync notes them.
  const added = spawnSync('/usr/bin/python3', ['-c', `
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
(template,) = db.execute("SELECT id FROM tracks ORDER BY id LIMIT 1").fetchone()
st = os.stat(sys.argv[2])
new = db.execute("INSERT INTO tracks (path, size, mtime, fingerprint, title, added_at) "
                 "VALUES (?, ?, ?, 'big', 'Big', 9999999999)",
                 (sys.argv[2], st.st_size, int(st.st_mtime))).lastrowid
for table in ("analysis", "track_fingerprints", "detail_waveforms"):
    columns = [row[1] for row in db.execute(f"PRAGMA table_info({table})") if row[1] != "track_id"]
    names = ", ".join(columns)
    db.execute(f"INSERT INTO {table} (track_id, {names}) SELECT ?, {names} FROM {table} "
               "WHERE track_id = ?", (new, template))
db.execute("INSERT OR IGNORE INTO detail_waveforms (track_id, per_second, peaks, envelope) "
           "VALUES (?, 150, x'01', x'01')", (new,))
db.commit()`, join(folders.data, 'local.lumbra.app', 'library.db'), big]);
  assert.equal(added.status, 0, added.stderr.toString());
  const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_STICKS: base});
  const {driver} = session;
  try {
    await listen(driver);
    // The whole library, newest first: the big track is copied first.
    const selection = {crateIds: [], setIds: [], tags: [], library: true};
    assert.deepEqual(await invoke(driver, 'export_usb', {...selection, stick, replace: false}),
                     {ok: true, value: null});
    await until('the copy to start', () => existsSync(join(stick, 'Contents')));
    const sent = Date.now();
    process.kill(session.programPid, 'SIGTERM');
    // A bound against a hang, not a measure: the figure is reported by hand.
    await until('the program to end', () => !running(session.programPid), 30);
    console.log(`ended ${Date.now() - sent} ms after SIGTERM`);
    assert.equal(readFileSync(join(stick, '.lumbra-export'), 'utf8'), firstLine);
    assert.equal(existsSync(join(stick, 'PIONEER/rekordbox/export.pdb')), false);
    assert.deepEqual(files(stick).filter((f) => f.endsWith('.lumbra-part')), []);
  } finally {
    await session.close().catch(() => {});
    await removeFolders(folders);
  }
});
