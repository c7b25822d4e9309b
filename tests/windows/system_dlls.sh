#!/usr/bin/env bash
# The Windows programs are linked statically: they import no DLL but the system's own, so
# that the one file runs on a Windows machine with nothing installed beside it.
# Usage: system_dlls.sh OBJDUMP EXE...
set -uo pipefail
OBJDUMP=$1
shift
SYSTEM_DLLS="advapi32.dll comctl32.dll dsound.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll user32.dll winmm.dll"
status=0
for exe in "$@"; do
    imports=$("$OBJDUMP" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
    [ -n "$imports" ] || { echo "FAILED: $exe imports nothing (not a Windows program?)"; exit 1; }
    for dll in $imports; do
        [[ " $SYSTEM_DLLS " == *" $dll "* ]] || { echo "FAILED: $(basename "$exe") needs $dll"; status=1; }
    done
    echo "$(basename "$exe"): ${imports//$'\n'/ }"
done
[ $status = 0 ] && echo "PASSED"
exit $status
