#!/usr/bin/env bash
# Builds the Debian package, checks it (lintian, desktop-file-validate,
# appstreamcli), installs it with apt-get, starts the installed program the
# way the menu does under Xvfb with a fresh HOME, imports a server through
# its window, checks where the list went, and removes the package. Needs root.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "The package test installs a package: run it as root." >&2
    exit 1
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$here/scripts/setup.sh" lintian appstream desktop-file-utils xdotool xvfb xauth dbus-daemon
bash "$here/scripts/package-linux.sh" >/dev/null
deb="$(ls "$here"/build-package/remote-server-manager_*.deb)"

# The password key goes to the Secret Service: the package needs libsecret.
depends="$(dpkg-deb -f "$deb" Depends)"
case "$depends" in
*libsecret-1-0*) echo "depends on libsecret-1-0" ;;
*) echo "the package does not depend on libsecret-1-0: $depends" >&2; exit 1 ;;
esac

echo "== lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1

echo "== apt-get install $(basename "$deb")"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=300 install -y -qq "$deb" >/dev/null
trap 'apt-get -o DPkg::Lock::Timeout=300 remove -y -qq remote-server-manager >/dev/null 2>&1 || true' EXIT

desktop=/usr/share/applications/remote-server-manager.desktop
desktop-file-validate "$desktop"
appstreamcli validate --no-net /usr/share/metainfo/cn.chenglan.remote_server_manager.metainfo.xml >/dev/null
for size in 16 22 24 32 48 64 128 256; do
    test -s "/usr/share/icons/hicolor/${size}x${size}/apps/remote-server-manager.png"
done
echo "desktop entry, metainfo and icons in place"

echo "== start from the desktop entry, fresh HOME, under Xvfb"
work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
printf '127.0.0.77\t3390\tops\n' > "$work/servers.txt"
# The Exec line as a launcher runs it: %F is the file opened with it.
exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n1)"
exec_line="${exec_line//%F/$work/servers.txt}"
cat > "$work/session.sh" <<SESSION
set -euo pipefail
cd "\$HOME"
$exec_line &
pid=\$!
window="\$(timeout 30 xdotool search --sync --name '^澄岚科技远程批量管理 ' | head -n1)"
echo "main window up: \$window"
preview="\$(timeout 30 xdotool search --sync --name '^导入服务器\$' | head -n1)"
xdotool windowfocus --sync "\$preview"
xdotool key --clearmodifiers Return
list="\$HOME/.local/share/Chenglan/remote-server-manager/server_config.txt"
for _ in \$(seq 100); do
    grep -q '^127.0.0.77|3390|ops|' "\$list" 2>/dev/null && break
    sleep 0.2
done
kill "\$pid"
wait "\$pid" 2>/dev/null || true
grep '^127.0.0.77|3390|ops|' "\$list"
SESSION
# A private session bus: without one, D-Bus's autolaunch (where dbus-x11 is
# installed) would write its own files into the fresh HOME.
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/session.sh"
# Nothing else in the home folder: the list in the data folder, the key in
# the settings.
stray="$(cd "$HOME" && find . -type f ! -path './.local/share/Chenglan/*' ! -path './.config/Chenglan/*' | sort)"
if [ -n "$stray" ]; then
    echo "stray files in the home folder:"; echo "$stray"; exit 1
fi
test ! -e "$HOME/server_config.txt"
echo "list in the data folder, no stray files"

echo "== apt-get remove"
apt-get -o DPkg::Lock::Timeout=300 remove -y -qq remote-server-manager >/dev/null
test ! -e /usr/bin/remote-server-manager
test ! -e "$desktop"
rm -rf "$work"
echo "Linux package: built, installed, started, removed"
