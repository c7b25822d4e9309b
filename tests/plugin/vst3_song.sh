#!/usr/bin/env bash
# The .vst3 in our own VST3 host, which hands it MIDI as VST3 hosts do (programs and
# controllers as parameters): it describes itself as an instrument with a note input, a stereo
# output and a program change parameter for every channel; the song's MIDI played through it
# with the song's bank, chosen through its state, gives the song's render sample for sample;
# the state it saves brings the same sound back in a new instance; a program change in the
# middle of a block takes effect on its frame, as through the .clap.
#   vst3_song.sh VST3_PROBE VST3_MODULE CLAP_RENDER CLAP_PLUGIN SONGTOOL MIDI_EVENTS WORK_DIR [SECONDS]
# With SECONDS (the sanitizers' build), only that much of the song plays and the comparison
# with the song's render is left out.
# With CLAP_RUNNER=wine, the probes and plugins are Windows programs run under Wine, and
# SONGTOOL and MIDI_EVENTS the native build's.
set -euo pipefail
probe=$1 module=$2 clap_host=$3 clap=$4 songtool=$5 midi_events=$6 work=$7 seconds=${8:-}
rm -rf "$work" && mkdir -p "$work"
here() {
    if [ "${CLAP_RUNNER:-}" = wine ]; then winepath -w "$1"; else echo "$1"; fi
}
run() {
    if [ "${CLAP_RUNNER:-}" = wine ]; then wine "$@"; else "$@"; fi
}
fail() { echo "FAIL: $*"; exit 1; }
vst3() {
    run "$probe" "$(here "$module")" "$(here "$1")" "$(here "$2")" 44100 "$3" "$4" "${@:5}" | tr -d '\r'
}

"$songtool" export-midi -o "$work/song.mid"
"$songtool" patches -o "$work/bank.toml"
bank=$(here "$work/bank.toml")
frames=$("$midi_events" "$work/song.mid" 44100 "$work/events.txt")
if [ -z "$seconds" ]; then
    "$songtool" render --float --tail 0 --quiet -o "$work/song.wav"
    tail -c +59 "$work/song.wav" >"$work/song.raw"
else
    frames=$((44100 * seconds))
fi

vst3 "$work/events.txt" "$work/whole.raw" 512 "$frames" --bank "$bank" --save "$(here "$work/state.bin")" \
    >"$work/describe.txt" || { cat "$work/describe.txt"; fail "the VST3 host failed"; }
for line in "vendor: Quelvane" "url: https://" "class: Audio Module Class, Quelvane Synth, Instrument\|Synth\|Stereo, Quelvane, [0-9.]+" \
            "event inputs: 1" "audio outputs: 1, 2 channels" "program change parameters: 16 channels" "latency: 0" \
            "left out: 0 messages"; do
    grep -Eq "^$line" "$work/describe.txt" || { cat "$work/describe.txt"; fail "the description lacks '$line'"; }
done
[ "$(stat -c %s "$work/whole.raw")" = $((frames * 8)) ] || fail "the VST3 render is cut short"
if [ -z "$seconds" ]; then
    cmp "$work/whole.raw" "$work/song.raw" || fail "the song through the VST3 is not the song's render"
fi

# A new instance from the saved state, in blocks of another size; without it, another sound.
short=$((44100 * 3))
head -c $((short * 8)) "$work/whole.raw" >"$work/short.raw"
vst3 "$work/events.txt" "$work/again.raw" 333 "$short" --load "$(here "$work/state.bin")" >/dev/null
cmp "$work/again.raw" "$work/short.raw" || fail "the saved state did not bring the song's sound back"
vst3 "$work/events.txt" "$work/plain.raw" 333 "$short" >/dev/null
cmp -s "$work/plain.raw" "$work/short.raw" && fail "the built-in bank sounds as the song's: the comparison shows nothing"

# Another program for the channel of the first note after 1.5 s, on that note's frame.
awk -v from=66150 '!done && $1 >= from && $2 ~ /^9/ { printf "%d c%s 50\n", $1, substr($2, 2, 1); done = 1 } { print }' \
    "$work/events.txt" | awk -v end="$short" '$1 < end' >"$work/changed.txt"
grep -q " c. 50$" "$work/changed.txt" || fail "no note after 1.5 s to change the program of"
vst3 "$work/changed.txt" "$work/changed.raw" 512 "$short" --bank "$bank" >/dev/null
run "$clap_host" "$(here "$clap")" render "$(here "$work/changed.txt")" "$(here "$work/changed-clap.raw")" 44100 512 "$short" \
    --bank "$bank" 2>/dev/null
cmp "$work/changed.raw" "$work/changed-clap.raw" || fail "the program change through the VST3 does not sound as through the CLAP"
cmp -s "$work/changed.raw" "$work/short.raw" && fail "the program change changed nothing"
echo PASS
