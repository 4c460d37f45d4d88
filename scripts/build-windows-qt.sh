#!/usr/bin/env bash
# Builds Qt 6 qtbase for Windows x86-64 with Debian's MinGW-w64 from
# Debian's own qt6-base source, into the prefix given as $1. About 45
# minutes on two cores, 1.2 GB of build folder, 830 MB of memory at peak.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bash "$here/scripts/setup.sh" dpkg-dev g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools

# The source package needs source lines: the machine's own archive, as
# deb-src.
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            > /etc/apt/sources.list.d/rsm-deb-src.sources
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/rsm-deb-src.list
    fi
    apt-get -o DPkg::Lock::Timeout=300 update -qq
fi
cd "$work"
apt-get source qt6-base >/dev/null
source_dir="$(find "$work" -maxdepth 1 -type d -name "qt6-base-*" | head -n1)"

# Without Direct2D, Gui leaves out the DirectWrite font database, which the
# Windows platform plugin still refers to: require both there.
sed -i 's/QT_CONFIG(directwrite3)/(QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d))/g' \
    "$source_dir/src/plugins/platforms/windows/qwindowsintegration.cpp"

# With OpenGL off, dynamic OpenGL must go too; the +dfsg source has no
# Wintab header, so no tablet events.
cmake -S "$source_dir" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=ON \
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
ninja -C "$work/build" -j2
ninja -C "$work/build" install/strip
echo "Windows Qt installed in $prefix"
