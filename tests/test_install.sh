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
    share/mime/packages/$app_id.xml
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
    # The folder chosen last, and the files a file manager opens with it.
    [[ "$exec_line" == "bravelko --bildordner %F" ]] || fail "Exec=$exec_line: nicht „bravelko --bildordner %F“"
    # The capture files' type: the entry takes it, the AppStream description
    # names it, shared-mime-info reads it, and its glob outweighs *.txt (50).
    mime_package="$prefix/share/mime/packages/$app_id.xml"
    capture_type="$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$mime_package")"
    [[ "$capture_type" == application/x-bravelko-mitschnitt ]] || fail "MIME-Typ in $mime_package: $capture_type"
    [[ "$(sed -n 's/^MimeType=//p' "$desktop")" == "$capture_type;" ]] || fail "MimeType= nennt nicht $capture_type"
    grep -q "<mediatype>$capture_type</mediatype>" "$prefix/share/metainfo/$app_id.metainfo.xml" \
        || fail "die AppStream-Beschreibung nennt $capture_type nicht"
    if command -v update-mime-database >/dev/null; then
        # (It notes that the scratch tree is not where the desktop looks.)
        update-mime-database "$prefix/share/mime" >"$scratch/mime.log" 2>&1 \
            || fail "update-mime-database: $(cat "$scratch/mime.log")"
        glob="$(grep -m1 ":$capture_type:" "$prefix/share/mime/globs2" || true)"
        [[ "$glob" =~ ^([0-9]+):$capture_type:Mitschnitt_COM_\*\.txt:cs$ && ${BASH_REMATCH[1]} -gt 50 ]] \
            || fail "globs2: $glob"
    fi
    # The desktop's handler for the type is the program (as gio open and
    # xdg-open ask; the index is what the package's trigger writes).
    if command -v update-desktop-database >/dev/null && command -v gio >/dev/null; then
        update-desktop-database "$prefix/share/applications" || fail "update-desktop-database"
        handler="$(env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$scratch" XDG_DATA_DIRS="$prefix/share:/usr/share" \
            gio mime "$capture_type" 2>&1 | head -1)" || true
        [[ "$handler" == *"$app_id.desktop"* ]] || fail "gio mime $capture_type: $handler"
    fi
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

    # The AppStream description: every program the package has, no picture
    # from a site that is not there, the overview and the film described.
    metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
    for f in "$prefix"/bin/*; do
        grep -q "<binary>${f##*/}</binary>" "$metainfo" || fail "die AppStream-Beschreibung nennt ${f##*/} nicht"
    done
    ! grep -q '<image' "$metainfo" || fail "Bildschirmfoto mit Adresse in $metainfo"
    grep -q 'Übersicht' "$metainfo" && grep -q 'Zeitraffer' "$metainfo" \
        || fail "die AppStream-Beschreibung nennt die Übersicht oder den Zeitraffer nicht"

    # The converter's synopsis names every option its --help lists but
    # --help and --version (by its short or its long name).
    synopsis="$(sed -n '/^\.SH ÜBERSICHT/,/^\.SH BESCHREIBUNG/p' "$prefix/share/man/man1/bravelko-convert.1" | tr -d '\\')"
    while read -r names; do
        short="${names%%, *}" long="${names##*, }"
        [[ "$long" == --help || "$long" == --version ]] && continue
        [[ "$synopsis" == *"$long"* || ( "$short" != "$names" && "$synopsis" =~ [[:space:]]$short[[:space:]] ) ]] \
            || fail "bravelko-convert.1: $names fehlt in der Übersicht"
    done < <("$prefix/bin/bravelko-convert" --help | grep -oE '^  (-[a-zA-Z], )?--[a-z-]+')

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
