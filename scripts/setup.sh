#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12, only what is missing.
set -euo pipefail

packages=(cmake ninja-build g++ qt6-base-dev libqt6sql6-psql qt6-translations-l10n libgl-dev pkg-config libsecret-1-dev libssl-dev freerdp2-dev fonts-wqy-microhei iputils-ping xvfb xauth)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi
