#!/usr/bin/env bash
# Copies what the Windows program needs beside it (packaging/windows/
# deployment.txt) into a folder, stripped, keeping Qt's plugin folders.
#   bash scripts/deploy-windows.sh QT_PREFIX FOLDER [EXTRA_QT_DLL...]
# EXTRA_QT_DLL: more Qt libraries by short name (the tests add Test).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
qt="$1"
to="$2"
shift 2

gcc_runtime=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
mingw_libraries=/usr/x86_64-w64-mingw32/lib

copy() { # source, destination folder: a program file stripped; only when newer
    local target="$2/$(basename "$1")"
    [ "$target" -nt "$1" ] && return
    case "$1" in
        *.dll|*.exe) x86_64-w64-mingw32-strip -o "$target" "$1" ;;
        *) cp "$1" "$target" ;;
    esac
}

entries=()
while read -r origin path; do
    case "$origin" in ''|'#'*) continue ;; esac
    entries+=("$origin $path")
done < "$here/packaging/windows/deployment.txt"
for extra in "$@"; do
    entries+=("qt bin/Qt6$extra.dll")
done

for entry in "${entries[@]}"; do
    origin="${entry%% *}"
    path="${entry#* }"
    case "$origin" in
        qt) base="$qt" ;;
        gcc) base="$gcc_runtime" ;;
        mingw) base="$mingw_libraries" ;;
        debian) base=/usr/share/qt6 ;;
        *) echo "deployment.txt: unknown origin $origin" >&2; exit 1 ;;
    esac
    folder="$to"
    [[ "$path" == plugins/* || "$path" == translations/* ]] && folder="$to/$(basename "$(dirname "$path")")"
    mkdir -p "$folder"
    found=0
    for file in $base/$path; do
        [ -f "$file" ] || continue
        copy "$file" "$folder"
        found=1
    done
    [ "$found" = 1 ] || { echo "deployment.txt: nothing found for $base/$path" >&2; exit 1; }
done
