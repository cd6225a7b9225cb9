#!/usr/bin/env bash
# Peak memory of the converter writing one 8×8 picture into a folder that
# already holds COUNT pictures (default 2,000,000): empty files
# Kamera_<n>.jpg whose stamps lie 2^32/COUNT apart (2146 for 2,000,000),
# so that no two are neighbours (the folder view's stamps then make one run each,
# the most a folder of that size can cost it). Without and with
# --skip-existing, on all cores and on two (taskset -c 0,1): A (the build of
# OLD_COMMIT, made in a folder of its own) and B (this tree's build) in
# turn, A B A B, ${ROUNDS:-5} pairs; prints the medians and the median of
# the pairwise ratios B/A. The goal is at most 64 MiB for B.
#
# The folder is made in $WORK (default /var/tmp; a tmpfs with room for
# COUNT inodes, such as /dev/shm, makes it faster) and removed afterwards;
# the picture written and its journal go after each run.
#
#   bench/folder-memory.sh OLD_COMMIT [COUNT]
set -euo pipefail
. "$(dirname "$0")/support.sh"
need /usr/bin/time time
need python3
need taskset util-linux
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "Aufruf: bench/folder-memory.sh OLD_COMMIT [COUNT]" >&2
  exit 2
fi
old_commit="$1"
count="${2:-2000000}"
build_targets bravelko-convert
new="$build/bin/bravelko-convert"

work="$(mktemp -d "${WORK:-/var/tmp}/folder-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The build before: its sources from git, built apart from this tree's.
mkdir -p "$work/old-src"
git -C "$root" archive "$old_commit" | tar -x -C "$work/old-src"
cmake -S "$work/old-src" -B "$work/old-build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$work/old-build" -j"$(nproc)" --target bravelko-convert >/dev/null
old="$work/old-build/bin/bravelko-convert"

# One block: an 8×8 picture.
python3 - "$work/rec.bin" <<'EOF'
import base64, sys
jpeg = base64.b64decode(
    "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgEBAQEBAUFBQUFBQYGBgYGBgYGBgYGBgYHBwcICAgH"
    "BwcGBgcHCAgICAkJCQgICAgJCQoKCgwMCwsODg4RERT/xABKAAEAAAAAAAAAAAAAAAAAAAAAAQEAAAAAAAAAAAAAAAAAAAAAEAEA"
    "AAAAAAAAAAAAAAAAAAAAEQEAAAAAAAAAAAAAAAAAAAAA/8AAEQgACAAIAwEiAAIRAAMRAP/aAAwDAQACEQMRAD8AAA//2Q==")
open(sys.argv[1], "wb").write(b"CAM_B\r\n" + jpeg + b"CAM_E")
EOF

mkdir "$work/Bilder"
python3 - "$work/Bilder" "$count" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
step = max(2, (1 << 32) // max(count, 1) - 1)
for n in range(count):
    os.close(os.open(os.path.join(folder, "Kamera_%d.jpg" % (n * step + 1)), os.O_CREAT | os.O_WRONLY, 0o644))
EOF

# peak CONVERTER [OPTION...]: the largest resident set of one run, in KiB;
# the picture it wrote and the journal go again.
peak() {
  local convert="$1"
  shift
  /usr/bin/time -f "%M" -o "$work/rss" $pin "$convert" "$@" --dir "$work/Bilder" "$work/rec.bin" >"$work/out"
  rm -f "$(head -n 1 "$work/out" | cut -d ' ' -f 1)" "$work/Bilder/Bilder.tsv"
  tail -n 1 "$work/rss"
}

# row NAME [OPTION...]: A B A B, the medians and the median of the ratios.
row() {
  local name="$1" a b as="" bs="" ratios=""
  shift
  for ((r = 0; r < ${ROUNDS:-5}; r++)); do
    a=$(peak "$old" "$@")
    b=$(peak "$new" "$@")
    as+="$a "
    bs+="$b "
    ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b / a }') "
  done
  printf "%-34s %-14s A %9.1f MiB   B %6.1f MiB   B/A %.4f   (A: %s; B: %s)\n" "$name" "${pin:-alle Kerne}" \
    "$(echo "$as" | median | awk '{ print $1 / 1024 }')" "$(echo "$bs" | median | awk '{ print $1 / 1024 }')" \
    "$(echo "$ratios" | median)" "$as" "$bs"
}

echo "Ein 8×8-Bild in einen Ordner mit $count Bildern; Spitze des residenten Speichers:"
for pin in "" "taskset -c 0,1"; do
  row "ohne --skip-existing"
  row "mit --skip-existing" --skip-existing
done
