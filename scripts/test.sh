#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test, first in the normal build,
# then in the ASan+UBSan build and in a narrow ThreadSanitizer build. Exits non-zero on the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${LUMBRA_SKIP_INSTALL:-0}" != 1 ]; then scripts/install-deps.sh; fi

jobs=$(nproc)
# Each stage says how long it took, so a slow one on a small machine can be found in CI's log.
stage() {
  local what=$1 start=$SECONDS
  shift
  "$@"
  echo "== $what: $((SECONDS - start)) s on $jobs cores"
}

# Unity builds: each target's sources are compiled in batches, so the heavy headers (the standard
# library, GoogleTest, the sanitizers' instrumentation of them) are parsed once per batch instead
# of once per file; this more than halves the compile time of the test binaries.
configure() {
  local dir=$1
  shift
  local start=$SECONDS
  cmake -S . -B "$dir" -G Ninja -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
  echo "== configure $dir: $((SECONDS - start)) s"
}
run_tests() {
  stage "test $1" ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

# Debug information is most of the compile time and nothing here reads it: the normal build goes
# without, the sanitizer builds keep line tables (-g1) for their reports; -O1 keeps the sanitizer
# build's tests quick while keeping its reports exact.
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DLUMBRA_SANITIZE=ON -DLUMBRA_BENCHMARKS=OFF

# A narrow ThreadSanitizer build: only the test binaries of the real-time code (sound host, player,
# recorder) and of the shell, run directly, so the sound-server tests (their own binaries,
# labelled "pulse") stay out: libpulse is not instrumented. GLib and GIO are not either; races
# inside them are suppressed (scripts/tsan-suppressions.txt). LUMBRA_TSAN=0 skips it.
tsan=${LUMBRA_TSAN:-1}
tsan_tests=()
if [ "$tsan" != 0 ]; then
  configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DLUMBRA_TSAN=ON -DLUMBRA_BENCHMARKS=OFF
  for t in lumbra_audio_tests lumbra_player_tests lumbra_recorder_tests lumbra_app_lib_tests; do
    if ninja -C build/tsan -t query "$t" >/dev/null 2>&1; then tsan_tests+=("$t"); fi
  done
fi

stage "build build/release" cmake --build build/release -j "$jobs"

# Much of the normal build's test time is spent waiting (sound played in real time, windows
# drawn, servers started), so the sanitizer builds start beside the tests, at the lowest
# priority: the tests keep the cores they ask for and the compiler takes what is left. Once the
# tests are done, whatever is left of those builds goes on in the foreground at normal priority
# (a machine busy with other work would otherwise starve them). Their output goes to a log that
# is shown when a build fails.
head_start() {
  nice -n 19 cmake --build build/asan -j "$jobs" >build/asan.log 2>&1 || return 0
  if [ "$tsan" != 0 ]; then
    nice -n 19 cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}" \
      >build/tsan.log 2>&1 || return 0
  fi
}
# Parent first, so that no new child starts after its children were listed.
kill_tree() {
  local children child
  children=$(pgrep -P "$1" || true)
  kill "$1" 2>/dev/null || true
  for child in $children; do kill_tree "$child"; done
}
mkdir -p build
head_start &
builds=$!
trap 'kill_tree $builds' EXIT

# Builds what the head start left of a sanitizer tree; shows its log when that fails.
finish_build() {
  local dir=$1
  shift
  if ! stage "build $dir (rest of it)" cmake --build "$dir" -j "$jobs" "$@" >"$dir.log" 2>&1; then
    tail -n 200 "$dir.log"
    echo "the $dir build failed" >&2
    return 1
  fi
  grep "^== build $dir" "$dir.log" || true
}

run_tests build/release
kill_tree "$builds"
wait "$builds" 2>/dev/null || true
trap - EXIT
finish_build build/asan
run_tests build/asan

if [ "$tsan" != 0 ]; then
  finish_build build/tsan --target "${tsan_tests[@]}"
  start=$SECONDS
  for t in "${tsan_tests[@]}"; do
    bin=$(find build/tsan -name "$t" -type f -executable -print -quit)
    LUMBRA_TEST_TMP="$PWD/$(dirname "$bin")" \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt" \
      "$bin"
  done
  echo "== test build/tsan: $((SECONDS - start)) s on $jobs cores"
fi
