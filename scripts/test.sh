#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test, first in the normal build and
# then in the ASan+UBSan build. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${LUMBRA_SKIP_INSTALL:-0}" != 1 ]; then scripts/install-deps.sh; fi

jobs=$(nproc)
# Unity builds: each target's sources are compiled in batches, so the heavy headers (the standard
# library, GoogleTest, the sanitizers' instrumentation of them) are parsed once per batch instead
# of once per file; this more than halves the compile time of the test binaries.
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_UNITY_BUILD=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

# Debug information is most of the compile time and nothing here reads it: the normal build goes
# without, the sanitizer builds keep line tables (-g1) for their reports.
run_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
# -O1 keeps the sanitizer build's tests quick while keeping its reports exact.
run_build build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DLUMBRA_SANITIZE=ON -DLUMBRA_BENCHMARKS=OFF

# A narrow ThreadSanitizer build: only the test binaries of the real-time code (sound host, player,
# recorder) and of the shell, run directly, so the sound-server tests (their own binaries,
# labelled "pulse") stay out: libpulse is not instrumented. GLib and GIO are not either; races
# inside them are suppressed (scripts/tsan-suppressions.txt). LUMBRA_TSAN=0 skips it.
if [ "${LUMBRA_TSAN:-1}" != 0 ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DLUMBRA_TSAN=ON \
    -DLUMBRA_BENCHMARKS=OFF
  tsan_tests=()
  for t in lumbra_audio_tests lumbra_player_tests lumbra_recorder_tests lumbra_app_lib_tests; do
    if ninja -C build/tsan -t query "$t" >/dev/null 2>&1; then tsan_tests+=("$t"); fi
  done
  cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
  for t in "${tsan_tests[@]}"; do
    bin=$(find build/tsan -name "$t" -type f -executable -print -quit)
    LUMBRA_TEST_TMP=$(dirname "$bin") \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt" \
      "$bin"
  done
fi
