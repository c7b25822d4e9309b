#!/usr/bin/env bash
# Makes the Wine prefix the other tests of the Windows programs share, once per test run: a
# prefix's first start takes many seconds. Exits 77 (skipped) where Wine cannot run.
# Usage: wine_prefix.sh PREFIX [PROBE_EXE]  (without the probe, Wine is not asked to run one)
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine.sh
source "$HERE/wine.sh"

export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
command -v wine >/dev/null || skip_test "wine is not installed (Debian: wine wine64; make test-windows installs them)"
unset DISPLAY
# Afresh: a prefix made before wine32 was installed, or by another Wine, cannot start programs.
rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
if ! timeout -k 5 240 wineboot --init >"$WINEPREFIX.log" 2>&1 </dev/null; then
    tail -n 5 "$WINEPREFIX.log"
    skip_test "wineboot cannot make a prefix here"
fi
timeout -k 5 120 wineserver -w
if [ -n "${2:-}" ]; then
    out=$(timeout -k 5 60 wine "$2" --version 2>&1 </dev/null | tr -d '\r')
    # The probe answers without a window to look at; anything else means Wine runs nothing.
    [ "$out" = "no window" ] || { echo "$out"; skip_test "Wine does not run $(basename "$2") here (a 32-bit one needs wine32:i386)"; }
fi
echo "PASSED: prefix $WINEPREFIX"
