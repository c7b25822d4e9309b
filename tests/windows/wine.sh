# Wine for the tests of the Windows programs; sourced by bash after tests/processes.sh.
# shellcheck shell=bash
#   use_wine PREFIX    the prefix (made by wine_prefix.sh) for this process and its children,
#                      with Wine's own messages off; returns non-zero, with WINE_REASON set,
#                      where Wine cannot run a 64-bit program here
#   skip_test MESSAGE  exits 77 (skipped), or 1 when WINE_TESTS_REQUIRED=1 (CI, where every
#                      test must run)

WINE_REASON=

use_wine() {  # PREFIX
    export WINEPREFIX=$1 WINEDEBUG=-all
    # No menu entries or file associations in the user's desktop from a test's prefix.
    export WINEDLLOVERRIDES="winemenubuilder.exe=d"
    if ! command -v wine >/dev/null; then
        WINE_REASON="wine is not installed (Debian: wine wine64; make test-windows installs them)"
        return 1
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        WINE_REASON="no Wine prefix at $WINEPREFIX (made by the test wine_prefix)"
        return 1
    fi
    return 0
}

skip_test() {  # MESSAGE
    if [ "${WINE_TESTS_REQUIRED:-0}" = 1 ]; then
        echo "FAILED (WINE_TESTS_REQUIRED=1, so no skipping): $*"
        exit 1
    fi
    echo "SKIPPED: $*"
    exit 77
}
