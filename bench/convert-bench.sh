#!/usr/bin/env bash
# Speed of bravelko-convert against xxd and cat, and of the scanner alone.
# Builds into build/ (or $BUILD_DIR), writes its test data into a temporary
# folder and removes it afterwards. Each time is the best of $RUNS runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-5}"

# The benchmark's own needs: xxd for the comparison.
if ! command -v xxd >/dev/null 2>&1; then
  SUDO=""
  if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi
  $SUDO apt-get install -y --no-install-recommends xxd
fi

"$root/tools/build.sh"
convert="$build/bin/bravelko-convert"
scanbench="$build/bin/bravelko-scan-bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
"$scanbench" --fixtures "$work"

now() { date +%s%N; }

# best_ms COMMAND...: the shortest wall time of $runs runs, in milliseconds;
# the picture folder is emptied before each run, outside the measurement.
best_ms() {
  local best="" t0 t1 ms
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out/*.jpg* "$work/copy" "$work/pairs.bin"
    t0=$(now)
    "$@" >/dev/null || [[ $? -eq 3 ]] # 3: written, but the test blocks are no pictures
    t1=$(now)
    ms=$(( (t1 - t0) / 1000 ))
    if [[ -z "$best" || "$ms" -lt "$best" ]]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}

hex_ms=$(best_ms "$convert" --hex --dir "$work/out" "$work/hex.txt")
xxd_ms=$(best_ms xxd -r -p "$work/pairs.txt" "$work/pairs.bin")
bin_ms=$(best_ms "$convert" --dir "$work/out" "$work/binary.bin")
cat_ms=$(best_ms sh -c 'cat "$1" > "$2"' sh "$work/binary.bin" "$work/copy")
# The cost of a thousand files of their own: split makes as many pieces.
split_ms=$(best_ms split -b 20012 -a 4 "$work/binary.bin" "$work/out/piece.jpg")

# Check that the converter's picture is what xxd makes of the same pairs.
rm -f "$work"/out/*.jpg
"$convert" --hex --dir "$work/out" "$work/hex.txt" >/dev/null || [[ $? -eq 3 ]]
xxd -r -p "$work/pairs.txt" "$work/pairs.bin"
cmp -s "$work"/out/*.jpg "$work/pairs.bin" || { echo "Hex-Ergebnis weicht von xxd ab" >&2; exit 1; }

hex_mb=$(stat -c %s "$work/hex.txt")
bin_mb=$(stat -c %s "$work/binary.bin")
awk -v hm="$hex_ms" -v xm="$xxd_ms" -v bm="$bin_ms" -v cm="$cat_ms" -v sm="$split_ms" -v hs="$hex_mb" -v bs="$bin_mb" 'BEGIN {
  printf "%-46s %9s %9s\n", "Lauf", "ms", "MB/s"
  printf "%-46s %9.1f %9.0f\n", "bravelko-convert --hex (" sprintf("%.1f", hs/1e6) " MB Hex-Text)", hm, hs/1e6/(hm/1e3)
  printf "%-46s %9.1f %9.0f\n", "xxd -r -p (dieselben Paare)", xm, hs/1e6/(xm/1e3)
  printf "%-46s %9.1f %9.0f\n", "bravelko-convert (" sprintf("%.1f", bs/1e6) " MB, 1000 Blöcke)", bm, bs/1e6/(bm/1e3)
  printf "%-46s %9.1f %9.0f\n", "cat DATEI > KOPIE", cm, bs/1e6/(cm/1e3)
  printf "%-46s %9.1f %9.0f\n", "split in 1000 Dateien (dieselben Bytes)", sm, bs/1e6/(sm/1e3)
  printf "\nHex: %.1f-mal so schnell wie xxd (Ziel: mindestens 10)\n", xm/hm
  printf "Binär: %.2f der Geschwindigkeit von cat (Ziel: mindestens 0.5), %.2f der von split\n", cm/bm, sm/bm
}'
echo
"$scanbench"
