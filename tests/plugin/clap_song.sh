#!/usr/bin/env bash
# The .clap in our own CLAP host: it describes itself as an instrument with a MIDI input and a
# stereo output; the song's MIDI played through it with the song's bank, chosen through the
# plugin's state, gives the song's render sample for sample; the state it saves brings the
# same sound back in a new instance, and without it the sound differs.
#   clap_song.sh CLAP_RENDER PLUGIN SONGTOOL MIDI_EVENTS WORK_DIR [SECONDS]
# With SECONDS (the sanitizers' build, where the whole song takes long), only that much of the
# song plays and the comparison with the song's render is left out.
# With CLAP_RUNNER=wine, CLAP_RENDER and PLUGIN are Windows programs run under Wine, and
# SONGTOOL and MIDI_EVENTS the native build's.
set -euo pipefail
host=$1 plugin=$2 songtool=$3 midi_events=$4 work=$5 seconds=${6:-}
rm -rf "$work" && mkdir -p "$work"

# Paths as the host's system names them.
here() {
    if [ "${CLAP_RUNNER:-}" = wine ]; then winepath -w "$1"; else echo "$1"; fi
}
run() {
    if [ "${CLAP_RUNNER:-}" = wine ]; then wine "$host" "$@"; else "$host" "$@"; fi
}
fail() { echo "FAIL: $*"; exit 1; }

"$songtool" export-midi -o "$work/song.mid"
"$songtool" patches -o "$work/bank.toml"
frames=$("$midi_events" "$work/song.mid" 44100 "$work/events.txt")
if [ -z "$seconds" ]; then
    "$songtool" render --float --tail 0 --quiet -o "$work/song.wav"
    # The float WAV's samples follow its 58-byte header.
    tail -c +59 "$work/song.wav" >"$work/song.raw"
    [ "$(stat -c %s "$work/song.raw")" = $((frames * 8)) ] || fail "the MIDI's length is not the render's"
else
    frames=$((44100 * seconds))
fi

run "$(here "$plugin")" describe | tr -d '\r' >"$work/describe.txt"
for line in "name: Quelvane Synth" "vendor: Quelvane" "features: instrument synthesizer stereo" \
            "audio inputs: 0" "note input: .*, MIDI" "audio output: .*, 2 channels, stereo" "state: yes" \
            "url: https://" "version: [0-9]+\.[0-9]+\.[0-9]+"; do
    grep -Eq "^$line" "$work/describe.txt" || { cat "$work/describe.txt"; fail "the description lacks '$line'"; }
done

run "$(here "$plugin")" render "$(here "$work/events.txt")" "$(here "$work/whole.raw")" 44100 512 "$frames" \
    --bank "$(here "$work/bank.toml")" --save "$(here "$work/state.bin")" 2>"$work/whole.log" \
    || { cat "$work/whole.log"; fail "the render failed"; }
grep -q "^latency: 0" "$work/whole.log" || fail "latency at 44100 Hz: $(cat "$work/whole.log")"
if [ -z "$seconds" ]; then
    cmp "$work/whole.raw" "$work/song.raw" || fail "the song through the plugin is not the song's render"
fi

# A new instance from the saved state, in blocks of another size.
short=$((44100 * 3))
head -c $((short * 8)) "$work/whole.raw" >"$work/short.raw"
run "$(here "$plugin")" render "$(here "$work/events.txt")" "$(here "$work/again.raw")" 44100 333 "$short" \
    --load "$(here "$work/state.bin")" 2>/dev/null
cmp "$work/again.raw" "$work/short.raw" || fail "the saved state did not bring the song's sound back"
run "$(here "$plugin")" render "$(here "$work/events.txt")" "$(here "$work/plain.raw")" 44100 333 "$short" 2>/dev/null
if cmp -s "$work/plain.raw" "$work/short.raw"; then
    fail "the built-in bank sounds as the song's: the comparison shows nothing"
fi

# A bank chosen while the plugin plays takes over without a gap, after what played before.
at=$((44100 * 1))
run "$(here "$plugin")" render "$(here "$work/events.txt")" "$(here "$work/late.raw")" 44100 333 "$short" \
    --bank-at "$at" "$(here "$work/bank.toml")" 2>"$work/late.log" || { cat "$work/late.log"; fail "the late bank failed"; }
cmp -s <(head -c $((at * 8)) "$work/late.raw") <(head -c $((at * 8)) "$work/plain.raw") \
    || fail "the sound changed before the bank was chosen"
cmp -s "$work/late.raw" "$work/plain.raw" && fail "the bank chosen while playing changed nothing"

# At 48000 Hz the stream is converted, later by the latency the plugin reports; the Windows
# build, which has no converter, renders at the host's rate without latency.
"$midi_events" "$work/song.mid" 48000 "$work/events48.txt" >/dev/null
run "$(here "$plugin")" render "$(here "$work/events48.txt")" "$(here "$work/48.raw")" 48000 480 $((48000 * 2)) \
    --bank "$(here "$work/bank.toml")" 2>"$work/48.log"
latency=$(sed -n 's/^latency: \([0-9]*\).*/\1/p' "$work/48.log")
if [ "${CLAP_RUNNER:-}" = wine ]; then
    [ "$latency" = 0 ] || fail "latency at 48000 Hz without a converter: $latency"
else
    [ "$latency" -gt 0 ] && [ "$latency" -lt 2400 ] || fail "latency at 48000 Hz: $latency"
    head -c $((latency * 8)) /dev/zero | cmp -s - <(head -c $((latency * 8)) "$work/48.raw") \
        || fail "sound before the reported latency"
fi
head -c $((48000 * 2 * 8)) /dev/zero | cmp -s - "$work/48.raw" && fail "silence at 48000 Hz"
echo PASS
