#!/usr/bin/env bash
# What the one way to make a file costs the converter: bravelko-convert of
# this build (B) against one built before (A, its path given), on 1000
# binary blocks of 20 KB and on 60 MB of the camera's hex text, each into a
# fresh folder with its journal, A B A B, the median of the pairwise ratios
# B/A.
#
#   bench/filemaking-bench.sh OLD_BRAVELKO_CONVERT     ROUNDS pairs (default 7)
set -euo pipefail
. "$(dirname "$0")/support.sh"
old="${1:?Aufruf: bench/filemaking-bench.sh PFAD/ZU/ALTEM/bravelko-convert}"
build_targets bravelko-convert bravelko-stream-bench
new="$build/bin/bravelko-convert"
work="$(mktemp -d "${WORK:-/tmp}/filemaking-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/bin/bravelko-stream-bench" --make binary 20.017 binary.bin >/dev/null
"$build/bin/bravelko-stream-bench" --make hex 60 hex.txt >/dev/null

echo "Verhältnis B/A, Median über ${ROUNDS:-7} Paare (A B A B ...)"
run() { echo "rm -rf $2; mkdir -p $2; '$1' -q $3 --dir $2 $4"; }
ratio "binär, 1000 Blöcke zu 20 KB" "$(run "$old" out "" binary.bin)" "$(run "$new" out "" binary.bin)"
ratio "--hex, 60 MB Gerätezeilen" "$(run "$old" out --hex hex.txt)" "$(run "$new" out --hex hex.txt)"

