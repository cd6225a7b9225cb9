#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are
# missing. Uses sudo when not run as root.
#
#   tools/install-deps.sh           building and running (./run, tools/build.sh)
#   tools/install-deps.sh test      and what only the tests use (./test, .ci/run)
#   tools/install-deps.sh fuzz      and what only fuzzing uses (bench/fuzz.sh)
#   tools/install-deps.sh bench     and what only the benchmarks use (bench/*.sh)
#   tools/install-deps.sh lint      and the layout and static checks (tools/lint.sh)
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
  qt6-base-private-dev
  libjpeg62-turbo-dev
  # The time-lapse film: FFmpeg's libraries.
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  fonts-dejavu-core
  fonts-liberation2
  # Liberation Sans Narrow, the window font where MS Sans Serif is missing.
  fonts-liberation
  # Qt's own texts (file dialog, context menus, buttons) in German.
  qt6-translations-l10n
)
for group in "$@"; do
  case "$group" in
    # The validators of the menu entry and the AppStream description, and
    # dpkg-shlibdeps for the Debian package's dependencies, lintian for its
    # checks.
    # ffprobe and ffmpeg read the time-lapse films back.
    # shared-mime-info and gio (libglib2.0-bin) for the capture files' type.
    # dosfstools and fusefat give the tests a FAT folder, as on a USB stick;
    # dbus-daemon a session bus of their own for the file manager call.
    test) packages+=(desktop-file-utils appstream shared-mime-info libglib2.0-bin dpkg-dev lintian ffmpeg dosfstools fusefat dbus-daemon) ;;
    # libFuzzer comes with clang.
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    # xxd to compare the converter with, /usr/bin/time for peak memory,
    # python3 for the JPEG decoder's comparison table.
    bench) packages+=(xxd time python3 imagemagick) ;;
    # One version of both, so that the layout comes out the same everywhere.
    lint) packages+=(clang-format-14 clang-tidy-14) ;;
    *) echo "install-deps.sh: unbekannte Gruppe '$group' (test, fuzz, bench oder lint)" >&2; exit 2 ;;
  esac
done
if [[ "${BRAVELKO_EXTRA_PACKAGES:-}" != "" ]]; then
  # shellcheck disable=SC2206
  packages+=(${BRAVELKO_EXTRA_PACKAGES})
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installiere fehlende Pakete: ${missing[*]}"
SUDO=""
if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
