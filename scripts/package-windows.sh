#!/usr/bin/env bash
# Packages the cross-built Windows program: a deployed folder, an NSIS
# installer and a ZIP (CPack).
#   bash scripts/package-windows.sh QT_PREFIX BUILD_DIR
# Writes BUILD_DIR/packages/remote-server-manager-VERSION-setup.exe and
# remote-server-manager-VERSION-windows-x64.zip.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
qt="$1"
build="$(cd "$2" && pwd)"
deploy="$build/deploy"
out="$build/packages"

bash "$here/scripts/setup.sh" nsis zip

version="$(cat "$build/version.txt")"
rm -rf "$deploy" "$out"
mkdir -p "$deploy" "$out"

# The program and what it needs beside it, stripped.
x86_64-w64-mingw32-strip -o "$deploy/remote-server-manager.exe" "$build/src/remote-server-manager.exe"
bash "$here/scripts/deploy-windows.sh" "$qt" "$deploy"

# Every file by name, for the installer and for the uninstaller, which
# removes only these. File takes this machine's paths; the rest are Windows paths.
files_in="$build/installer-files.nsh"
files_out="$build/uninstaller-files.nsh"
python3 - "$deploy" "$files_in" "$files_out" <<'PY'
import os, sys
deploy, files_in, files_out = sys.argv[1:]
install, remove, folders = [], [], []
for folder, dirs, files in sorted(os.walk(deploy)):
    dirs.sort()
    relative = os.path.relpath(folder, deploy)
    windows = "" if relative == "." else "\\" + relative.replace("/", "\\")
    if relative != ".":
        folders.append(windows)
    install.append(f'SetOutPath "$INSTDIR{windows}"')
    for name in sorted(files):
        install.append(f'File "{os.path.join(folder, name)}"')
        remove.append(f'Delete "$INSTDIR{windows}\\{name}"')
remove += [f'RMDir "$INSTDIR{windows}"' for windows in reversed(folders)]
open(files_in, "w").write("\n".join(install) + "\n")
open(files_out, "w").write("\n".join(remove) + "\n")
PY

size_kb="$(du -sk "$deploy" | cut -f1)"
makensis -V2 -INPUTCHARSET UTF8 \
    -DVERSION="$version" -DSOURCE_DIR="$deploy" -DFILES_IN="$files_in" -DFILES_OUT="$files_out" \
    -DICON="$build/src/generated/remote-server-manager.ico" -DSIZE_KB="$size_kb" \
    -DOUT_FILE="$out/remote-server-manager-$version-setup.exe" \
    "$here/packaging/windows/installer.nsi"

# The ZIP: the same folder, through the install rules.
cmake -S "$here" -B "$build" -DRSM_DEPLOY_DIR="$deploy" >/dev/null
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls -l "$out"
