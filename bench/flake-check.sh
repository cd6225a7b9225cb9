#!/usr/bin/env bash
# The whole suite on a busy machine: builds as ./test does, starts BUSY
# busy loops (default: one fewer than the cores), then runs the suite RUNS
# times in a row (default 20) with ctest -j<cores>, and counts the runs
# with a failure. The busy loops are this script's own and end with it.
# Not run by CI; a check that no test depends on the machine's speed.
#
#   bench/flake-check.sh                    RUNS=20, BUSY=nproc-1
#   RUNS=10 BUSY=14 bench/flake-check.sh
#   RUNS=30 bench/flake-check.sh -R test_e2e   more ctest options after
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cores="$(nproc)"
runs="${RUNS:-20}"
busy="${BUSY:-$((cores > 1 ? cores - 1 : 1))}"
BUILD_DIR="$build" "$root/tools/build.sh" >/dev/null

loops=()
stop_loops() { [ "${#loops[@]}" -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for _ in $(seq "$busy"); do
  sh -c 'while :; do :; done' &
  loops+=("$!")
done

logs="$(mktemp -d "${TMPDIR:-/tmp}/flake-check.XXXXXX")"
failed=0
for run in $(seq "$runs"); do
  if (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$cores" "$@") >"$logs/run-$run.log" 2>&1; then
    echo "run $run: passed"
  else
    failed=$((failed + 1))
    echo "run $run: FAILED (log: $logs/run-$run.log)"
    grep -E '^FAIL!|Loc: ' "$logs/run-$run.log" | head -6 || true
  fi
done
echo "$((runs - failed)) of $runs runs passed beside $busy busy loops (ctest -j$cores; logs in $logs)"
[ "$failed" -eq 0 ]
