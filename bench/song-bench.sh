#!/bin/sh
# The whole-song benchmark on two songs: the embedded one and a dense General MIDI song that
# bench/make_dense_song writes. Each is rendered by songtool on one thread and on four, by
# FluidSynth on one core and on four (FluidR3 GM) and by TiMidity++ from the same MIDI, the
# programs alternating run by run; prints the median real-time factors, their ratios, the
# mean voices sounding, the peak memory and the cycles per voice-sample, and songOpen's time.
# Then songtool once more on both songs, on one thread and on its default, while a busy loop
# runs on every core: wall and CPU seconds side by side.
# Usage: bench/song-bench.sh [BUILD-FOLDER [WORK-FOLDER]]; needs fluidsynth, its GM font and
# timidity.
set -eu

build=${1:-build}
work=${2:-$build/bench-run}
runs=3
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
songtool=$build/tools/songtool
for f in "$build/bench/song_render_bench" "$build/bench/make_dense_song" "$songtool" "$build/data/SilverSky.song"; do
    [ -e "$f" ] || { echo "song-bench: $f is missing (build first)" >&2; exit 1; }
done
for tool in fluidsynth timidity; do
    command -v $tool >/dev/null || { echo "song-bench: $tool is not installed" >&2; exit 1; }
done
[ -f "$font" ] || { echo "song-bench: no soundfont at $font" >&2; exit 1; }
mkdir -p "$work"

# The least busy core this process may use, idle time over one second, for the single-thread
# runs. The four-thread runs may use every core: threads that wait on each other for every
# frame lose most when pinned to cores that another program keeps busy.
allowed=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }')
idle() { awk '/^cpu[0-9]/ { print substr($1, 4), $5 }' /proc/stat; }
idle >"$work/idle0.txt"
sleep 1
idle >"$work/idle1.txt"
quiet=$(paste -d' ' "$work/idle0.txt" "$work/idle1.txt" | awk '{ print $4 - $2, $1 }' | sort -rn |
    while read -r _ cpu; do if echo "$allowed" | grep -qx "$cpu"; then echo "$cpu"; fi; done)
one=$(echo "$quiet" | head -n 1)
every=$(echo "$allowed" | paste -sd, -)
echo "single-thread runs on core $one, four-thread runs on cores $every"
mhz=$(awk -F': ' '/^cpu MHz/ { print $2; exit }' /proc/cpuinfo)

echo "== The songs"
cp "$build/data/SilverSky.song" "$work/embedded.song"
"$songtool" export-midi "$work/embedded.song" -o "$work/embedded.mid"
"$build/bench/make_dense_song" "$work/dense.mid" | tee "$work/dense-notes.txt"
# With the General MIDI bank, as a musician's General MIDI file is compiled.
"$songtool" build "$work/dense.mid" -o "$work/dense.song"

# seconds of audio in a WAV file of 16-bit stereo at 44100 Hz
audio() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.3f", (b - 44) / 4 / 44100 }'; }

# run NAME SONG CORES COMMAND...: one timed run, appended to $work/SONG-NAME.txt as
# `seconds audio-seconds peak-kib`; the command writes $work/out.wav.
run() {
    name=$1 song=$2 on=$3
    shift 3
    rm -f "$work/out.wav"
    taskset -c "$on" /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
    echo "$(cut -d' ' -f1 "$work/time.txt") $(audio "$work/out.wav") $(cut -d' ' -f2 "$work/time.txt")" \
        >>"$work/$song-$name.txt"
}

median() { awk '{ print $2 / $1 }' "$1" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
peak() { awk '{ if ($3 > m) m = $3 } END { printf "%.1f", m / 1024 }' "$1"; }

for song in embedded dense; do
    echo "== $song: $runs rounds of songtool (1 and 4 threads), FluidSynth (1 and 4 cores), TiMidity++"
    "$build/bench/song_render_bench" "$work/out.wav" 0 "$work/$song.song" | tee "$work/$song-open.txt"
    rm -f "$work/$song"-*-*.txt
    for i in $(seq $runs); do
        run songtool-1 $song "$one" "$songtool" render "$work/$song.song" --threads 1 --quiet -o "$work/out.wav"
        run songtool-4 $song "$every" "$songtool" render "$work/$song.song" --threads 4 --quiet -o "$work/out.wav"
        run fluidsynth-1 $song "$one" fluidsynth -ni -q -o synth.cpu-cores=1 -F "$work/out.wav" -r 44100 "$font" \
            "$work/$song.mid"
        run fluidsynth-4 $song "$every" fluidsynth -ni -q -o synth.cpu-cores=4 -F "$work/out.wav" -r 44100 "$font" \
            "$work/$song.mid"
        run timidity $song "$one" timidity -Ow -s 44100 -o "$work/out.wav" "$work/$song.mid"
        echo "round $i done"
    done
done

echo "== Summary (median of $runs; ratios against songtool on one thread; cycles at $mhz MHz)"
for song in embedded dense; do
    voices=$(awk '/^mean_voices/ { print $2 }' "$work/$song-open.txt")
    held=$(awk '/^dense_notes_held/ { print $2 }' "$work/dense-notes.txt")
    base=$(median "$work/$song-songtool-1.txt")
    echo "-- $song song ($(awk '/^audio_seconds/ { print $2 }' "$work/$song-open.txt") s;" \
        "songOpen $(awk '/^open_median_ms/ { print $2 }' "$work/$song-open.txt") ms median;" \
        "songtool voices sounding: $voices of 64)"
    printf "%-14s %10s %8s %9s %10s %14s\n" program realtime ratio "peak MiB" voices "cycles/voice-s"
    for name in songtool-1 songtool-4 fluidsynth-1 fluidsynth-4 timidity; do
        f=$(median "$work/$song-$name.txt")
        case $name in
        songtool-*) v=$voices ;;
        # The peers count no voices for us: the notes held are the least they sound.
        *) if [ $song = dense ]; then v=$held; else v=; fi ;;
        esac
        cores_used=1
        case $name in *-4) cores_used=4 ;; esac
        awk -v n=$name -v f="$f" -v b="$base" -v m="$(peak "$work/$song-$name.txt")" -v v="$v" -v mhz="$mhz" \
            -v c=$cores_used 'BEGIN {
            cyc = v > 0 ? sprintf("%.1f", mhz * 1e6 * c / (f * 44100 * v)) : "n/a"
            shown = v > 0 ? v : "n/a"
            printf "%-14s %9.2fx %8.2f %9s %10s %14s\n", n, f, f / b, m, shown, cyc
        }'
    done
done
echo "(voices for FluidSynth and TiMidity++: the dense song's mean notes held, not counted inside them;"
echo " cycles per voice-sample: core cycles of the cores used per second of audio / 44100 / voices)"

echo "== Loaded machine: a busy loop on each of the cores $every, $runs rounds"
default=$("$songtool" render --help | sed -n 's/.*--threads .*=\([0-9]*\)$/\1/p')
busy=
for cpu in $allowed; do
    taskset -c "$cpu" sh -c 'while :; do :; done' &
    busy="$busy $!"
done
# shellcheck disable=SC2064,SC2086
trap "kill $busy 2>/dev/null" EXIT
# loaded NAME SONG THREADS: one timed run, appended to $work/SONG-loaded-NAME.txt as
# `wall-seconds cpu-seconds`.
loaded() {
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" \
        "$songtool" render "$work/$2.song" --threads "$3" --quiet -o "$work/out.wav" >/dev/null 2>&1
    awk '{ print $1, $2 + $3 }' "$work/time.txt" >>"$work/$2-loaded-$1.txt"
}
for song in embedded dense; do
    rm -f "$work/$song"-loaded-*.txt
    for i in $(seq $runs); do
        loaded one $song 1
        loaded default $song "$default"
    done
done
# shellcheck disable=SC2086
kill $busy
trap - EXIT
middle() { sort -n -k"$2" "$1" | sed -n "$(( (runs + 1) / 2 ))p" | cut -d' ' -f"$2"; }
printf "%-9s %-16s %8s %8s %10s %9s\n" song threads "wall s" "cpu s" "wall/one" "cpu/one"
for song in embedded dense; do
    for name in one default; do
        f="$work/$song-loaded-$name.txt" b="$work/$song-loaded-one.txt"
        t=1
        [ $name = default ] && t="$default (default)"
        awk -v s=$song -v t="$t" -v w="$(middle "$f" 1)" -v c="$(middle "$f" 2)" -v bw="$(middle "$b" 1)" \
            -v bc="$(middle "$b" 2)" 'BEGIN { printf "%-9s %-16s %8.2f %8.2f %10.2f %9.2f\n", s, t, w, c, w / bw, c / bc }'
    done
done
