// A music folder that looks like a DJ's: genre folders, tagged MP3, FLAC, WAV and M4A files by
// many artists, accented and non-Latin titles, very long names, one file without tags, and a set
// folder with sections. Every file is a few seconds of generated sound (a beat at the genre's
// tempo over a tone), so that the catalogue's analysis has something to find and runs quickly.

import {spawnSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';

import {listFolder} from './harness.js';

const GENRES = [
  ['Techno', 128], ['House', 124], ['Deep House', 120], ['Drum & Bass', 174],
  ['Disco', 116], ['Électronique', 122], ['Downtempo', 96],
];
const ARTISTS = [
  'Nina Kraviz', 'Âme', 'Sébastien Léger', 'Röyksopp', 'Ryuichi Sakamoto 坂本龍一',
  'DJ Koze', 'Björk', 'Motor City Drum Ensemble', 'Peggy Gou', 'Ólafur Arnalds',
  'Floating Points', 'Kölsch', 'Рома Вишневский', 'Honey Dijon',
];
const TITLES = [
  'Café Noir à Minuit', 'Midnight Drive', 'Über den Wolken', 'Ritual (Extended Mix)',
  'Señorita Electrónica', 'Velvet Signal', 'Tōkyō Rain', 'Gold Pulse (Dub)',
  'Северное сияние', 'Deep Echo', 'Orbit Fever', 'Shadow Motion (Original Mix)',
  'A Very Long Title That Keeps Going Past Every Column Width (Extended Club Version Remastered 2024)',
  'Night City', 'Fièvre du samedi', 'Machine Love',
];
const FORMATS = [
  ['mp3', ['-c:a', 'libmp3lame', '-b:a', '192k']],
  ['flac', ['-c:a', 'flac']],
  ['wav', ['-c:a', 'pcm_s16le']],
  ['m4a', ['-c:a', 'aac', '-b:a', '160k']],
];

function ffmpeg(args) {
  const made = spawnSync('ffmpeg', ['-nostdin', '-y', '-loglevel', 'error', ...args]);
  if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
}

// One file of `seconds` with a kick at `bpm` over a tone; `tags` as ffmpeg metadata.
function track(file, bpm, tone, seconds, tags, codec) {
  const beat = 60 / bpm;
  const expr = `0.5*sin(2*PI*${tone}*t)*0.4+0.8*sin(2*PI*55*t)*exp(-30*mod(t\\,${beat}))`;
  const meta = Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
  ffmpeg(['-f', 'lavfi', '-i', `aevalsrc=${expr}:s=22050:d=${seconds}`, '-ac', '2', ...meta, ...codec, file]);
}

// Makes `count` tracks (at least 20) under ~/Music/vux-crates and lists them into the test's
// catalogue with the fixture, analysed. Returns the folder and the catalogue's answer.
export function makeDjLibrary(folders, count = 40, seconds = 6) {
  const root = join(folders.home, 'Music', 'vux-crates');
  for (let i = 0; i < count; i++) {
    const [genre, bpm] = GENRES[i % GENRES.length];
    const artist = ARTISTS[(i * 5) % ARTISTS.length];
    const title = TITLES[i % TITLES.length] + (i >= TITLES.length ? ` ${Math.floor(i / TITLES.length) + 1}` : '');
    const [ext, codec] = FORMATS[i % FORMATS.length];
    // A few files sit in the set folder, so that the catalogue has a crate with sections.
    const folder = i < 6 ? join(root, 'sets', 'Friday at Ø', i < 3 ? 'Opening' : 'Peak')
                         : join(root, genre, artist);
    mkdirSync(folder, {recursive: true});
    const file = join(folder, `${artist} - ${title}.${ext}`.replace(/\//g, '-'));
    const tone = 110 * 2 ** ((i * 7) % 12 / 12);
    track(file, bpm + (i % 3), tone, seconds, {title, artist, genre}, codec);
  }
  // A file straight from a recorder: no tags at all.
  track(join(root, 'untitled recording 0007.wav'), 120, 196, seconds, {}, ['-c:a', 'pcm_s16le']);
  return {root, state: listFolder(folders, root)};
}
