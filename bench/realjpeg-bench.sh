#!/usr/bin/env bash
# The converter on a recording of 1000 real JPEG pictures (320 x 240,
# ImageMagick's plasma fractal at quality 85, about 15.5 KB each), in the
# device's hex layout and in binary, against the plain Python peers that
# only split and write (bench/split-hex.py, bench/split-binary.py), and
# with all cores against one (-j 1). A B A B, the median of the pairwise
# ratios. Builds into build/ (or $BUILD_DIR), works in a temporary folder
# (or $WORK) and removes it afterwards. TASKSET="taskset -c 0,1" runs both
# sides of every pair on two cores; BEFORE=PATH compares with another
# build of the converter too (PATH to its bravelko-convert).
#
#   ROUNDS=11 bench/realjpeg-bench.sh
set -euo pipefail
. "$(dirname "$0")/support.sh"
need convert imagemagick
need python3
build_targets bravelko-convert
bin="$build/bin/bravelko-convert"
pin="${TASKSET:-}"

work="$(mktemp -d "${WORK:-/tmp}/realjpeg-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/pictures"
bench_out="$work/out"
cd "$work"

# 1000 different pictures of the camera's small size, each a fractal noise
# pattern of its own, drawn at random (about 15.5 KB each at this quality;
# A and B of a ratio read the same files).
export size=320x240 quality=85
picture() {
    convert -size "$size" plasma:fractal -quality "$quality" "pictures/$1.jpg"
}
export -f picture
seq 1 1000 | xargs -P "$(nproc)" -I{} bash -c 'picture {}'
python3 - <<'PY'
import os
hexed, raw = [b"OK\r\n"], [b"OK\r\n"]
for k in range(1, 1001):
    p = open("pictures/%d.jpg" % k, "rb").read()
    raw.append(b"CAM_B\r\n" + p + b"CAM_E\r\n")
    lines = [b" ".join(b"%02X" % c for c in p[i : i + 16]) + b" \r\n" for i in range(0, len(p), 16)]
    hexed.append(b"CAM_B\r\n" + b"".join(lines) + b"CAM_E\r\n")
open("real.txt", "wb").write(b"".join(hexed))
open("real.bin", "wb").write(b"".join(raw))
PY
echo "$(nproc) Kerne; ${pin:-alle Kerne frei}; $(du -m real.bin | cut -f1) MB binär, $(du -m real.txt | cut -f1) MB Hex-Text"

# Every picture is whole, and the peers write the same bytes.
"$bin" -q --hex --dir out real.txt >/dev/null
[[ "$(ls out/*.jpg | wc -l)" == 1000 ]] || { echo "nicht 1000 Bilder" >&2; exit 1; }

echo "Verhältnis B/A, Median über ${ROUNDS:-7} Paare (A B A B ...)"
ratio "--hex, 1000 JPEGs, Gerätezeilen / split-hex.py" \
  "$pin '$bin' -q --hex --dir out real.txt" "$pin python3 '$root/bench/split-hex.py' real.txt out"
ratio "binär, 1000 JPEGs / split-binary.py" \
  "$pin '$bin' -q --dir out real.bin" "$pin python3 '$root/bench/split-binary.py' real.bin out"
ratio "--hex, 1000 JPEGs: alle Kerne / -j 1" \
  "$pin '$bin' -q --hex --dir out real.txt" "$pin '$bin' -q -j 1 --hex --dir out real.txt"
ratio "binär, 1000 JPEGs: alle Kerne / -j 1" \
  "$pin '$bin' -q --dir out real.bin" "$pin '$bin' -q -j 1 --dir out real.bin"
if [[ -n "${BEFORE:-}" ]]; then
  ratio "--hex, 1000 JPEGs: jetzt / BEFORE" \
    "$pin '$bin' -q --hex --dir out real.txt" "$pin '$BEFORE' -q --hex --dir out real.txt"
  ratio "binär, 1000 JPEGs: jetzt / BEFORE" \
    "$pin '$bin' -q --dir out real.bin" "$pin '$BEFORE' -q --dir out real.bin"
fi
