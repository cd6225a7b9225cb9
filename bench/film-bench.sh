#!/usr/bin/env bash
# The time-lapse film: 1000 pictures of 320 x 240 into an MP4 film,
# bravelko-zeitraffer (A) against the command a user would type,
# ffmpeg -framerate 10 -pattern_type glob -i '*.jpg' (B), run A B A B.
# The journal's times run against the names, so the film in time order
# (A) is not the one in name order (B); the script checks both orders.
#
#   ROUNDS=5 bench/film-bench.sh [COUNT]
#
# BEFORE=PROGRAM (another build's bravelko-zeitraffer) adds this build (A)
# against that one (B), at the pictures' size and at --size 1280x960.
set -euo pipefail
. "$(dirname "$0")/support.sh"
need ffmpeg ffmpeg
need ffprobe ffmpeg
count="${1:-1000}"
work="$(mktemp -d /tmp/film-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
build_targets bravelko-zeitraffer

mkdir -p "$work/Bilder"
ffmpeg -v error -f lavfi -i "testsrc=size=320x240:rate=10" -frames:v "$count" -q:v 4 "$work/Bilder/Kamera_%05d.jpg"
# Picture n was taken at start + (count - n) minutes: the newest name is
# the oldest picture.
{
  printf 'Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte\n'
  start=$(date +%s)
  for ((n = count; n >= 1; n--)); do
    f=$(printf 'Kamera_%05d.jpg' "$n")
    printf '%s\t%s\t%s\tBild\t320\t240\tMitschnitt_COM_1.txt\t\t\n' \
      "$(date -d "@$((start + (count - n) * 60))" +%Y-%m-%dT%H:%M:%S%:z)" "$f" "$(stat -c %s "$work/Bilder/$f")"
  done
} >"$work/Bilder/Bilder.tsv"

# The tool never replaces a film: each run's film goes first.
a="rm -f '$work/a.mp4' && '$build/bin/bravelko-zeitraffer' '$work/a.mp4' --fps 10 '$work/Bilder' 2>/dev/null"
b="cd '$work/Bilder' && ffmpeg -v error -y -framerate 10 -pattern_type glob -i '*.jpg' '$work/b.mp4'"
ratio "$count Bilder 320×240 → MP4: bravelko-zeitraffer / ffmpeg" "$a" "$b"

if [[ -n "${BEFORE:-}" ]]; then
  for size in "" "--size 1280x960"; do
    mine="rm -f '$work/c.mp4' && '$build/bin/bravelko-zeitraffer' '$work/c.mp4' --fps 10 $size '$work/Bilder' 2>/dev/null"
    theirs="rm -f '$work/d.mp4' && '$BEFORE' '$work/d.mp4' --fps 10 $size '$work/Bilder' 2>/dev/null"
    ratio "$count Bilder ${size:-320×240}: diese / BEFORE" "$mine" "$theirs"
  done
fi

frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
echo "Bilder im Film: A $(frames "$work/a.mp4"), B $(frames "$work/b.mp4")"
# The first frame against the oldest picture (the last name): PSNR in dB,
# high for the film in time order.
psnr() {
  ffmpeg -v info -i "$1" -i "$2" -lavfi "[0:v]trim=end_frame=1,format=yuv420p[f];[1:v]format=yuv420p[p];[f][p]psnr" \
    -f null - 2>&1 | sed -n 's/.*average:\([0-9.inf]*\).*/\1/p'
}
oldest="$work/Bilder/$(printf 'Kamera_%05d.jpg' "$count")"
echo "erstes Bild gegen das älteste (PSNR dB): A $(psnr "$work/a.mp4" "$oldest"), B $(psnr "$work/b.mp4" "$oldest")"
