#!/usr/bin/env bash
# The converter reading in pieces: speed as ratios against xxd, split and
# cat (each pair run in turn, A B A B, the median of the pairwise ratios),
# peak memory on recordings of 10 MB, 1 GB and 5 GB, and 20,000 one-block
# recordings in one call. Builds into build/ (or $BUILD_DIR), works in a
# temporary folder (or $WORK, which needs about 12 GB free) and removes it
# afterwards.
#
#   bench/stream-bench.sh [speed] [memory] [names]   (default: all three)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
rounds="${ROUNDS:-7}"
parts=("$@")
[[ ${#parts[@]} -eq 0 ]] && parts=(speed memory names)

if ! command -v xxd >/dev/null 2>&1; then
  SUDO=""
  if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi
  $SUDO apt-get install -y --no-install-recommends xxd
fi
"$root/tools/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target bravelko-convert bravelko-stream-bench >/dev/null
convert="$build/bin/bravelko-convert"
engine="$build/bin/bravelko-stream-bench"

work="$(mktemp -d "${WORK:-/tmp}/stream-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

now() { date +%s%N; }
# ns COMMAND...: wall time of one run in nanoseconds, the picture folder
# emptied and the file system's pending writes done before, outside the
# measurement (otherwise the write-back of the run before lands in the next
# one, whichever command that is).
ns() {
  find "$work/out" -mindepth 1 -delete
  sync
  local t0 t1
  t0=$(now)
  "$@" >/dev/null || true # the converter ends with 3 on blocks that are no pictures
  t1=$(now)
  echo $((t1 - t0))
}
# ratio NAME "A..." "B...": A and B in turn $rounds times; prints the
# median of B's time over A's (how many times as fast A is) and both medians.
ratio() {
  local name="$1" a="$2" b="$3" ta tb list="" las="" lbs=""
  eval "$a" >/dev/null || true; eval "$b" >/dev/null || true # warm the page cache
  for ((r = 0; r < rounds; r++)); do
    ta=$(ns bash -c "$a")
    tb=$(ns bash -c "$b")
    list+="$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", b / a }') "
    las+="$ta "
    lbs+="$tb "
  done
  median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  printf "%-58s %7.2f   (A %.1f ms, B %.1f ms; Verhältnisse: %s)\n" "$name" "$(echo "$list" | median)" \
    "$(echo "$las" | median | awk '{ print $1 / 1e6 }')" "$(echo "$lbs" | median | awk '{ print $1 / 1e6 }')" "$list"
}

if [[ " ${parts[*]} " == *" speed "* ]]; then
  cd "$work"
  for k in hex hexwide hexlf; do "$engine" --make "$k" 60 "$k.txt"; "$engine" --make "pairs-$k" 60 "pairs-$k.txt"; done
  "$engine" --make binary 20.017 binary.bin # 1000 blocks of 20,017 bytes
  "$engine" --make binary 1000 big.bin
  # The converter's pictures are what xxd makes of the same pairs. (With two
  # spaces before the line break the positional rule also reads the last
  # digit and the first space as a pair, one byte more a line than xxd.)
  for k in hex hexlf; do
    find out -mindepth 1 -delete
    "$convert" -q --hex --dir out "$k.txt" >/dev/null || true
    xxd -r -p "pairs-$k.txt" pairs.bin
    cmp -s out/*.jpg pairs.bin || { echo "$k: Ergebnis weicht von xxd ab" >&2; exit 1; }
  done
  echo "Verhältnis B/A, Median über $rounds Paare (A B A B ...)"
  ratio "--hex, Gerätezeilen (16 Paare, CR LF) / xxd -r -p" \
    "'$convert' -q --hex --dir out hex.txt" "xxd -r -p pairs-hex.txt pairs.bin"
  ratio "--hex, 32 Paare, zwei Leerzeichen vor CR LF / xxd -r -p" \
    "'$convert' -q --hex --dir out hexwide.txt" "xxd -r -p pairs-hexwide.txt pairs.bin"
  ratio "--hex, nur LF, kleine Buchstaben / xxd -r -p" \
    "'$convert' -q --hex --dir out hexlf.txt" "xxd -r -p pairs-hexlf.txt pairs.bin"
  ratio "binär, 20 MB in 1000 Blöcken / split -b in 1000 Dateien" \
    "'$convert' -q --dir out binary.bin" "split -b 20017 -a 4 binary.bin out/piece"
  ratio "--list, 1 GB binär / cat DATEI > /dev/null" \
    "'$convert' -q --list big.bin" "cat big.bin > /dev/null"
  ratio "Engine allein (bravelko-stream-bench), 1 GB binär / cat" \
    "'$engine' --binary big.bin" "cat big.bin > /dev/null"
  rm -f ./*.txt ./*.bin
  cd - >/dev/null
fi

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
  # One block of 1 GB: the block itself is held, nothing more.
  "$engine" --make hex 3000 "$work/rec"
  rss=$(peak "$work/rec" --hex)
  printf "%-34s %9s MB %14s %16s\n" "ein Block hex --hex" 3000 "$rss" "$(sed -E 's/.*größter Block ([0-9]+).*/\1/' "$work/line")"
  rm -f "$work/rec"
  grep -q "Ende bei" "$work/line" && echo "letzter Lauf: $(cat "$work/line")"
fi

if [[ " ${parts[*]} " == *" names "* ]]; then
  # 20,000 recordings of one block each, in one call, into a folder that
  # fills up as they are converted; then the same again into the full folder.
  mkdir -p "$work/recs"
  "$engine" --make binary 0.020017 "$work/one.bin"
  for ((i = 0; i < 20000; i++)); do ln "$work/one.bin" "$work/recs/r$i.bin"; done
  # The same blocks in one recording, for comparison.
  for ((i = 0; i < 20000; i++)); do cat "$work/one.bin"; done >"$work/all.bin"
  cd "$work/recs"
  t=$(ns "$convert" -q --dir "$work/out" r*.bin)
  cd - >/dev/null
  n1=$(find "$work/out" -name '*.jpg' | wc -l)
  printf "20 000 Aufnahmen je ein Block, ein Aufruf, leerer Ordner:       %8.2f s (%d Bilder)\n" "$(awk -v t="$t" 'BEGIN { print t / 1e9 }')" "$n1"
  # Into the folder that holds them already (ns empties it: keep a copy).
  cd "$work/recs"
  "$convert" -q --dir "$work/full" r*.bin >/dev/null || true
  t0=$(now); "$convert" -q --dir "$work/full" r*.bin >/dev/null || true; t1=$(now)
  cd - >/dev/null
  n2=$(find "$work/full" -name '*.jpg' | wc -l)
  printf "dieselben 20 000 in den Ordner mit 20 000 Bildern:               %8.2f s (%d Bilder danach)\n" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1e9 }')" "$n2"
  t=$(ns "$convert" -q --dir "$work/out" "$work/all.bin")
  printf "dieselben 20 000 Blöcke in einer Aufnahme:                       %8.2f s\n" "$(awk -v t="$t" 'BEGIN { print t / 1e9 }')"
fi
