#!/usr/bin/env bash
# Sets up, builds and starts the program in the current directory, where it
# keeps server_config.txt.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# FreeRDP is the Remote Desktop client on Linux.
bash "$here/scripts/setup.sh" freerdp2-x11
cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRSM_BUILD_TESTS=OFF >/dev/null
cmake --build "$here/build-release" --target remote-server-manager

program="$here/build-release/src/remote-server-manager"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting on a virtual screen (xvfb-run)." >&2
    exec xvfb-run -a "$program"
fi
exec "$program"
