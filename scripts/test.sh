#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test, first in the normal build and
# then in the ASan+UBSan build. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${LUMBRA_SKIP_INSTALL:-0}" != 1 ]; then scripts/install-deps.sh; fi

jobs=$(nproc)
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
# -O1 keeps the sanitizer build's tests quick while keeping its reports exact.
run_build build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DLUMBRA_SANITIZE=ON -DLUMBRA_BENCHMARKS=OFF
