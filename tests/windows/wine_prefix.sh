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
# wineboot's status is not the verdict: on a first start it can fail after the prefix is made
# (seen on a fresh machine), and the probe below shows whether programs run. Once more, with
# Wine's errors logged, when no prefix came of it.
make_prefix() {  # LOG
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX" || return 1
    timeout -k 5 240 wineboot --init >"$1" 2>&1 </dev/null
    local status=$?
    timeout -k 5 120 wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    echo "wineboot --init: status $status, no prefix made; its last words:"
    tail -n 20 "$1"
    return 1
}
if ! make_prefix "$WINEPREFIX.log" && ! WINEDEBUG=err+all make_prefix "$WINEPREFIX.again.log"; then
    skip_test "wineboot cannot make a prefix here"
fi
if [ -n "${2:-}" ]; then
    out=$(timeout -k 5 60 wine "$2" --version 2>&1 </dev/null | tr -d '\r')
    # The probe answers without a window to look at; anything else means Wine runs nothing.
    [ "$out" = "no window" ] || { echo "$out"; skip_test "Wine does not run $(basename "$2") here (a 32-bit one needs wine32:i386)"; }
fi
echo "PASSED: prefix $WINEPREFIX"
