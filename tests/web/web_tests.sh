#!/usr/bin/env bash
# The web page against the native build: its module under Node.js renders the embedded song
# and every golden song byte for byte as songtool render --tail 0 does (in 16 bits, and the
# golden songs in floats too); then, in chromium, Play, Escape and Render Wave (page_in_chromium.js).
# Exits 77 (skipped) where the module, Node.js, chromium or playwright-core is missing, unless
# WEB_TESTS_REQUIRED=1 (CI), where that is a failure.
# Usage: web_tests.sh node|browser SONGTOOL SONG_IMAGE WRITE_GOLDEN_IMAGES WEB_BUILD OUT
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
MODE=$1 SONGTOOL=$2 SONG_IMAGE=$3 WRITE_GOLDEN_IMAGES=$4 WEB_BUILD=$5 OUT=$6
NODE_MODULES=$WEB_BUILD/node_modules
WORK=

fail() {
    echo "FAILED: $*"
    exit 1
}
skip() {
    [ "${WEB_TESTS_REQUIRED:-0}" = 1 ] && fail "$* (WEB_TESTS_REQUIRED=1)"
    echo "SKIPPED: $*"
    exit 77
}
trap '[ -n "$WORK" ] && rm -rf "$WORK"' EXIT

command -v node >/dev/null || skip "no node (Debian: nodejs)"
WORK=$(mktemp -d /tmp/web-tests.XXXXXX) || exit 1
"$SONGTOOL" pack --web "$SONG_IMAGE" --title "Under a Silver Sky" -o "$WORK/song.html" >"$WORK/pack.log" 2>&1 ||
    { grep -q "make web builds it" "$WORK/pack.log" && skip "$(cat "$WORK/pack.log")"; fail "$(cat "$WORK/pack.log")"; }
"$SONGTOOL" render "$SONG_IMAGE" --tail 0 --threads 1 --quiet -o "$WORK/native-16.wav" || fail "the native render failed"

if [ "$MODE" = node ]; then
    [ -f "$WEB_BUILD/tests/web/reverb_underflow.js" ] || skip "no $WEB_BUILD/tests/web/reverb_underflow.js (make web builds it)"
    node "$WEB_BUILD/tests/web/reverb_underflow.js" || fail "the module's reverb: the underflow rule"
    node "$HERE/render_page.js" "$WORK/song.html" "$WORK/web-16.wav" || fail "the page's module failed"
    cmp "$WORK/native-16.wav" "$WORK/web-16.wav" || fail "the embedded song: the page's render differs"
    echo "the embedded song: the page's render is the native one, $(stat -c %s "$WORK/web-16.wav") bytes"
    mkdir "$WORK/golden"
    "$WRITE_GOLDEN_IMAGES" "$WORK/golden" || fail "write_golden_images failed"
    pages16=() pagesFloat=()
    for image in "$WORK"/golden/*.song; do
        name=$(basename "$image" .song)
        "$SONGTOOL" pack --web "$image" -o "$WORK/$name.html" >"$WORK/pack.log" 2>&1 || fail "$name: $(cat "$WORK/pack.log")"
        "$SONGTOOL" render "$image" --tail 0 --threads 1 --quiet -o "$WORK/$name-native-16.wav" &&
            "$SONGTOOL" render "$image" --tail 0 --threads 1 --quiet --float -o "$WORK/$name-native-float.wav" ||
            fail "$name: the native render failed"
        pages16+=("$WORK/$name.html" "$WORK/$name-web-16.wav")
        pagesFloat+=("$WORK/$name.html" "$WORK/$name-web-float.wav")
    done
    node "$HERE/render_page.js" "${pages16[@]}" >/dev/null &&
        node "$HERE/render_page.js" --float "${pagesFloat[@]}" >/dev/null || fail "the page's module failed"
    for image in "$WORK"/golden/*.song; do
        name=$(basename "$image" .song)
        for format in 16 float; do
            cmp "$WORK/$name-native-$format.wav" "$WORK/$name-web-$format.wav" ||
                fail "$name ($format): the page's render differs from the native one"
        done
    done
    echo "$(ls "$WORK"/golden | wc -l) golden songs: the page's renders are the native ones, in 16 bits and in floats"

    # What pack --web refuses, with the error named and the existing file kept.
    echo "an old file" >"$WORK/kept.html"
    # what | arguments after IMAGE -o kept.html | what the error must say
    refusals=(
        "a missing module|--web --web-module $WORK/none.gz|none.gz: cannot open"
        "a module that is not gzipped|--web --web-module $SONG_IMAGE|not a gzipped WebAssembly module"
        "--windows as well|--web --windows|--windows excludes --web"
        "a module without --web|--web-module $WORK/none.gz|--web-module requires --web"
    )
    for entry in "${refusals[@]}"; do
        IFS='|' read -r what arguments message <<<"$entry"
        read -ra args <<<"$arguments"
        out=$("$SONGTOOL" pack "$SONG_IMAGE" -o "$WORK/kept.html" "${args[@]}" 2>&1) && fail "pack with $what succeeded"
        grep -qF -- "$message" <<<"$out" || fail "pack with $what does not say \"$message\": $out"
        [ "$(cat "$WORK/kept.html")" = "an old file" ] || fail "pack with $what replaced the existing file"
    done
    # The title goes into the page as text, never as markup.
    "$SONGTOOL" pack --web "$SONG_IMAGE" --title 'A <b>&"x' -o "$WORK/title.html" >/dev/null 2>&1 || fail "pack --title"
    grep -qF '<title>A &lt;b&gt;&amp;&quot;x</title>' "$WORK/title.html" || fail "the title is not escaped in the page"
    echo "pack --web refuses ${#refusals[@]} faulty requests, each with its error, and escapes the title"
else
    command -v chromium >/dev/null || skip "no chromium on PATH (Debian: chromium)"
    [ -d "$NODE_MODULES/playwright-core" ] || skip "no playwright-core in $NODE_MODULES (make test-web installs it)"
    "$SONGTOOL" render "$SONG_IMAGE" --tail 0 --threads 1 --float --quiet -o "$WORK/native-float.wav" ||
        fail "the native float render failed"
    mkdir -p "$OUT"
    NODE_PATH=$NODE_MODULES timeout -k 5 280 node "$HERE/page_in_chromium.js" "$WORK/song.html" "$WORK/native-16.wav" \
        "$WORK/native-float.wav" "$OUT" || fail "the page in chromium"
fi
echo "PASSED"
