#!/usr/bin/env bash
# The manual pages as man shows them: no formatting warning; every songtool command an entry of
# its own (a .TP before it, so that it does not run into the one above) with every option its
# --help lists; tallisk's synopsis with its IMAGE and its exit statuses.
# Usage: manual_pages_test.sh SONGTOOL PACKAGING_DIR
set -uo pipefail

SONGTOOL=$1
PAGES=$2
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

command -v man >/dev/null || { echo "FAILED: man is not installed (Debian: man-db)"; exit 1; }
for page in songtool tallisk; do
    warnings=$(MANWIDTH=80 man --warnings -l "$PAGES/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
done

commands=$("$SONGTOOL" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }')
[ -n "$commands" ] || fail "songtool --help lists no commands"
for command in $commands; do
    # The roff source writes every hyphen as \-.
    escaped=${command//-/\\\\-}
    grep -B1 -E "^\.BR $escaped( |$)" "$PAGES/songtool.1" | head -n 1 | grep -qx '.TP' ||
        fail "songtool.1: the $command command has no entry of its own (.TP before .BR $command)"
    for option in $("$SONGTOOL" "$command" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' | sort -u); do
        [ "$option" = --help ] || [ "$option" = --version ] || [ "$option" = --quiet ] && continue
        grep -qF -- "${option//-/\\-}" "$PAGES/songtool.1" || fail "songtool.1 does not name $command's $option"
    done
done

synopsis=$(MANWIDTH=80 man -l "$PAGES/tallisk.1" 2>/dev/null | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')
grep -q 'tallisk \[image\]' <<<"$synopsis" || fail "tallisk.1's synopsis has no [image]: $synopsis"
status=$(MANWIDTH=80 man -l "$PAGES/tallisk.1" 2>/dev/null | sed -n '/^EXIT STATUS/,/^[A-Z]/p')
for code in 0 1 2; do
    grep -qw "$code" <<<"$status" || fail "tallisk.1's exit status says nothing of $code"
done

[ "$failures" = 0 ] || exit 1
echo "PASSED: $(wc -w <<<"$commands") songtool commands with their options; tallisk's synopsis and exit statuses"
