# Wine for the tests of the Windows programs; sourced by bash after tests/processes.sh.
# shellcheck shell=bash
# shellcheck disable=SC2034  # WINE_REASON is read by the scripts that source this
#   use_wine PREFIX DIR  a private copy in DIR of the prefix made by wine_prefix.sh, for this
#                        process and its children, with Wine's own messages off; returns
#                        non-zero, with WINE_REASON set, where Wine cannot run here
#   end_wine             ends every program of the private prefix and its server
#   skip_test MESSAGE    exits 77 (skipped), or 1 when WINE_TESTS_REQUIRED=1 (CI, where every
#                        test must run)
# Each test has a prefix, and so a server, of its own: programs of one server share its
# desktop, made with the display of the first of them, so that tests run side by side, with
# and without a display, would otherwise meet.

WINE_REASON=

use_wine() {  # PREFIX DIR
    export WINEDEBUG=-all
    # No menu entries or file associations in the user's desktop from a test's prefix.
    export WINEDLLOVERRIDES="winemenubuilder.exe=d"
    if ! command -v wine >/dev/null; then
        WINE_REASON="wine is not installed (Debian: wine wine64; make test-windows installs them)"
        return 1
    fi
    if [ ! -f "$1/system.reg" ]; then
        WINE_REASON="no Wine prefix at $1 (made by the test wine_prefix)"
        return 1
    fi
    # Linked, not copied: the system's files take most of a prefix's 700 MB and are only
    # read; the registry, which the server rewrites, is copied.
    export WINEPREFIX=$2/prefix
    cp -al "$1" "$WINEPREFIX" && for reg in "$1"/*.reg; do
        cp --remove-destination "$reg" "$WINEPREFIX/" || return 1
    done || {
        WINE_REASON="cannot copy the Wine prefix into $2"
        return 1
    }
    return 0
}

end_wine() {
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && timeout -k 5 30 wineserver -k 2>/dev/null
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
