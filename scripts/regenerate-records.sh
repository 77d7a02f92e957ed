#!/bin/sh
# Rewrites the committed per-file records of the generated tracks (crates/engine/tests/golden/
# records.txt) from the current code. Run it only when a change of analysis results is meant, and
# review the diff before committing it. Usage: scripts/regenerate-records.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
ninja -C "$build" lumbra_engine_tests
out="$root/crates/engine/tests/golden/records.txt"
LUMBRA_TEST_TMP=${LUMBRA_TEST_TMP:-/tmp} LUMBRA_TEST_WRITE_RECORDS="$out" \
  "$build/crates/engine/lumbra_engine_tests" --gtest_filter='RecordGuard.*'
git -C "$root" --no-pager diff --stat -- "$out"
