#!/usr/bin/env bash
# The installed program as a desktop sees it.
#
#   test_install.sh tree    BUILD_DIR
#       `cmake --install` into a scratch prefix: every file in its place, the
#       menu entry and the AppStream description pass their validators, the
#       entry's program and icon are there, the programs start.
#   test_install.sh package BUILD_DIR
#       `cpack -G DEB`: the package holds the same files (its manual pages
#       gzipped), depends on the Debian packages it needs, its programs run
#       from the unpacked tree, and lintian finds no error and no warning.
#       Skipped (77) without dpkg-deb; without lintian, checked but for
#       lintian and then skipped.
set -euo pipefail
mode="$1" build="$2"
app_id=de.bravelko.Bravelko

scratch="$(mktemp -d "${TMPDIR:-/tmp}/bravelko-install.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export LANG=C LC_ALL=C
failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }

expected=(
    bin/bravelko
    bin/bravelko-convert
    bin/bravelko-sim
    bin/bravelko-zeitraffer
    share/applications/$app_id.desktop
    share/metainfo/$app_id.metainfo.xml
    share/icons/hicolor/scalable/apps/$app_id.svg
    share/icons/hicolor/48x48/apps/$app_id.png
    share/man/man1/bravelko.1
    share/man/man1/bravelko-sim.1
    share/man/man1/bravelko-convert.1
    share/man/man1/bravelko-zeitraffer.1
    share/doc/bravelko/copyright
    share/doc/bravelko/changelog.gz
    share/doc/bravelko/convert.md
)

# The programs of a tree under PREFIX start and answer.
check_programs() {
    local prefix="$1" out
    if ! out="$("$prefix/bin/bravelko-convert" --version 2>&1)" || [[ "$out" != *2.1* ]]; then
        fail "bravelko-convert --version: $out"
    fi
    # Answered before any window system is needed.
    if ! out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/bravelko" --version 2>&1)" \
        || [[ "$out" != "bravelko 2.1" ]]; then
        fail "bravelko --version: $out"
    fi
    if ! out="$("$prefix/bin/bravelko-sim" --help 2>&1)" || [[ "$out" != *Aufruf:* ]]; then
        fail "bravelko-sim --help: $out"
    fi
    # "Zeitraffer erstellen…" runs it from bravelko's folder.
    if ! out="$("$prefix/bin/bravelko-zeitraffer" --help 2>&1)" || [[ "$out" != *--fortschritt* ]]; then
        fail "bravelko-zeitraffer --help: $out"
    fi
    # The converter and the simulator run where no Qt is installed.
    if command -v ldd >/dev/null; then
        for f in bravelko-convert bravelko-sim; do
            if ldd "$prefix/bin/$f" | grep -i 'libqt'; then
                fail "$f lädt Qt-Bibliotheken"
            fi
        done
    fi
}

case "$mode" in
tree)
    prefix="$scratch/usr"
    cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
    for f in "${expected[@]}"; do
        [[ -f "$prefix/$f" ]] || fail "nicht installiert: $f"
    done
    for f in bin/bravelko bin/bravelko-convert bin/bravelko-sim bin/bravelko-zeitraffer; do
        [[ -x "$prefix/$f" ]] || fail "nicht ausführbar: $f"
    done

    desktop="$prefix/share/applications/$app_id.desktop"
    exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
    [[ -x "$prefix/bin/${exec_line%% *}" ]] || fail "Exec=$exec_line: Programm nicht installiert"
    [[ "$exec_line" == *--bildordner* ]] || fail "Exec=$exec_line: ohne --bildordner"
    [[ "$(sed -n 's/^Icon=//p' "$desktop")" == "$app_id" ]] || fail "Icon= nennt nicht $app_id"
    grep -q '^Name=.' "$desktop" && grep -q '^Comment=.*Bild' "$desktop" && grep -q '^Categories=.' "$desktop" \
        || fail "Name, Comment (deutsch) oder Categories fehlt in $desktop"
    # Width and height in the PNG header: 48 × 48.
    size="$(od -An -tx1 -j16 -N8 "$prefix/share/icons/hicolor/48x48/apps/$app_id.png" | tr -d ' \n')"
    [[ "$size" == 0000003000000030 ]] || fail "Symbol ist nicht 48 × 48 Pixel (IHDR $size)"
    grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "SVG-Symbol ist kein SVG"

    # The manual pages are roff, and the index (whatis, apropos) finds what
    # each program is called.
    for page in bravelko bravelko-sim bravelko-convert bravelko-zeitraffer; do
        f="$prefix/share/man/man1/$page.1"
        [[ -f "$f" ]] || continue
        grep -q '^\.TH ' "$f" || fail "$page.1 ist keine Handbuchseite"
        if command -v lexgrog >/dev/null; then
            whatis="$(lexgrog "$f" 2>&1)" || true
            [[ "$whatis" == *"\"$page - "* ]] || fail "$page.1: kein Eintrag für whatis ($whatis)"
        fi
        if command -v groff >/dev/null; then
            warnings="$(groff -man -Tutf8 -K utf8 -ww -z "$f" 2>&1)" || true
            [[ -z "$warnings" ]] || fail "$page.1: $warnings"
        fi
    done

    check_programs "$prefix"

    missing_tools=()
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate"
    else
        missing_tools+=(desktop-file-validate)
    fi
    if command -v appstreamcli >/dev/null; then
        # The tree: the description, and that the entry it launches is there.
        appstreamcli validate --no-net --strict "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
        appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"
    else
        missing_tools+=(appstreamcli)
    fi
    [[ $failures -eq 0 ]] || exit 1
    if [[ ${#missing_tools[@]} -gt 0 ]]; then
        echo "nicht geprüft, es fehlt: ${missing_tools[*]} (tools/install-deps.sh test installiert sie)"
        exit 77
    fi
    ;;
package)
    if ! command -v dpkg-deb >/dev/null; then
        echo "dpkg-deb fehlt: kein Debian-Paket gebaut"
        exit 77
    fi
    (cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
    debs=("$scratch"/out/*.deb)
    [[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "kein oder mehr als ein Paket: ${debs[*]}"; exit 1; }
    deb="${debs[0]}"

    dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./||' >"$scratch/contents"
    for f in "${expected[@]}"; do
        # The package's manual pages are gzipped.
        [[ "$f" == share/man/* ]] && f="$f.gz"
        grep -qx "usr/$f" "$scratch/contents" || fail "nicht im Paket: usr/$f"
    done
    [[ "$(dpkg-deb -f "$deb" Maintainer)" == *" <"*@*">" ]] || fail "Maintainer ohne Adresse: $(dpkg-deb -f "$deb" Maintainer)"

    depends="$(dpkg-deb -f "$deb" Depends)"
    for p in libqt6core6 libqt6widgets6 libqt6serialport6 libjpeg62-turbo qt6-qpa-plugins qt6-translations-l10n; do
        [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends ohne $p: $depends"
    done
    # Every package named is a real Debian package, the one this machine has.
    IFS=',' read -ra entries <<<"$depends"
    for entry in "${entries[@]}"; do
        name="$(echo "$entry" | sed 's/^ *//; s/[ (].*//')"
        status="$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null)" || true
        [[ "$status" == "install ok installed" ]] || fail "Depends nennt $name, das hier kein installiertes Paket ist"
    done

    dpkg-deb -x "$deb" "$scratch/root"
    check_programs "$scratch/root/usr"
    # The copyright file in Debian's machine-readable form, naming the
    # licence of the LICENSE file.
    copyright="$scratch/root/usr/share/doc/bravelko/copyright"
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" \
        && grep -q '^License: GPL-3+' "$copyright" || fail "copyright nicht maschinenlesbar oder ohne GPL-3+"
    for f in bravelko bravelko-convert bravelko-sim bravelko-zeitraffer; do
        command -v readelf >/dev/null || break
        sections="$(readelf -S "$scratch/root/usr/bin/$f")"
        [[ "$sections" != *.debug_info* && "$sections" != *.symtab* ]] || fail "$f ist nicht gestrippt"
    done
    [[ $failures -eq 0 ]] || exit 1

    if ! command -v lintian >/dev/null; then
        echo "lintian fehlt (tools/install-deps.sh test installiert es): nicht geprüft"
        exit 77
    fi
    # Every error and warning fails, the pedantic ones too.
    lintian --pedantic --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
    if grep -E '^(E|W): ' "$scratch/lintian.log"; then
        exit 1
    fi
    ;;
*)
    echo "Aufruf: $0 tree|package BUILD_DIR" >&2
    exit 2
    ;;
esac
echo "in Ordnung"
