#!/usr/bin/env bash
# Makes the Wine prefix the compo program's tests share. Exits 77 (skipped) where Wine
# cannot run.
# Usage: compo_prefix.sh PREFIX
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../windows/wine.sh
source "$HERE/../windows/wine.sh"

export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
command -v wine >/dev/null || skip_test "wine is not installed (Debian: wine wine64; make test-windows installs them)"
unset DISPLAY
mkdir -p "$WINEPREFIX"
if ! timeout -k 5 240 wineboot --init >"$WINEPREFIX.log" 2>&1 </dev/null; then
    tail -n 5 "$WINEPREFIX.log"
    skip_test "wineboot cannot make a prefix here"
fi
timeout -k 5 120 wineserver -w
echo "PASSED: prefix $WINEPREFIX"
