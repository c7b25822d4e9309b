#!/usr/bin/env bash
# The .vst3 in our own VST3 host: it describes itself as an instrument with a note input and
# a stereo output, and the song's notes played through it sound exactly as through the .clap.
#   vst3_notes.sh VST3_PROBE VST3_MODULE CLAP_RENDER CLAP_PLUGIN SONGTOOL MIDI_EVENTS WORK_DIR
# With CLAP_RUNNER=wine, the probes and plugins are Windows programs run under Wine, and
# SONGTOOL and MIDI_EVENTS the native build's.
set -euo pipefail
probe=$1 module=$2 clap_host=$3 clap=$4 songtool=$5 midi_events=$6 work=$7
rm -rf "$work" && mkdir -p "$work"
here() {
    if [ "${CLAP_RUNNER:-}" = wine ]; then winepath -w "$1"; else echo "$1"; fi
}
run() {
    if [ "${CLAP_RUNNER:-}" = wine ]; then wine "$@"; else "$@"; fi
}
fail() { echo "FAIL: $*"; exit 1; }

"$songtool" export-midi -o "$work/song.mid"
"$midi_events" "$work/song.mid" 44100 "$work/events.txt" >/dev/null
# Notes only: VST3 brings controllers and programs as parameters, if at all.
awk '$2 ~ /^[89]/' "$work/events.txt" >"$work/notes.txt"
frames=$((44100 * 4))
run "$probe" "$(here "$module")" "$(here "$work/notes.txt")" "$(here "$work/vst3.raw")" 44100 512 "$frames" \
    | tr -d '\r' >"$work/describe.txt" || { cat "$work/describe.txt"; fail "the VST3 host failed"; }
for line in "vendor: Quelvane" "url: https://" "class: Audio Module Class, Quelvane Synth, Instrument\|Synth\|Stereo, Quelvane, [0-9.]+" \
            "event inputs: 1" "audio outputs: 1, 2 channels" "latency: 0"; do
    grep -Eq "^$line" "$work/describe.txt" || { cat "$work/describe.txt"; fail "the description lacks '$line'"; }
done
run "$clap_host" "$(here "$clap")" render "$(here "$work/notes.txt")" "$(here "$work/clap.raw")" 44100 512 "$frames" 2>/dev/null
[ "$(stat -c %s "$work/vst3.raw")" = $((frames * 8)) ] || fail "the VST3 render is cut short"
head -c $((frames * 8)) /dev/zero | cmp -s - "$work/vst3.raw" && fail "the notes through the VST3 are silent"
cmp "$work/vst3.raw" "$work/clap.raw" || fail "the notes through the VST3 do not sound as through the CLAP"
echo PASS
