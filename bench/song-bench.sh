#!/bin/sh
# The whole-song benchmark: the embedded song rendered to a WAV file three times on one core
# (median real-time factor, peak resident memory, songOpen's time), then the same notes
# through songtool export-midi rendered by FluidSynth in the same run, and the ratio.
# Usage: bench/song-bench.sh [BUILD-FOLDER [WORK-FOLDER]]; needs fluidsynth and its GM font.
set -eu

build=${1:-build}
work=${2:-$build/bench-run}
runs=3
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
for f in "$build/bench/song_render_bench" "$build/tools/songtool" "$build/data/SilverSky.song"; do
    [ -e "$f" ] || { echo "song-bench: $f is missing (build first)" >&2; exit 1; }
done
command -v fluidsynth >/dev/null || { echo "song-bench: fluidsynth is not installed" >&2; exit 1; }
[ -f "$font" ] || { echo "song-bench: no soundfont at $font" >&2; exit 1; }
mkdir -p "$work"

# One core for both: the last one this process may use.
core=$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')
pin="taskset -c $core"

echo "== Quelvane: the embedded song, $runs renders to WAV on core $core"
$pin "$build/bench/song_render_bench" "$work/song.wav" $runs | tee "$work/song.txt"
ours=$(awk '/^realtime_factor/ {print $2}' "$work/song.txt")

echo "== FluidSynth: songtool export-midi of the same song, FluidR3 GM, 44100 Hz"
"$build/tools/songtool" export-midi "$build/data/SilverSky.song" -o "$work/song.mid"
: >"$work/fluid.txt"
for i in $(seq $runs); do
    start=$(date +%s.%N)
    $pin fluidsynth -ni -q -F "$work/fluid.wav" -r 44100 "$font" "$work/song.mid" >/dev/null 2>&1
    end=$(date +%s.%N)
    # Its own output's length: the same notes, with the tail FluidSynth lets ring.
    bytes=$(stat -c %s "$work/fluid.wav")
    awk -v s="$start" -v e="$end" -v b="$bytes" -v i="$i" \
        'BEGIN { a = (b - 44) / 4 / 44100; printf "run %d %.3f s %.2fx (%.1f s of audio)\n", i, e - s, a / (e - s), a }' |
        tee -a "$work/fluid.txt"
done
fluid=$(awk '{print $5}' "$work/fluid.txt" | tr -d x | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
echo "realtime_factor $fluid"

echo "== Summary"
awk -v o="$ours" -v f="$fluid" -v rss="$(awk '/^peak_rss_mib/ {print $2}' "$work/song.txt")" \
    -v open="$(awk '/^open_median_ms/ {print $2}' "$work/song.txt")" 'BEGIN {
    printf "quelvane     %8.2fx real time (median of 3, one core)\n", o
    printf "fluidsynth   %8.2fx real time (median of 3, one core)\n", f
    printf "speed ratio  %8.2f  (quelvane / fluidsynth; target at least 3)\n", o / f
    printf "songOpen     %8.3f ms (median; target under 20)\n", open
    printf "peak RSS     %8.1f MiB\n", rss
}'
