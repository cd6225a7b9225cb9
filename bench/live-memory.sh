#!/usr/bin/env bash
# The live capture's memory on a line that never ends a picture: the
# program's windows on a pseudo-terminal with the link window shown, noise
# written to the line as fast as the polls take it (bench/live_memory.cpp).
# Four forms in turn, A B A B (hex and raw live scan, with and without a
# start marker every 256 KiB), ${ROUNDS:-3} rounds; prints the median and
# the highest peak resident set of each, the median rise over the resident
# set before the noise, and the most bytes one poll took. Then, below the
# received text's bound, the memory per byte received: (peak - peak before
# the noise) / bytes in the text.
#
#   bench/live-memory.sh            1 GB of noise per run
#   BYTES=300000000 bench/live-memory.sh
#   GAPLESS=1 bench/live-memory.sh  the noise written with no pause between
#                                   its pieces: polls of tens of megabytes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/support.sh"
build_targets bench-live-memory
export QT_QPA_PLATFORM=offscreen
bytes="${BYTES:-1000000000}"
below="${BELOW:-60000000}"
bin="$build/bin/bench-live-memory"

gapless="${GAPLESS:+gapless}"

# "peak rise longest-poll" of one run, in KiB, KiB and bytes
run() {
  "$bin" "$@" $gapless 2>/dev/null |
    sed -n 's/.*peak RSS \([0-9]*\) KiB (before \([0-9]*\) KiB); longest poll \([0-9]*\) bytes.*/\1 \2 \3/p' |
    awk '{ print $1, $1 - $2, $3 }'
}

declare -A peaks rises polls
for _ in $(seq "${ROUNDS:-3}"); do
  for form in "hex plain" "hex markers" "raw plain" "raw markers"; do
    # shellcheck disable=SC2086
    read -r peak rise poll < <(run "$bytes" $form)
    peaks[$form]+="$peak "
    rises[$form]+="$rise "
    polls[$form]+="$poll "
  done
done
echo "Spitze des residenten Speichers über $bytes Bytes Rauschen${gapless:+ ohne Pausen} (${ROUNDS:-3} Läufe):"
for form in "hex plain" "hex markers" "raw plain" "raw markers"; do
  printf '  %-12s Median %8s KiB, höchste %8s KiB, Anstieg (Median) %8s KiB, längste Abfrage %s Bytes   (Läufe: %s)\n' \
    "$form" "$(echo "${peaks[$form]}" | tr ' ' '\n' | median)" \
    "$(echo "${peaks[$form]}" | tr ' ' '\n' | sort -n | tail -1)" \
    "$(echo "${rises[$form]}" | tr ' ' '\n' | median)" \
    "$(echo "${polls[$form]}" | tr ' ' '\n' | sort -n | tail -1)" "${peaks[$form]}"
done

echo "Unter der Grenze ($below Bytes): Speicher je empfangenem Byte"
for form in "hex plain" "hex markers" "raw plain" "raw markers"; do
  # shellcheck disable=SC2086
  "$bin" "$below" $form $gapless 2>/dev/null | sed -n 's/.*text \([0-9]*\) bytes.*peak RSS \([0-9]*\) KiB (before \([0-9]*\) KiB).*/\1 \2 \3/p' |
    awk -v f="$form" '{ printf "  %-12s %.3f Bytes je Byte\n", f, ($2 - $3) * 1024 / $1 }'
done
