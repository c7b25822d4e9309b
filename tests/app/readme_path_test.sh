#!/usr/bin/env bash
# The README's five-minute path, run as written from a checkout: each command of its first
# block, in a scratch folder that holds the checkout's docs and the build as `build`; play is
# left out (it needs a sound device and takes the song's length), the packed program is
# started without a display, where it must say so, and asked for its --help.
# Usage: readme_path_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

SOURCE=$1
BUILD=$2
WORK=
fail() {
    echo "FAILED: $*"
    exit 1
}
cleanup() { [ -n "$WORK" ] && rm -rf "$WORK"; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
WORK=$(mktemp -d /tmp/readme-path.XXXXXX) || exit 1
ln -s "$(cd "$BUILD" && pwd)" "$WORK/build"
ln -s "$SOURCE/docs" "$WORK/docs"

commands=$(awk '/^## Five minutes/ { on = 1 } on && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
    "$SOURCE/README.md")
[ -n "$commands" ] || fail "the README has no five-minute block"
ran=0
while IFS= read -r line; do
    case $line in
    *" play "*) continue ;;
    ./*)
        program=${line%% *}
        out=$(cd "$WORK" && DISPLAY='' timeout -k 5 20 $line 2>&1)
        [ $? = 1 ] && grep -q display <<<"$out" || fail "$line without a display: $out"
        help=$(cd "$WORK" && DISPLAY='' "$program" --help 2>&1) || fail "$program --help: $help"
        title=$(grep -o -- '--title "[^"]*"' <<<"$commands" | cut -d'"' -f2)
        grep -qF "\"$title\"" <<<"$help" && grep -qF "$title.wav" <<<"$help" ||
            fail "$program --help does not name \"$title\" and $title.wav, as the README says: $help"
        ;;
    *)
        (cd "$WORK" && eval "$line") >"$WORK/out.log" 2>&1 || fail "$line: $(cat "$WORK/out.log")"
        ;;
    esac
    ran=$((ran + 1))
done <<<"$commands"
[ -f "$WORK/first-song.wav" ] || fail "render wrote no first-song.wav, as the README says it does"
echo "PASSED: $ran commands of the README's path"
