#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need,
# only those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
  qt6-base-private-dev
  libjpeg62-turbo-dev
  fonts-dejavu-core
  fonts-liberation2
  clang-14 libclang-rt-14-dev
)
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
