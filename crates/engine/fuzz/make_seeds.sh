#!/bin/sh
# Small seed files for the mutated-file sweep: one second of a chord over noise in every
# container and sample format the engine reads, each with a few tags.
# Usage: crates/engine/fuzz/make_seeds.sh SEED_DIR
set -eu
dir=${1:?usage: make_seeds.sh SEED_DIR}
mkdir -p "$dir"
source_wav="$dir/.source.wav"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i "sine=frequency=220:duration=1:sample_rate=44100" \
  -f lavfi -i "anoisesrc=d=1:c=pink:r=44100:a=0.1" \
  -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" "$source_wav"
tags="-metadata title=Seed -metadata artist=Sweep -metadata genre=House -metadata comment=x"
make() {
  name=$1
  shift
  # shellcheck disable=SC2086
  ffmpeg -nostdin -y -loglevel error -i "$source_wav" $tags "$@" "$dir/$name"
}
make u8.wav -c:a pcm_u8
make s16.wav -c:a pcm_s16le
make s24.wav -c:a pcm_s24le
make f32.wav -c:a pcm_f32le
make mono16.wav -ac 1 -c:a pcm_s16le
make rf64.wav -c:a pcm_s24le -rf64 always
make s16.aiff -c:a pcm_s16be -write_id3v2 1
make a.mp3 -c:a libmp3lame -b:a 64k -id3v2_version 3 -metadata TBPM=124 -metadata TKEY=8A
make a.flac -c:a flac -metadata BPM=124 -metadata INITIALKEY=Am
make a.ogg -c:a libvorbis -q:a 1
make a.m4a -c:a aac -b:a 64k
make alac.m4a -c:a alac
rm -f "$source_wav"
ls -l "$dir"
