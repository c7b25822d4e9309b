#!/usr/bin/env bash
# songtool pack --compo under Wine: the packed program is at most 32,768 bytes and its Render
# Wave writes the native songtool's render byte for byte, for the embedded song and a
# held-out one; pack says where the bytes went; a program with one byte changed is refused with status 1 and writes
# nothing; what is no song image is not packed. Exits 77 (skipped) where Wine cannot run.
# Usage: compo_exe.sh PREFIX HOST_SONGTOOL MAKE_LIVE_IMAGE SONG_IMAGE
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../windows/wine.sh
source "$HERE/../windows/wine.sh"

PREFIX=$1
SONGTOOL=$2
MAKE_IMAGE=$3
IMAGE=$4
WORK=

say() { echo "compo program: $*"; }
fail() {
    echo "FAILED: $*"
    for log in "$WORK"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 5 "$log"; }
    done
    exit 1
}
cleanup() {
    end_wine
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT

unset DISPLAY
WORK=$(mktemp -d /tmp/compo-exe.XXXXXX) || exit 1
use_wine "$PREFIX" "$WORK" || skip_test "$WINE_REASON"
cd "$WORK" || exit 1
"$MAKE_IMAGE" short.song 3 || fail "make_live_image failed"

# NAME | image
for entry in "embedded|$IMAGE" "held-out|short.song"; do
    name=${entry%%|*}
    image=${entry#*|}
    "$SONGTOOL" pack "$image" --compo -o "$name.exe" >"$name-pack.log" 2>&1 </dev/null || fail "$name: pack --compo failed"
    grep -qE "$name.exe: [0-9]+ bytes .*code [0-9]+, tables [0-9]+, song [0-9]+ .*unpacker [0-9]+" "$name-pack.log" ||
        fail "$name: pack does not say where the bytes went: $(cat "$name-pack.log")"
    size=$(stat -c %s "$name.exe")
    [ "$size" -le 32768 ] || fail "$name: the packed program is $size bytes, over the competitions' 32,768"
    "$SONGTOOL" render "$image" --tail 0 -o "$name-linux.wav" --quiet >"$name-linux.log" 2>&1 </dev/null ||
        fail "$name: the native render failed"
    timeout -k 5 200 wine "./$name.exe" --render "$name-windows.wav" >"$name-windows.log" 2>&1 </dev/null ||
        fail "$name: the packed program's render failed"
    cmp "$name-linux.wav" "$name-windows.wav" || fail "$name: the packed program's render differs from the native one"
    say "$name: $(head -n 1 "$name-pack.log"); the same $(stat -c %s "$name-windows.wav") bytes as songtool render"
done

# One byte of the coded program changed, near its end and near its start.
size=$(stat -c %s embedded.exe)
for at in $((size - 10)) $((size / 2)); do
    cp embedded.exe damaged.exe
    printf '\x5a' | dd of=damaged.exe bs=1 seek="$at" conv=notrunc 2>/dev/null
    cmp -s embedded.exe damaged.exe && printf '\xa5' | dd of=damaged.exe bs=1 seek="$at" conv=notrunc 2>/dev/null
    timeout -k 5 60 wine ./damaged.exe --render damaged.wav >damaged.log 2>&1 </dev/null
    status=$?
    [ "$status" = 1 ] || fail "a program damaged at byte $at exited $status, not 1"
    [ ! -e damaged.wav ] || fail "a program damaged at byte $at wrote a file"
done
say "a damaged program is refused with status 1"

head -c 1000 embedded-linux.wav >not-a-song.song
out=$("$SONGTOOL" pack not-a-song.song --compo -o refused.exe 2>&1 </dev/null)
[ $? != 0 ] || fail "pack --compo packed a file that is no song image"
grep -q 'not-a-song.song' <<<"$out" || fail "the error does not name the file: $out"
[ ! -e refused.exe ] || fail "a refused pack wrote its output"
say "no song image: $(head -n 1 <<<"$out")"
echo "PASSED"
