#!/usr/bin/env bash
# Installs the Windows installer silently under Wine in a private prefix,
# starts the installed program the way its Start-menu shortcut does (its
# window must come up), puts a list in the data folder, runs the
# uninstaller and checks that the program's files are gone and the list is
# not. Also checks that the ZIP holds the program.
#   bash scripts/test-package-windows.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
bash "$here/scripts/setup.sh" wine64 xvfb xauth xdotool unzip

setup="$(ls "$build"/packages/remote-server-manager-*-setup.exe)"
zip="$(ls "$build"/packages/remote-server-manager-*-windows-x64.zip)"
# Listed first, then searched: "grep -q" ends at the first match, and with
# pipefail the lister's broken pipe would fail the script.
unzip -l "$zip" > "$build/zip-contents.txt"
grep -q '/remote-server-manager.exe$' "$build/zip-contents.txt"
grep -q '/platforms/qwindows.dll$' "$build/zip-contents.txt"
# The team list's driver, libpq and its TLS.
for carried in sqldrivers/qsqlpsql.dll libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll translations/qtbase_zh_CN.qm; do
    grep -q "/$carried\$" "$build/zip-contents.txt"
done

export WINEPREFIX="$build/wine-install"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
rm -rf "$WINEPREFIX"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
unset DISPLAY
$wine wineboot --init >/dev/null 2>&1 || true

echo "== silent install"
$wine "$setup" /S
"$wineserver" -w
users="$WINEPREFIX/drive_c/users/$(id -un)"
installed="$(find "$users" -name remote-server-manager.exe -path '*remote-server-manager/*' -print -quit)"
[ -n "$installed" ] || { echo "the program was not installed under the user's folder"; exit 1; }
folder="$(dirname "$installed")"
echo "installed in ${folder#$WINEPREFIX/}"
test -f "$folder/Qt6Core.dll" && test -f "$folder/platforms/qwindows.dll" && test -f "$folder/uninstall.exe"
test -f "$folder/sqldrivers/qsqlpsql.dll" && test -f "$folder/libpq.dll" && test -f "$folder/translations/qtbase_zh_CN.qm"
shortcut="$(find "$users" -name '澄岚科技远程批量管理.lnk' -print -quit)"
[ -n "$shortcut" ] || { echo "no Start-menu shortcut"; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\remote-server-manager'
version_entry="$($wine reg query "$key" /v DisplayVersion | tr -d '\r')"
grep -q "$(cat "$build/version.txt")" <<< "$version_entry"
# Wine's reg prints Chinese as "?": read the hive, where it is \x escapes.
wineserver_flush() { "$wineserver" -k 2>/dev/null || true; }
wineserver_flush
escaped() { python3 -c 'import sys; print("".join("\\x%x" % ord(c) for c in sys.argv[1]))' "$1"; }
grep -A14 'Uninstall\\\\remote-server-manager\]' "$WINEPREFIX/user.reg" > "$build/uninstall-entry.txt"
grep -qF "\"Publisher\"=\"$(escaped 澄岚科技)\"" "$build/uninstall-entry.txt"
grep -qF "\"DisplayName\"=\"$(escaped 澄岚科技远程批量管理)\"" "$build/uninstall-entry.txt"
data="$users/AppData/Roaming/Chenglan/remote-server-manager"
test -d "$data" # made by the installer: the shortcut starts there
echo "shortcut, uninstall entry and data folder in place"

echo "== start the installed program as the shortcut does"
printf '127.0.0.1|3389|administrator||未检测|kept|默认分组\n' > "$data/server_config.txt"
cat > "$build/start-installed.sh" <<SESSION
set -euo pipefail
cd "$data"
$wine "$installed" --from-menu &
timeout 60 xdotool search --sync --name '^澄岚科技远程批量管理 ' >/dev/null
echo "the installed program's window is up"
$wineserver -k
SESSION
xvfb-run -a -s "-screen 0 1280x900x24" bash "$build/start-installed.sh"

echo "== silent uninstall"
$wine "$folder/uninstall.exe" /S
"$wineserver" -w
sleep 1
if [ -e "$folder" ]; then
    echo "left behind:"; find "$folder"; exit 1
fi
[ ! -e "$shortcut" ] || { echo "the shortcut is still there"; exit 1; }
if $wine reg query "$key" >/dev/null 2>&1; then echo "the uninstall entry is still there"; exit 1; fi
grep -q '|kept|' "$data/server_config.txt"
echo "Windows installer: installed, started, uninstalled; the list stayed"
