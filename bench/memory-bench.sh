#!/usr/bin/env bash
# Peak memory of the streamed conversion on the recordings that grow with
# a block or a recording when anything is held whole: 100 MiB of bytes of
# value 0 as hex text, one block of 1.5 GB (raw bytes, and hex text) in
# each mode, 3 GB of raw noise after a start marker with no end, and a
# 5 GiB sparse hex file with a small picture at 4 GiB. The goal is at most
# 64 MiB for each. Measures the engine alone (bravelko-stream-memory,
# dropping the bytes), or with --convert the converter writing its
# pictures (bravelko-convert -q, into a folder emptied after each run).
# Builds into build/ (or $BUILD_DIR); the recordings are made in a
# temporary folder on disk ($WORK, default /var/tmp; about 3 GB free, not a
# tmpfs, whose pages would count for nobody) and removed afterwards.
#
#   bench/memory-bench.sh [--convert]
set -euo pipefail
. "$(dirname "$0")/support.sh"
need /usr/bin/time time
convert_run=false
case "${1:-}" in
  "") ;;
  --convert) convert_run=true ;;
  *) echo "Aufruf: bench/memory-bench.sh [--convert]" >&2; exit 2 ;;
esac
build_targets bravelko-stream-memory bravelko-stream-bench bravelko-convert
driver="$build/bin/bravelko-stream-memory"
maker="$build/bin/bravelko-stream-bench"
convert="$build/bin/bravelko-convert"

disk_work memory-bench
mkdir -p "$work/out"

# peak NAME FORM FILE: the largest resident set of one run, in MiB, and
# what the run said last (time writes its figure on the last line, after a
# note on an exit status other than 0).
peak() {
  local name="$1" form="$2" f="$3" line
  if $convert_run; then
    /usr/bin/time -f "%M" -o "$work/rss" "$convert" -q --dir "$work/out" "$form" "$f" >"$work/line" 2>&1 || true
    line="$(tail -n 1 "$work/line")"
    find "$work/out" -mindepth 1 -delete
  else
    /usr/bin/time -f "%M" -o "$work/rss" "$driver" "$form" "$f" >"$work/line"
    line="$(cat "$work/line")"
  fi
  printf "%-40s %9s MB %10s   %s\n" "$name $form" "$(($(stat -c %s "$f") / 1000000))" \
    "$(tail -n 1 "$work/rss" | awk '{ printf "%.1f", $1 / 1024 }')" "$line"
}

if $convert_run; then
  echo "bravelko-convert -q, Spitze des Residenten Speichers (MiB):"
else
  echo "bravelko-stream-memory, Spitze des Residenten Speichers (MiB):"
fi
printf "%-40s %12s %10s\n" "Aufnahme" "Größe" "Spitze MiB"

head -c $((100 << 20)) /dev/zero >"$work/rec"
peak "100 MiB Bytes vom Wert 0" --hex "$work/rec"

{ printf 'CAM_B\r\n'; head -c 1500000000 /dev/urandom; printf 'CAM_E\r\n'; } >"$work/rec"
peak "ein Block, 1,5 GB Rohdaten" --binary "$work/rec"
peak "ein Block, 1,5 GB Rohdaten" --auto "$work/rec"

"$maker" --make hex 1500 "$work/rec"
peak "ein Block, 1,5 GB Hex-Text" --hex "$work/rec"
peak "ein Block, 1,5 GB Hex-Text" --auto "$work/rec"
peak "ein Block, 1,5 GB Hex-Text" --binary "$work/rec"

{ printf 'CAM_B\r\n'; head -c 3000000000 /dev/urandom; } >"$work/rec"
peak "CAM_B ohne Ende, 3 GB Rauschen" --binary "$work/rec"
rm -f "$work/rec"

# Sparse: takes no room on the disk, reads as 5 GiB of bytes of value 0
# with one block of hex text at 4 GiB.
truncate -s 5G "$work/rec"
"$maker" --make hex 0.01 "$work/picture"
dd if="$work/picture" of="$work/rec" bs=1M seek=4096 conv=notrunc status=none
peak "5 GiB dünn, Bild bei 4 GiB" --hex "$work/rec"
