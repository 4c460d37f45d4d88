#!/usr/bin/env bash
# Builds the Debian package: bash scripts/package-linux.sh → build-package/*.deb
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-package"

bash "$here/scripts/setup.sh" dpkg-dev python3
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRSM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb
