# What the benchmark scripts share: the tools they need, building their
# targets, timing a run and comparing two commands A B A B. Sourced:
#
#   . "$(dirname "$0")/support.sh"
#
# Sets root (the source tree) and build ($BUILD_DIR, default build/).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

# need COMMAND [PACKAGE]: stops with a message when COMMAND is missing. A
# benchmark installs nothing; tools/install-deps.sh bench does.
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "$1 fehlt: bitte das Paket ${2:-$1} installieren (tools/install-deps.sh bench)" >&2
  exit 1
}

# build_targets TARGET...: configures $build ($BUILD_TYPE, default
# RelWithDebInfo) and builds only these targets.
build_targets() {
  need cmake
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_EXTRA_ARGS:-} >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
}

now() { date +%s%N; }

# ns COMMAND...: wall time of one run in nanoseconds. Before it, outside
# the measurement, the folder $bench_out (when set) is emptied and the file
# system's pending writes are done: otherwise the write-back of the run
# before lands in this one, whichever command that is. A command's exit
# status is not judged (the converter ends with 3 on blocks that are no
# pictures).
ns() {
  if [[ -n "${bench_out:-}" ]]; then find "$bench_out" -mindepth 1 -delete; fi
  sync
  local t0 t1
  t0=$(now)
  "$@" >/dev/null || true
  t1=$(now)
  echo $((t1 - t0))
}

# median: the median of the numbers on standard input (blank or newline
# separated); the mean of the middle two for an even count.
median() {
  tr ' ' '\n' | grep -v '^$' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ratio NAME "A..." "B...": A and B (shell command lines) in turn,
# ${ROUNDS:-7} times each, A B A B; prints the median of the pairwise
# ratios B/A (how many times as fast A is), both medians in ms and the
# ratios themselves. Both run once before, unmeasured, to warm the page
# cache.
ratio() {
  local name="$1" a="$2" b="$3" ta tb r ratios="" as="" bs=""
  eval "$a" >/dev/null || true
  eval "$b" >/dev/null || true
  for ((r = 0; r < ${ROUNDS:-7}; r++)); do
    ta=$(ns bash -c "$a")
    tb=$(ns bash -c "$b")
    ratios+="$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", b / a }') "
    as+="$ta "
    bs+="$tb "
  done
  printf "%-58s %7.2f   (A %.1f ms, B %.1f ms; Verhältnisse: %s)\n" "$name" "$(echo "$ratios" | median)" \
    "$(echo "$as" | median | awk '{ print $1 / 1e6 }')" "$(echo "$bs" | median | awk '{ print $1 / 1e6 }')" "$ratios"
}

# median_s COMMAND...: the median wall time of ${ROUNDS:-7} runs, in seconds.
median_s() {
  local r list=""
  for ((r = 0; r < ${ROUNDS:-7}; r++)); do list+="$(ns "$@") "; done
  echo "$list" | median | awk '{ printf "%.2f", $1 / 1e9 }'
}

# disk_work NAME: a fresh folder on the disk (${WORK:-/var/tmp}), never a
# tmpfs, whose pages would count as the measured program's memory; its path
# in $work, removed when the script ends.
disk_work() {
  work="$(mktemp -d "${WORK:-/var/tmp}/$1.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  if [[ "$(stat -f -c %T "$work")" == tmpfs ]]; then
    echo "$work liegt auf einem tmpfs: bitte WORK auf einen Ordner auf der Platte setzen" >&2
    exit 1
  fi
}
