#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, headless: the fuzz targets
# for a short fixed time, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the plain suite, then the Windows suite under
# Wine when a Windows Qt is at hand (RSM_WINDOWS_QT).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# xrdp, xorgxrdp and FreeRDP: the end-to-end test connects to a real RDP
# server on loopback and logs on to it.
bash "$here/scripts/setup.sh" clang libclang-rt-14-dev xrdp xorgxrdp freerdp2-x11 openssl
export RSM_REQUIRE_RDP_SERVER=1

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

echo "== Fuzzing (${FUZZ_SECONDS:-20} s per target)"
bash "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"

echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$here" -B "$here/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRSM_SANITIZE=ON \
    -DRSM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build-asan"
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --no-tests=error --output-on-failure --timeout 900 -j2)

echo "== Test suite"
cmake -S "$here" -B "$here/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build-test"
(cd "$here/build-test" && ctest --no-tests=error --output-on-failure --timeout 600 -j2)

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
