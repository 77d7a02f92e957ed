#!/usr/bin/env bash
# Set matching in the program beside the engine alone, each size in a process of its own and
# pinned to one core, with the load average before each part:
#   app/bench/set_match_bench.sh BUILD [FOLDER] [CORE] [EARLIER]
# BUILD is a build folder with the benchmarks (LUMBRA_BENCHMARKS); FOLDER (default
# /tmp/set-match-bench) gets the 1 GB take and the catalogues, which are made once and kept.
# EARLIER, a folder holding set_match_bench and fingerprint_bench of an earlier build, runs each
# part with those first, so that both sets of figures come from one run.
set -euo pipefail
build=${1:?usage: set_match_bench.sh BUILD [FOLDER] [CORE] [EARLIER]}
folder=${2:-/tmp/set-match-bench}
core=${3:-0}
earlier=${4:-}
bench="$build/app/bench/set_match_bench"
engine="$build/crates/engine/bench/fingerprint_bench"

# Runs one part (PROGRAM ARGS...) with the earlier build's program of that name when given, then
# with this one.
both() {
  local program=$1
  shift
  if [ -n "$earlier" ]; then
    echo "-- earlier build"
    taskset -c "$core" "$earlier/$(basename "$program")" "$@"
    echo "-- this build"
  fi
  taskset -c "$core" "$program" "$@"
}

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ ! -f "$folder/catalogue-10000.db" ]; then
  "$bench" make "$folder"
fi
for tracks in 60 2000 10000; do
  both "$bench" match "$folder" "$tracks"
done
echo "engine alone: fingerprint_bench match 10000 60 (load $(cut -d' ' -f1-3 /proc/loadavg))"
both "$engine" match 10000 60
"$bench" recordings "$folder" 500
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
