#!/usr/bin/env bash
# The overview's peak memory over a large journal: the list model of a
# folder of COUNT pictures (10000) whose journal has BYTES bytes (1 GB) of
# lines, the COUNT lines of its pictures spread among lines of pictures no
# longer there (A), against the same folder with a journal of the COUNT
# lines alone (B). A B A B, ${ROUNDS:-5} rounds, the peak resident set of
# each run from /usr/bin/time -v; prints the median of the pairwise ratios
# A/B (the goal: at most 2) and both medians. The folders are made in a
# temporary folder on disk ($WORK, default /var/tmp; about 1.1 GB free,
# not a tmpfs, whose pages would count for nobody) and removed afterwards.
#
#   bench/overview-memory.sh
#   taskset -c 0,1 bench/overview-memory.sh      the 2-core column
#   COUNT=10000 BYTES=1000000000 ROUNDS=5 bench/overview-memory.sh
set -euo pipefail
. "$(dirname "$0")/support.sh"
need /usr/bin/time time
build_targets bench-overview-memory
bin="$build/bin/bench-overview-memory"
export QT_QPA_PLATFORM=offscreen
count="${COUNT:-10000}"
bytes="${BYTES:-1000000000}"

disk_work overview-memory
"$bin" --make "$work/gross" "$count" "$bytes"
"$bin" --make "$work/klein" "$count" 0

# run FOLDER: "peak-KiB ms" of one run: the peak resident set from
# /usr/bin/time, the time the model took to its rows from the run's line.
run() {
  /usr/bin/time -v -o "$work/time" "$bin" "$1" >"$work/line" 2>/dev/null
  echo "$(sed -n 's/.*Maximum resident set size (kbytes): *\([0-9]*\).*/\1/p' "$work/time")" \
    "$(sed -n 's/.*, \([0-9]*\) ms,.*/\1/p' "$work/line")"
}

# Once each unmeasured, for the page cache.
run "$work/gross" >/dev/null
run "$work/klein" >/dev/null
ratios="" as="" bs="" at="" bt=""
for ((r = 0; r < ${ROUNDS:-5}; r++)); do
  read -r a ta < <(run "$work/gross")
  read -r b tb < <(run "$work/klein")
  ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }') "
  as+="$a " bs+="$b " at+="$ta " bt+="$tb "
done
printf "Spitze des residenten Speichers, %s Bilder, Journal von %s Bytes (A) gegen nur ihre Zeilen (B):\n" "$count" "$bytes"
printf "  A/B Median %s (Ziel: höchstens 2); A %s KiB, B %s KiB; Verhältnisse: %s\n" \
  "$(echo "$ratios" | median)" "$(echo "$as" | median)" "$(echo "$bs" | median)" "$ratios"
printf "  bis zu den Zeilen: A %s ms, B %s ms (Mediane)\n" "$(echo "$at" | median)" "$(echo "$bt" | median)"
