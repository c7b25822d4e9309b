#!/usr/bin/env bash
# The Windows plugins' tests under Wine: the plugin tests' own scripts, with the Windows
# hosts and plugins run in a private copy of the test prefix. Exits 77 (skipped) where Wine
# cannot run.
#   plugins.sh PREFIX NAME SCRIPT ARGUMENTS...
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine.sh
source "$HERE/wine.sh"
PREFIX=$1 NAME=$2 SCRIPT=$3
shift 3
WORK=
cleanup() {
    end_wine
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
unset DISPLAY
WORK=$(mktemp -d "/tmp/windows-$NAME.XXXXXX") || exit 1
use_wine "$PREFIX" "$WORK" || skip_test "$WINE_REASON"
CLAP_RUNNER=wine bash "$SCRIPT" "$@"
