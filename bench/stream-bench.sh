#!/usr/bin/env bash
# The converter reading in pieces: peak memory on recordings of 10 MB, 1 GB
# and 5 GB, and 20,000 one-block recordings in one call (the median of
# ROUNDS runs, default 3). Its speed against xxd, split and cat is
# bench/convert-bench.sh. Builds into build/ (or $BUILD_DIR), works in a
# temporary folder (or $WORK, which needs about 12 GB free) and removes it
# afterwards.
#
#   bench/stream-bench.sh [memory] [names]   (default: both)
set -euo pipefail
. "$(dirname "$0")/support.sh"
need /usr/bin/time time
parts=("$@")
[[ ${#parts[@]} -eq 0 ]] && parts=(memory names)
build_targets bravelko-convert bravelko-stream-bench
convert="$build/bin/bravelko-convert"
engine="$build/bin/bravelko-stream-bench"

work="$(mktemp -d "${WORK:-/tmp}/stream-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

if [[ " ${parts[*]} " == *" memory "* ]]; then
  # peak FILE ARGS...: the engine's largest resident set, in MiB.
  peak() {
    local f="$1"; shift
    /usr/bin/time -f "%M" -o "$work/rss" "$engine" "$@" "$f" >"$work/line"
    awk '{ printf "%.1f", $1 / 1024 }' "$work/rss"
  }
  printf "%-34s %12s %14s %16s\n" "Aufnahme" "Größe" "Spitze MiB" "größter Block"
  for mb in 10 1000 5000; do
    for kind in hexblocks binary; do
      "$engine" --make "$kind" "$mb" "$work/rec"
      form=--binary; [[ "$kind" == hexblocks ]] && form=--hex
      rss=$(peak "$work/rec" "$form")
      largest=$(sed -E 's/.*größter Block ([0-9]+).*/\1/' "$work/line")
      printf "%-34s %9s MB %14s %16s\n" "$kind $form" "$mb" "$rss" "$largest"
      rm -f "$work/rec"
    done
  done
  # One block of 3 GB of hex text: its bytes are counted as they come, not held.
  "$engine" --make hex 3000 "$work/rec"
  rss=$(peak "$work/rec" --hex)
  printf "%-34s %9s MB %14s %16s\n" "ein Block hex --hex" 3000 "$rss" "$(sed -E 's/.*größter Block ([0-9]+).*/\1/' "$work/line")"
  rm -f "$work/rec"
  grep -q "Ende bei" "$work/line" && echo "letzter Lauf: $(cat "$work/line")"
fi

if [[ " ${parts[*]} " == *" names "* ]]; then
  ROUNDS="${ROUNDS:-3}"
  # 20,000 recordings of one block each, in one call, into a folder that
  # fills up as they are converted; then the same again into a folder that
  # holds their 20,000 pictures already; then the same blocks in one
  # recording.
  mkdir -p "$work/recs"
  "$engine" --make binary 0.020017 "$work/one.bin"
  for ((i = 0; i < 20000; i++)); do ln "$work/one.bin" "$work/recs/r$i.bin"; done
  for ((i = 0; i < 20000; i++)); do cat "$work/one.bin"; done >"$work/all.bin"
  cd "$work/recs"
  bench_out="$work/out"
  empty=$(median_s "$convert" -q --dir "$work/out" r*.bin)
  n1=$(find "$work/out" -name '*.jpg' | wc -l) # the pictures of the last run
  # full: the folder made anew with 20,000 pictures before each run.
  full() {
    find "$work/full" -mindepth 1 -delete 2>/dev/null || mkdir -p "$work/full"
    "$convert" -q --dir "$work/full" r*.bin >/dev/null || true
    bench_out="" ns "$convert" -q --dir "$work/full" r*.bin
  }
  list=""
  for ((r = 0; r < ROUNDS; r++)); do list+="$(full) "; done
  into_full=$(echo "$list" | median | awk '{ printf "%.2f", $1 / 1e9 }')
  n2=$(find "$work/full" -name '*.jpg' | wc -l)
  one=$(median_s "$convert" -q --dir "$work/out" "$work/all.bin")
  cd - >/dev/null
  echo "Median über $ROUNDS Läufe:"
  printf "20 000 Aufnahmen je ein Block, ein Aufruf, leerer Ordner:       %8s s (%d Bilder)\n" "$empty" "$n1"
  printf "dieselben 20 000 in den Ordner mit 20 000 Bildern:               %8s s (%d Bilder danach)\n" "$into_full" "$n2"
  printf "dieselben 20 000 Blöcke in einer Aufnahme:                       %8s s\n" "$one"
fi
