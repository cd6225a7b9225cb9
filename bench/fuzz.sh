#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs every target for
# SECONDS (default 60), all at once. Each starts from a copy of its corpus and
# its past crashes in build-fuzz/fuzz-work/<target>/; new corpus files stay
# there, never in the repository. Prints per target the executions, the time
# run and whether it crashed, hung, leaked or ran out of memory; the inputs
# that did are in that target's artifacts/ folder.
#
#   bench/fuzz.sh [SECONDS] [TARGET...]     targets: scan recording strtoint jpeg
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(scan recording strtoint jpeg)
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

"$root/tools/install-deps.sh" fuzz
cmake -S "$root" -B "$build" -DBRAVELKO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

pids=()
for t in "${targets[@]}"; do
    work="$build/fuzz-work/$t"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$root/fuzz/corpus/$t/"* "$work/corpus/"
    if [[ -d "$root/fuzz/regressions/$t" ]] && compgen -G "$root/fuzz/regressions/$t/*" >/dev/null; then
        cp "$root/fuzz/regressions/$t/"* "$work/corpus/"
    fi
    (
        cd "$work"
        set +e
        QT_QPA_PLATFORM=offscreen "$build/bin/fuzz_$t" "$work/corpus" \
            -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
            -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/log.txt" 2>&1
        echo $? >"$work/exit-code"
    ) &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

failed=0
printf '%-10s %14s %8s %10s  %s\n' target executions seconds "exec/s" result
for t in "${targets[@]}"; do
    work="$build/fuzz-work/$t"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -1)
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log.txt" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log.txt" | tail -1)
    result=ok
    for kind in crash timeout leak oom slow-unit; do
        if compgen -G "$work/artifacts/$kind-*" >/dev/null; then
            result="$kind: $(ls "$work/artifacts/" | grep "^$kind-" | head -1)"
            failed=1
        fi
    done
    if [[ "$result" == ok && "$(cat "$work/exit-code")" != 0 ]]; then
        result="exit code $(cat "$work/exit-code"), see $work/log.txt"
        failed=1
    fi
    printf '%-10s %14s %8s %10s  %s\n' "$t" "${runs:-?}" "${time:-?}" "${rate:-?}" "$result"
done
exit "$failed"
