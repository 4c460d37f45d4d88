#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, headless: the fuzz targets
# for a short fixed time, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the plain suite, then the Windows suite under
# Wine when a Windows Qt is at hand (RSM_WINDOWS_QT).
#   bash scripts/test.sh --quick   the plain suite alone: no installs, no
#                                  root, no sanitizers, no Windows suite
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if [ "${1:-}" = "--quick" ]; then
    export QT_QPA_PLATFORM=offscreen
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
    cmake --preset dev >/dev/null
    cmake --build --preset dev
    exec ctest --preset dev
fi

# xrdp, xorgxrdp and FreeRDP: the end-to-end test connects to a real RDP
# server on loopback and logs on to it. gnome-keyring on a private D-Bus:
# the password key's test keeps the key in a real Secret Service. PostgreSQL:
# the team list's tests run against a private server that CTest starts.
bash "$here/scripts/setup.sh" clang libclang-rt-14-dev xrdp xorgxrdp freerdp2-x11 openssl gnome-keyring libsecret-tools dbus-daemon \
    postgresql
export RSM_REQUIRE_RDP_SERVER=1 RSM_REQUIRE_SECRET_SERVICE=1 RSM_REQUIRE_POSTGRES=1

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

echo "== Fuzzing (${FUZZ_SECONDS:-20} s per target)"
bash "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"

echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

echo "== Test suite"
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

echo "== Debian package: build, lintian, install, start from the menu entry, remove"
bash "$here/scripts/test-package-linux.sh"

# The Windows program, cross-built and tested under Wine, where a Windows Qt
# is at hand.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/remote-server-manager"
if [ -n "${RSM_WINDOWS_QT:-}" ] || ls -d "$cache"/qt-*/qt6-mingw >/dev/null 2>&1; then
    echo "== Windows test suite (MinGW-w64 cross-build, under Wine)"
    bash "$here/scripts/test-windows.sh"
elif [ -n "${RSM_REQUIRE_WINDOWS:-}" ]; then
    echo "The Windows suite is required, but no Windows Qt was found: set RSM_WINDOWS_QT." >&2
    exit 1
else
    echo "Windows suite skipped: set RSM_WINDOWS_QT to the Windows Qt tarball or prefix (../shared/toolchains/), or run scripts/test-windows.sh, which builds one."
fi
