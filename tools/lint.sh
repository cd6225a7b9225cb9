#!/usr/bin/env bash
# Layout and static checks over the tree's own C++ sources (not the build
# folders): clang-format with .clang-format, clang-tidy with .clang-tidy and
# the compile commands of a build folder. Lists what each finds and exits
# with 1 when either finds anything.
#
#   tools/lint.sh                 every source of the tree
#   tools/lint.sh FILE...         only these (headers: layout only; their
#                                 checks come with the sources that include them)
#   tools/lint.sh --format ...    only the layout
#   tools/lint.sh --tidy ...      only clang-tidy
#
# BUILD_DIR names the build folder (default build/); it is configured with
# CMAKE_EXPORT_COMPILE_COMMANDS and built first, since the checks need the
# generated sources too. clang-format and clang-tidy 14 are installed when
# missing (tools/install-deps.sh lint).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

runFormat=1
runTidy=1
files=()
for arg in "$@"; do
  case "$arg" in
    --format) runTidy=0 ;;
    --tidy) runFormat=0 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "lint.sh: unbekannte Option '$arg' (--format oder --tidy)" >&2; exit 2 ;;
    *.cpp | *.h) files+=("$(realpath --relative-to="$root" "$arg")") ;;
    *) ;; # no C++ source
  esac
done

"$root/tools/install-deps.sh" lint
format=clang-format-14
tidy=clang-tidy-14

cd "$root"
if [[ ${#files[@]} -eq 0 ]]; then
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new sources; the build folders are ignored by git.
    while IFS= read -r f; do
      [[ -f "$f" ]] && files+=("$f")
    done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
  else
    while IFS= read -r f; do
      files+=("${f#./}")
    done < <(find . \( -name 'build' -o -name 'build-*' -o -name '.git' \) -prune -o \
               \( -name '*.cpp' -o -name '*.h' \) -type f -print | sort)
  fi
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings=0

if [[ $runFormat -eq 1 ]]; then
  echo "clang-format: ${#files[@]} Dateien"
  for f in "${files[@]}"; do
    # Each place the layout differs is one warning of --dry-run.
    n=$("$format" --dry-run "$f" 2>&1 | grep -c ': warning: ' || true)
    if [[ $n -gt 0 ]]; then
      echo "  $f: $n Stellen anders gesetzt (clang-format-14 -i $f)"
      findings=$((findings + n))
    fi
  done
fi

if [[ $runTidy -eq 1 ]]; then
  CMAKE_EXTRA_ARGS="${CMAKE_EXTRA_ARGS:-} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" BUILD_DIR="$build" \
    "$root/tools/build.sh"
  db="$build/compile_commands.json"
  [[ -f "$db" ]] || { echo "lint.sh: $db fehlt" >&2; exit 2; }
  # The sources the build compiles; their headers are checked with them.
  units=()
  dirs=()
  for f in "${files[@]}"; do
    dirs+=("${f%%/*}")
    [[ "$f" == *.cpp ]] && grep -qF "\"file\": \"$root/$f\"" "$db" && units+=("$f")
  done
  topDirs="$(printf '%s\n' "${dirs[@]}" | grep -v '\.' | sort -u | paste -sd '|')"
  echo "clang-tidy: ${#units[@]} Übersetzungseinheiten"
  if [[ ${#units[@]} -gt 0 ]]; then
    printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -I{} sh -c \
      '"$1" -p "$2" --quiet --header-filter="$3" "$4" > "$5/$(echo "$4" | tr / _).txt" 2>&1 || true' \
      sh "$tidy" "$build" "^$root/($topDirs)/" {} "$work"
    # A header's finding comes once, however many sources include it.
    cat "$work"/*.txt | grep -E ': (warning|error): ' | sed "s|^$root/||" | sort -u > "$work/tidy.list" || true
    n=$(wc -l < "$work/tidy.list")
    sed 's/^/  /' "$work/tidy.list"
    findings=$((findings + n))
  fi
fi

if [[ $findings -gt 0 ]]; then
  echo "lint.sh: $findings Befunde"
  exit 1
fi
echo "lint.sh: keine Befunde"
