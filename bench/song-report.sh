#!/bin/sh
# Renders the embedded song and reports its mastering figures: integrated loudness, true
# peak, DC offset, the per-channel mix and clipped samples, and a spectrogram of the whole.
# Usage: bench/song-report.sh [BUILD-FOLDER [REPORT-FOLDER]]; needs ffmpeg and sox.
set -eu

build=${1:-build}
out=${2:-$build/song-report}
songtool=$build/tools/songtool
image=$build/data/SilverSky.song
for tool in ffmpeg sox; do
    command -v $tool >/dev/null || { echo "song-report: $tool is not installed" >&2; exit 1; }
done
[ -f "$image" ] || { echo "song-report: no song image at $image (build first)" >&2; exit 1; }
mkdir -p "$out"
wav=$out/song.wav

echo "== Mix (songtool render --meters; channel levels are taken before the channel volume)"
"$songtool" render "$image" -o "$wav" --meters --quiet

ebur=$(ffmpeg -hide_banner -nostats -i "$wav" -af ebur128=peak=true -f null - 2>&1 | sed -n '/Summary:/,$p')
loudness=$(echo "$ebur" | awk '/^ *I:/ {print $2}')
range=$(echo "$ebur" | awk '/^ *LRA:/ {print $2}')
peak=$(echo "$ebur" | awk '/^ *Peak:/ {print $2}')
dc=$(sox "$wav" -n stats 2>&1 | awk '/^DC offset/ {print $3}')

echo "== Master (ffmpeg ebur128, sox stats)"
echo "integrated loudness  $loudness LUFS   (target -16 to -11)"
echo "loudness range       $range LU"
echo "true peak            $peak dBTP   (target at most -1)"
echo "DC offset            $dc   (of full scale)"

sox "$wav" -n remix - spectrogram -x 1200 -y 360 -t "Under a Silver Sky" -o "$out/spectrogram.png"
echo "== Spectrogram       $out/spectrogram.png"
