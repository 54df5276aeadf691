#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Safe to run again:
# it only asks apt for what is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6opengl6-dev
    qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin
    qt6-svg-dev libqt6svg6 qt6-translations-l10n desktop-file-utils appstream
    libboost-dev libbenchmark-dev
    fonts-noto-cjk libgl1-mesa-dri
    xvfb xauth systemd
    qt6-base-private-dev clang libclang-rt-14-dev
    libsqlite3-dev libpsl-dev publicsuffix libicu-dev zlib1g-dev libloc-dev libloc-database
    libc-ares-dev libssl-dev bind9-utils dns-root-data
    postgresql-15 libpq-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
