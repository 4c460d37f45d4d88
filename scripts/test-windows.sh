#!/usr/bin/env bash
# Cross-builds the Windows program and its tests with MinGW-w64 and runs the
# tests under Wine, in a Wine prefix of its own.
#
# The Windows Qt: RSM_WINDOWS_QT names a qt6-mingw tarball or an unpacked
# prefix; otherwise a prefix unpacked earlier under ~/.cache is used;
# otherwise one is built from Debian's qt6-base source (about 45 minutes).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RSM_WINDOWS_BUILD:-$here/build-win}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/remote-server-manager"

bash "$here/scripts/setup.sh" g++-mingw-w64-x86-64-posix wine64 qt6-base-dev-tools xvfb xauth python3 openssl

# A Qt prefix holds lib/cmake/Qt6; a tarball unpacks to qt6-mingw/.
find_windows_qt() {
    local given="${RSM_WINDOWS_QT:-}"
    if [ -n "$given" ] && [ -d "$given/lib/cmake/Qt6" ]; then
        echo "$given"; return
    fi
    if [ -n "$given" ] && [ -f "$given" ]; then
        local sum; sum="$(sha256sum "$given" | cut -c1-16)"
        local into="$cache/qt-$sum"
        if [ ! -d "$into/qt6-mingw/lib/cmake/Qt6" ]; then
            echo "Unpacking $given" >&2
            rm -rf "$into.tmp" && mkdir -p "$into.tmp"
            tar -xJf "$given" -C "$into.tmp"
            rm -rf "$into" && mv "$into.tmp" "$into"
        fi
        echo "$into/qt6-mingw"; return
    fi
    if [ -n "$given" ]; then
        echo "RSM_WINDOWS_QT=$given is neither a Qt prefix nor a tarball" >&2; exit 1
    fi
    local found
    found="$(ls -d "$cache"/qt-*/qt6-mingw "$cache"/qt6-mingw 2>/dev/null | head -n1 || true)"
    if [ -n "$found" ] && [ -d "$found/lib/cmake/Qt6" ]; then
        echo "$found"; return
    fi
    echo "No Windows Qt found: building one from Debian's qt6-base source. This takes about 45 minutes." >&2
    bash "$here/scripts/build-windows-qt.sh" "$cache/qt6-mingw" >&2
    echo "$cache/qt6-mingw"
}

qt="$(find_windows_qt)"
echo "== Windows Qt: $qt"

# Qt SQL with its PostgreSQL driver, libpq and OpenSSL, for the team list:
# laid over the Qt prefix once. RSM_WINDOWS_PQ names the tarball; by
# default it lies beside the Qt tarball.
if [ ! -f "$qt/lib/cmake/Qt6Sql/Qt6SqlConfig.cmake" ] || [ ! -f "$qt/bin/libpq.dll" ] \
    || [ ! -f "$qt/include/openssl/evp.h" ]; then
    pq="${RSM_WINDOWS_PQ:-$(dirname "${RSM_WINDOWS_QT:-$qt}")/libpq-qpsql-openssl-mingw-w64.tar.xz}"
    if [ ! -f "$pq" ]; then
        echo "The Windows build needs Qt SQL with PostgreSQL: set RSM_WINDOWS_PQ to" \
             "libpq-qpsql-openssl-mingw-w64.tar.xz (../shared/toolchains/)." >&2
        exit 1
    fi
    echo "Adding Qt SQL and libpq from $pq"
    unpacked="$(mktemp -d)"
    tar -xJf "$pq" -C "$unpacked"
    from="$unpacked/libpq-qpsql-openssl-mingw-w64"
    cp -a "$from/qt6-mingw/." "$qt/"
    cp "$from/libpq/bin/libpq.dll" "$from/openssl/bin/libssl-3-x64.dll" "$from/openssl/bin/libcrypto-3-x64.dll" "$qt/bin/"
    # libcrypto's headers and import library, which the program links itself.
    cp -a "$from/openssl/include/openssl" "$qt/include/"
    cp "$from/openssl/lib/libcrypto.dll.a" "$qt/lib/"
    rm -rf "$unpacked"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-toolchain.cmake" -DCMAKE_PREFIX_PATH="$qt" -DOPENSSL_ROOT_DIR="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DRSM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build"

# What a Windows program needs beside it; the tests need QtTest too.
bash "$here/scripts/deploy-windows.sh" "$qt" "$build/src" Test
bash "$here/scripts/deploy-windows.sh" "$qt" "$build/tests" Test

# A private Wine prefix, made once per build folder; no Wine server outlives the run.
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
trap 'WINEPREFIX="$build/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true; WINEPREFIX="$build/wine-screen" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
if [ ! -d "$WINEPREFIX" ]; then
    echo "== Making a Wine prefix (once)"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
fi

echo "== Windows test suite under Wine"
cd "$build"
ctest --no-tests=error --output-on-failure --timeout 600 -j2

echo "== The Windows program on a team list in PostgreSQL, beside a Linux copy"
bash "$here/scripts/test-windows-team-list.sh" "$build"

echo "== A session file signed under Wine, checked by OpenSSL"
python3 "$here/scripts/verify-signed-session.py" "$build/tests/signed-session.rdp"

# The installer and the ZIP, built from this build and tried under Wine.
echo "== Windows packages"
bash "$here/scripts/package-windows.sh" "$qt" "$build"
bash "$here/scripts/test-package-windows.sh" "$build"
