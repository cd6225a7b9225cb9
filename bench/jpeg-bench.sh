#!/usr/bin/env bash
# The JPEG decoder's worst decode time, the working tree's decoder (A)
# against that of another revision (B), run A B A B.
#
#   bench/jpeg-bench.sh [REVISION] [RUNS] [ROUNDS]
#
# REVISION (default HEAD) gives the picture/JpegDecode.* of the comparison;
# RUNS decodes per picture and round (default 3), ROUNDS A B pairs
# (default 2). Prints each round's table and, per picture, what A and B
# showed, their slowest decode and largest growth of peak memory over the
# rounds, and the median of the pairwise ratios A/B of the slowest decodes.
set -euo pipefail
. "$(dirname "$0")/support.sh"
need python3
need pkg-config
rev="${1:-HEAD}"
runs="${2:-3}"
rounds="${3:-2}"
work="$(mktemp -d /tmp/jpeg-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/old/picture" "$work/old/decode/files"
# Older revisions kept the decoder under app/.
for f in JpegDecode.h JpegDecode.cpp; do
    git -C "$root" show "$rev:picture/$f" >"$work/old/picture/$f" 2>/dev/null ||
        git -C "$root" show "$rev:app/$f" >"$work/old/picture/$f"
done
# The verdict's decoder, and the one decoder of both where there is one.
old=("$work/old/picture/JpegDecode.cpp")
# Newer revisions keep them under decode/files/; both include paths lead to
# the old revision's headers.
for f in Verdict Jpeg; do
    for at in decode/files decode; do
        if git -C "$root" show "$rev:$at/$f.h" >"$work/old/decode/$f.h" 2>/dev/null; then
            git -C "$root" show "$rev:$at/$f.cpp" >"$work/old/decode/$f.cpp"
            cp "$work/old/decode/$f.h" "$work/old/decode/files/$f.h"
            old+=("$work/old/decode/$f.cpp")
            break
        fi
        rm -f "$work/old/decode/$f.h"
    done
done

flags=(-std=c++20 -O2 -g -fPIC -DBRAVELKO_JPEG_CORPUS="\"$root/fuzz/corpus/jpeg\"")
read -r -a qt <<<"$(pkg-config --cflags --libs Qt6Gui) -ljpeg"
g++ "${flags[@]}" -I"$root" "$root/bench/jpeg_bench.cpp" "$root/picture/JpegDecode.cpp" "$root/decode/files/Verdict.cpp" \
    "$root/decode/files/Jpeg.cpp" "$root/platform/core/SystemReason.cpp" "${qt[@]}" -o "$work/bench-a"
# The system's reasons, where the old decoder names them.
if grep -q SystemReason "$work/old/picture/JpegDecode.cpp"; then
    mkdir -p "$work/old/platform/core"
    for f in SystemReason.h SystemReason.cpp; do
        git -C "$root" show "$rev:platform/core/$f" >"$work/old/platform/core/$f"
    done
    old+=("$work/old/platform/core/SystemReason.cpp")
fi
g++ "${flags[@]}" -I"$work/old" -I"$root" "$root/bench/jpeg_bench.cpp" "${old[@]}" "${qt[@]}" -o "$work/bench-b"

for ((i = 1; i <= rounds; ++i)); do
    for side in a b; do
        echo "== round $i, $side ($([[ $side == a ]] && echo "working tree" || echo "$rev"))"
        "$work/bench-$side" "$runs" | tee "$work/$side.$i.txt"
    done
done

# Per picture: the slowest decode of A over that of B, round by round, and
# the median of these ratios.
python3 - "$work" "$rounds" <<'EOF'
import statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def table(path):
    rows = {}
    for line in open(path):
        parts = line.split()
        if len(parts) == 9 and parts[0] != "picture":
            rows[parts[0]] = (float(parts[5]), float(parts[6]), parts[2], float(parts[8]))
    return rows
a = [table(f"{work}/a.{i}.txt") for i in range(1, rounds + 1)]
b = [table(f"{work}/b.{i}.txt") for i in range(1, rounds + 1)]
def median_ratio(ra, rb, k):
    ratios = [p[k] / q[k] for p, q in zip(ra, rb) if q[k] > 0]
    return f"{statistics.median(ratios):7.3f}" if ratios else "      -"
print(f"{'picture':46} {'A shown':>10} {'A ms':>8} {'A MiB':>6} {'B shown':>10} {'B ms':>9} {'B MiB':>6} {'A/B':>7}"
      f" {'verdict A/B':>11}")
for name in a[0]:
    ra = [x[name] for x in a if name in x]
    rb = [x[name] for x in b if name in x]
    bs = f"{rb[0][2]:>10} {max(r[0] for r in rb):9.2f} {max(r[1] for r in rb):6.1f}" if rb else " " * 27
    print(f"{name:46} {ra[0][2]:>10} {max(r[0] for r in ra):8.2f} {max(r[1] for r in ra):6.1f} {bs}"
          f" {median_ratio(ra, rb, 0)} {median_ratio(ra, rb, 3):>11}")
print(f"worst: A {max(max(v[0] for v in x.values()) for x in a):.2f} ms, "
      f"B {max(max(v[0] for v in x.values()) for x in b):.2f} ms")
EOF
