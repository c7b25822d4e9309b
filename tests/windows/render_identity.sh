#!/usr/bin/env bash
# songtool.exe under Wine renders the samples of the native songtool, byte for byte: the
# embedded song in 16 bits, in floats, synthesized at 48000 Hz, and a song image read from a file; its
# compiler writes the same MIDI file, bank and image; a render replaces an existing file; a
# failed one names the problem and leaves the old file alone; what needs the libraries the
# Windows build lacks (rate conversion, FLAC, Ogg) is refused before any file is written.
# Exits 77 (skipped) where Wine cannot run.
# Usage: render_identity.sh PREFIX SONGTOOL_EXE HOST_SONGTOOL MAKE_LIVE_IMAGE
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine.sh
source "$HERE/wine.sh"

PREFIX=$1
SONGTOOL_EXE=$2
HOST_SONGTOOL=$3
MAKE_IMAGE=$4
WORK=

say() { echo "windows renders: $*"; }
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
WORK=$(mktemp -d /tmp/windows-renders.XXXXXX) || exit 1
use_wine "$PREFIX" "$WORK" || skip_test "$WINE_REASON"
cd "$WORK" || exit 1
"$MAKE_IMAGE" short.song 3 || fail "make_live_image failed"

# NAME | songtool arguments (an image, if any, by a relative name that both read alike)
cases=(
    "embedded-16bit|"
    "embedded-float|--float"
    "embedded-48k-float|--synth-rate 48000 --float"
    "file-image-16bit|short.song"
)
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -ra args <<<"${entry#*|}"
    "$HOST_SONGTOOL" render --threads 1 "${args[@]}" -o "$name-linux.wav" --quiet >"$name-linux.log" 2>&1 </dev/null ||
        fail "$name: the native songtool render failed"
    timeout -k 5 200 wine "$SONGTOOL_EXE" render "${args[@]}" -o "$name-windows.wav" --quiet \
        >"$name-windows.log" 2>&1 </dev/null || fail "$name: songtool.exe render failed"
    cmp "$name-linux.wav" "$name-windows.wav" || fail "$name: songtool.exe's render differs from the native one"
    say "$name: the same $(stat -c %s "$name-windows.wav") bytes"
done

# The compiler's round trip: the embedded song taken apart into a MIDI file and a patch bank,
# and compiled again; each file the same bytes as the native songtool's.
for tool in linux windows; do
    run=("$HOST_SONGTOOL")
    [ $tool = windows ] && run=(timeout -k 5 100 wine "$SONGTOOL_EXE")
    "${run[@]}" export-midi -o "song-$tool.mid" >"export-$tool.log" 2>&1 </dev/null &&
        "${run[@]}" patches -o "bank-$tool.toml" >"patches-$tool.log" 2>&1 </dev/null &&
        "${run[@]}" build song-linux.mid --patches bank-linux.toml -o "built-$tool.song" >"build-$tool.log" 2>&1 </dev/null ||
        fail "$tool: songtool export-midi, patches or build failed"
done
for file in song.mid bank.toml built.song; do
    cmp "${file/./-linux.}" "${file/./-windows.}" || fail "songtool.exe's $file differs from the native one"
done
say "export-midi, patches and build: the same MIDI file, bank and image"

# Over an existing file, by a Windows path: the C library's rename alone would refuse it.
cp embedded-16bit-linux.wav over.wav
timeout -k 5 200 wine "$SONGTOOL_EXE" render short.song -o "Z:${WORK//\//\\}\\over.wav" --quiet \
    >over.log 2>&1 </dev/null || fail "songtool.exe cannot render over an existing file"
cmp over.wav file-image-16bit-linux.wav || fail "the render over an existing file is not the render"
leftover=$(compgen -G '.*.tmp')
[ -z "$leftover" ] || fail "a temporary file was left behind: $leftover"
say "a render replaces an existing file, given a Windows path"

# A failed render: not a song image; the existing output stays as it was.
head -c 1000 embedded-16bit-linux.wav >not-a-song.song
out=$(timeout -k 5 60 wine "$SONGTOOL_EXE" render not-a-song.song -o over.wav --quiet 2>&1 </dev/null)
status=$?
[ "$status" != 0 ] || fail "songtool.exe rendered a file that is no song image"
grep -q 'not-a-song.song' <<<"$out" || fail "the error does not name the file: $out"
cmp -s over.wav file-image-16bit-linux.wav || fail "a failed render changed the existing output"
say "a file that is no song image: $(head -n 1 <<<"$out" | tr -d '\r')"
# Without libsoxr and libsndfile: refused with the way around it, and nothing written.
# NAME | songtool arguments | what the error must say
refusals=(
    "rate|--rate 48000 -o refused.wav|converting to 48000 Hz needs libsoxr, which this Windows build lacks; use --synth-rate"
    "flac|-o refused.flac|FLAC needs libsndfile, which this Windows build lacks"
    "ogg|-o refused.ogg|Ogg Vorbis needs libsndfile, which this Windows build lacks"
    "opus|--rate 48000 --synth-rate 48000 -o refused.opus|Ogg Opus needs libsndfile, which this Windows build lacks"
)
for entry in "${refusals[@]}"; do
    IFS='|' read -r name options expected <<<"$entry"
    read -ra args <<<"$options"
    out=$(timeout -k 5 60 wine "$SONGTOOL_EXE" render short.song "${args[@]}" --quiet 2>&1 </dev/null)
    status=$?
    [ "$status" != 0 ] || fail "$name: songtool.exe did not refuse $options"
    grep -qF "$expected" <<<"$out" || fail "$name: the error does not say \"$expected\": $out"
    leftover=$(compgen -G 'refused.*' ; compgen -G '.refused.*')
    [ -z "$leftover" ] || fail "$name: a refused render left $leftover"
done
say "rate conversion, FLAC, Ogg Vorbis and Opus are refused with the way around it"
echo "PASSED"
