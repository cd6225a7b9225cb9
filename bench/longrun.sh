#!/usr/bin/env bash
# Long unattended runs of the program against the simulated camera, with
# their figures (memory, CPU, pictures and capture bytes compared with what
# the camera sent, the cost of a live tick). See docs/reliability.md.
#
#   bench/longrun.sh quick      # all runs, small: about a minute
#   bench/longrun.sh full       # 24 simulated hours, 10 000 hex and 1000
#                               # binary pictures, an hour's volume of noise
#                               # sent faster
#   bench/longrun.sh realtime   # the hour of noise at 115200 bit/s, in real time
#
# Builds bravelko-longrun into build/ (or $BUILD_DIR) first. Prints each
# run's report and the table of all runs at the end; exit status 1 when any
# run lost or changed a picture or a captured byte.
set -uo pipefail
. "$(dirname "$0")/support.sh"
size="${1:-quick}"

build_targets bravelko-longrun || exit 1
bin="$build/bin/bravelko-longrun"
export QT_QPA_PLATFORM=offscreen

# An hour at 115200 bit/s: 11 520 bytes a second.
hour_bytes=41472000

case "$size" in
quick)
    runs=("schedule 2 5" "continuous 100" "continuous 40 binary" "noise 2000000 0 500000 20000" "noise 2000000 0 500000 0")
    ;;
full)
    runs=("schedule 24 5" "continuous 10000" "continuous 1000 binary" "noise $hour_bytes 0 1000000 100000"
        "noise $hour_bytes 0 1000000 0")
    ;;
realtime)
    runs=("noise $hour_bytes 115200 11520 100000")
    ;;
*)
    echo "Aufruf: bench/longrun.sh quick|full|realtime" >&2
    exit 2
    ;;
esac

rows=()
status=0
for run in "${runs[@]}"; do
    echo "== bravelko-longrun $run"
    start=$(date +%s)
    # shellcheck disable=SC2086
    output="$("$bin" $run 2>&1)" || status=1
    printf '%s\n' "$output" | grep -v '^ROW ' | grep -v XDG_RUNTIME_DIR
    echo "   ($(( $(date +%s) - start )) s)"
    row="$(printf '%s\n' "$output" | grep '^ROW ' | sed 's/^ROW //')"
    rows+=("${row:-| bravelko-longrun $run | did not finish | | | | | |} \`build/bin/bravelko-longrun $run\` |")
done

echo
echo "| run | what was run | memory start → end | CPU | pictures expected / written / identical | capture bytes sent / kept / identical | live tick | command |"
echo "|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
    echo "$row"
done
exit $status
