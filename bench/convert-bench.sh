#!/usr/bin/env bash
# The converter's speed as ratios against the plain tools on the same
# bytes (xxd for hex text, cat and split for binary data), each pair run in
# turn, A B A B, the median of the pairwise ratios; then the block scanner
# alone, in process. Builds into build/ (or $BUILD_DIR), works in a
# temporary folder (or $WORK, about 2 GB free) and removes it afterwards.
#
#   bench/convert-bench.sh          ROUNDS pairs per ratio (default 7)
set -euo pipefail
. "$(dirname "$0")/support.sh"
need xxd
build_targets bravelko-convert bravelko-stream-bench bravelko-scan-bench
convert="$build/bin/bravelko-convert"
engine="$build/bin/bravelko-stream-bench"

work="$(mktemp -d "${WORK:-/tmp}/convert-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
bench_out="$work/out"
cd "$work"

for k in hex hexwide hexlf; do "$engine" --make "$k" 60 "$k.txt"; "$engine" --make "pairs-$k" 60 "pairs-$k.txt"; done
"$engine" --make binary 20.017 binary.bin # 1000 blocks of 20,017 bytes
"$engine" --make binary 1000 big.bin
# The converter's pictures are what xxd makes of the same pairs. (With two
# spaces before the line break the positional rule also reads the last
# digit and the first space, and the two spaces, as pairs: two bytes more a
# line than xxd.)
for k in hex hexlf; do
  find out -mindepth 1 -delete
  "$convert" -q --hex --dir out "$k.txt" >/dev/null || true
  xxd -r -p "pairs-$k.txt" pairs.bin
  cmp -s out/*.jpg pairs.bin || { echo "$k: Ergebnis weicht von xxd ab" >&2; exit 1; }
done

echo "Verhältnis B/A, Median über ${ROUNDS:-7} Paare (A B A B ...)"
ratio "--hex, Gerätezeilen (16 Paare, CR LF) / xxd -r -p" \
  "'$convert' -q --hex --dir out hex.txt" "xxd -r -p pairs-hex.txt pairs.bin"
ratio "--hex, 32 Paare, zwei Leerzeichen vor CR LF / xxd -r -p" \
  "'$convert' -q --hex --dir out hexwide.txt" "xxd -r -p pairs-hexwide.txt pairs.bin"
ratio "--hex, nur LF, kleine Buchstaben / xxd -r -p" \
  "'$convert' -q --hex --dir out hexlf.txt" "xxd -r -p pairs-hexlf.txt pairs.bin"
ratio "binär, 20 MB in 1000 Blöcken / split -b in 1000 Dateien" \
  "'$convert' -q --dir out binary.bin" "split -b 20017 -a 4 binary.bin out/piece"
ratio "binär, 20 MB in 1000 Blöcken / cat DATEI > KOPIE" \
  "'$convert' -q --dir out binary.bin" "cat binary.bin > out/copy"
ratio "--list, 1 GB binär / cat DATEI > /dev/null" \
  "'$convert' -q --list big.bin" "cat big.bin > /dev/null"
ratio "Engine allein (bravelko-stream-bench), 1 GB binär / cat" \
  "'$engine' --binary big.bin" "cat big.bin > /dev/null"
cd - >/dev/null
echo
"$build/bin/bravelko-scan-bench"
