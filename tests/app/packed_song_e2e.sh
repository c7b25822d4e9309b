#!/usr/bin/env bash
# songtool pack end to end: the demo image packed into a program; images and titles that pack
# refuses; the packed program's shared libraries against what a desktop has; a truncated
# payload and altered length fields, without and with a display; then in a real X server
# (Xvfb and openbox) the label showing the title, Render Wave writing songtool's render byte
# for byte, `tallisk IMAGE`, and live playback through the desktop sound layer, by PulseAudio
# and by ALSA, recorded from a PulseAudio null sink and compared with renders.
# Exits 77 (skipped) where no X server can run, or, after all the rest has passed, where no
# sound server can.
# Usage: packed_song_e2e.sh SONGTOOL TALLISK CAPTION_WINDOW DEMO_IMAGE MAKE_LIVE_IMAGE COMPARE_LIVE OUTPUT_DIR
set -uo pipefail

SONGTOOL=$1
TALLISK=$2
REFERENCE=$3
DEMO=$4
MAKE_LIVE_IMAGE=$5
COMPARE=$6
OUTPUT=$7
SKIPPED=77
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=sound_server.sh
source "$HERE/sound_server.sh"
# shellcheck source=../x_server.sh
source "$HERE/../x_server.sh"

WORK=
REFERENCE_PID=
RECORDER_PID=
PROGRAM_PID=
AUDIO_SKIPPED=

say() { echo "packed song e2e: $*"; }
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}
cleanup() {
    stop_process "$PROGRAM_PID"
    stop_process "$RECORDER_PID" INT
    stop_process "$REFERENCE_PID"
    stop_sound_server
    stop_x_server
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "FAILED: stopped by a signal"; exit 1' INT TERM HUP

WORK=$(mktemp -d /tmp/packed-song.XXXXXX) || exit 1
mkdir -p "$OUTPUT" || exit 1
NOWHERE=unix:$WORK/no-server/native
TITLE="Demo – packed"
cp "$DEMO" "$WORK/demo.song"

# --- Packing: a program of its own, fast and without a compiler.
start=$(date +%s%N)
"$SONGTOOL" pack "$WORK/demo.song" -o "$WORK/mysong" --title "$TITLE" >"$WORK/pack.log" 2>&1 ||
    fail "songtool pack failed: $(cat "$WORK/pack.log")"
took=$((($(date +%s%N) - start) / 1000000))
[ -x "$WORK/mysong" ] || fail "the packed program is not executable"
say "packed in $took ms: $(cat "$WORK/pack.log")"

# --- --help names the program, its song and its render's file; a wrong option is a usage error.
help=$(DISPLAY='' "$WORK/mysong" --help 2>&1)
[ $? = 0 ] && [ "$(head -n 1 <<<"$help")" = "usage: mysong [IMAGE]" ] && grep -qF "\"$TITLE\"" <<<"$help" &&
    grep -qF "$TITLE.wav" <<<"$help" || fail "the packed program's --help: $help"
out=$(DISPLAY='' "$WORK/mysong" --frob 2>&1)
[ $? = 2 ] && grep -q '^mysong: unknown option --frob' <<<"$out" || fail "the packed program with --frob: $out"
# A MIDI file is pointed to songtool build.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\4\0\377\057\0' >"$WORK/tune.mid"
out=$(DISPLAY='' timeout -k 5 20 "$TALLISK" "$WORK/tune.mid" 2>&1)
[ $? = 1 ] && grep -qF "songtool build $WORK/tune.mid" <<<"$out" || fail "tallisk with a MIDI file: $out"

# --- What pack refuses, with the error named and no file left behind; an existing file stays.
head -c 100 "$DEMO" >"$WORK/cut.song"
echo "an old file" >"$WORK/kept"
expected=$("$SONGTOOL" info "$WORK/cut.song" 2>&1 >/dev/null)
[ -n "$expected" ] || fail "songtool info accepts a cut image"
refusals=(
    "the loader's error|$expected|$WORK/cut.song -o $WORK/kept"
    "a control character in the title|--title holds a control character|$WORK/demo.song -o $WORK/kept --title a$(printf '\001')b"
    "a file that is no image|songtool: $WORK/mysong:|$WORK/mysong -o $WORK/kept"
    "the window program as the output|is the window program|$WORK/demo.song -o $TALLISK"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r what message arguments <<<"$refusal"
    # shellcheck disable=SC2086  # the arguments are split as written
    out=$("$SONGTOOL" pack $arguments 2>&1)
    status=$?
    [ "$status" = 1 ] || fail "pack with $what exited $status: $out"
    grep -qF -- "$message" <<<"$out" || fail "pack with $what does not say \"$message\": $out"
    [ "$(cat "$WORK/kept")" = "an old file" ] || fail "pack with $what replaced the existing file"
done
compgen -G "$WORK/.kept.*" >/dev/null && fail "a refused pack left a temporary file"
say "refused: ${#refusals[@]} faulty packs, each with its error, the old file kept"

# --- The packed program's shared libraries: the C and C++ runtimes, X11's client libraries,
# fontconfig, freetype and what they load, and sound libraries; nothing else (but the
# sanitizers' runtimes in a sanitized build).
ALLOWED='^(linux-vdso|ld-linux-x86-64|libc|libm|libdl|libpthread|librt|libstdc\+\+|libgcc_s|libasan|libubsan|libtsan|libX11|libX11-xcb|libxcb[-a-z0-9]*|libXau|libXdmcp|libXext|libXft|libXrender|libXinerama|libXi|libXfixes|libXcursor|libbsd|libmd|libfontconfig|libfreetype|libexpat|libz|libpng16|libbrotlidec|libbrotlicommon|libbz2|libharfbuzz|libglib-2\.0|libgraphite2|libpcre2-8|libuuid|libasound|libpulse|libpulse-simple)\.so'
ldd "$WORK/mysong" >"$WORK/ldd.txt" 2>&1 || fail "ldd cannot read the packed program: $(cat "$WORK/ldd.txt")"
grep -q 'not found' "$WORK/ldd.txt" && fail "the packed program misses libraries: $(grep 'not found' "$WORK/ldd.txt")"
libraries=$(awk '{ sub(/^.*\//, "", $1); print $1 }' "$WORK/ldd.txt")
unexpected=$(grep -Ev "$ALLOWED" <<<"$libraries")
[ -z "$unexpected" ] || fail "the packed program needs libraries a desktop may lack: $(echo $unexpected)"
grep -Eq '^lib(fltk|rtaudio|jack)' <<<"$libraries" && fail "the packed program links FLTK, RtAudio or JACK"
say "shared libraries: $(echo $libraries)"

# --- Damaged payloads: a clear error and status 1, never a crash. The payload begins with its
# magic; the image length is the u64 at 16 bytes into it.
start_of_payload=$(LC_ALL=C grep -obUaP 'QVSONG\r' "$WORK/mysong" | tail -n 1 | cut -d: -f1)
[ -n "$start_of_payload" ] || fail "no payload header in the packed program"
size=$(stat -c %s "$WORK/mysong")
flip() {  # FILE OFFSET
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
damages=(
    "cut-end|truncated|cut $((size - 7))"
    "cut-header|truncated|cut $((start_of_payload + 20))"
    "image-length-low|damaged|flip $((start_of_payload + 16))"
    "image-length-high|truncated|flip $((start_of_payload + 21))"
    "title-length|damaged|flip $((start_of_payload + 24))"
    "image-byte|CRC-32|flip $((start_of_payload + 32 + 100))"
    "stripped|gone|strip"
)
for damage in "${damages[@]}"; do
    IFS='|' read -r name message action <<<"$damage"
    read -r command argument <<<"$action"
    if [ "$command" = strip ]; then
        strip -o "$WORK/$name" "$WORK/mysong"
    elif [ "$command" = cut ]; then
        head -c "$argument" "$WORK/mysong" >"$WORK/$name"
    else
        cp "$WORK/mysong" "$WORK/$name" && flip "$WORK/$name" "$argument"
    fi
    chmod +x "$WORK/$name"
    DISPLAY='' timeout -k 5 20 "$WORK/$name" >"$WORK/$name.out" 2>&1 </dev/null
    status=$?
    [ "$status" = 1 ] || fail "the packed program with $name exited $status: $(cat "$WORK/$name.out")"
    grep -q "packed song.*$message" "$WORK/$name.out" || fail "the packed program with $name does not say it is $message: $(cat "$WORK/$name.out")"
    [ "$(wc -l <"$WORK/$name.out")" = 1 ] || fail "the packed program with $name says more than its error: $(cat "$WORK/$name.out")"
done
say "damaged: ${#damages[@]} payloads refused, e.g. $(cat "$WORK/cut-end.out")"
out=$(DISPLAY='' timeout -k 5 20 "$TALLISK" "$WORK/cut.song" 2>&1)
[ $? = 1 ] && grep -qF "${expected#songtool: }" <<<"$out" || fail "tallisk with a cut image: $out"

for tool in Xvfb openbox xdotool import convert compare; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian: xvfb openbox xdotool imagemagick; make deps)"
done

# --- The X server and the window manager.
start_x_server "$WORK"
case $? in
0) ;;
1) echo "SKIPPED: $X_SERVER_REASON"; exit $SKIPPED ;;
*) fail "$X_SERVER_REASON" ;;
esac

chmod 755 "$WORK"
if start_sound_server "$WORK/sound"; then
    say "X server $DISPLAY, sound server up"
else
    AUDIO_SKIPPED=$SOUND_SERVER_REASON
    say "X server $DISPLAY; no sound server ($SOUND_SERVER_REASON): the live checks are skipped"
fi

# Waits until the window looks like the reference picture; false after 10 s.
wait_look() {  # WINDOW REFERENCE_PNG NAME
    for _ in $(seq 40); do
        shot "$1" "$WORK/$3.png" &&
            [ "$({ compare -metric AE "$WORK/$3.png" "$2" null: >/dev/null; } 2>&1)" = 0 ] && return 0
        sleep 0.25
    done
    cp "$WORK/$3.png" "$OUTPUT/packed-$3-mismatch.png" 2>/dev/null
    return 1
}
reference() {  # LABEL NAME [SOUND]: a picture of the window at rest with that label, without sound or with
    local play=("No sound" 0)
    [ "${3:-}" = sound ] && play=(Play 1)
    REFERENCE_LABEL=$1 "$REFERENCE" 0 0 "${play[@]}" "Render Wave" 0 resting - >"$WORK/reference-id" 2>"$WORK/reference.log" </dev/null &
    REFERENCE_PID=$!
    local id
    for _ in $(seq 100); do
        id=$(head -n 1 "$WORK/reference-id")
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] && sleep 0.5 && shot "$id" "$WORK/ref-$2.png" || fail "no reference window for the label '$1'"
    stop_process "$REFERENCE_PID"
    REFERENCE_PID=
}
start_program() {  # FOLDER SOUND_SERVER PROGRAM [IMAGE]
    mkdir -p "$1"
    local folder=$1 server=$2
    shift 2
    (cd "$folder" && PULSE_SERVER=$server exec "${PLAYER_CLASS[@]}" "$@" >"$folder/program.log" 2>&1 </dev/null) &
    PROGRAM_PID=$!
    WINDOW=$(find_window 20 --classname '^tallisk$') || fail "$* shows no window"
}
end_program() {  # WHAT
    timeout 10 xdotool key --delay 100 Escape
    wait_exit "$PROGRAM_PID" 10
    local status=$?
    PROGRAM_PID=
    [ "$status" = 0 ] || fail "$1: Escape gave exit status $status"
}
click() { timeout 10 xdotool mousemove --window "$1" "$2" "$3" click 1; }
PLAY_X=60 PLAY_Y=22 RENDER_X=60 RENDER_Y=46

# --- A damaged payload with a display: the error in the window's place, then status 1.
(PULSE_SERVER=$NOWHERE exec "$WORK/cut-end" >"$WORK/cut-end-window.log" 2>&1 </dev/null) &
PROGRAM_PID=$!
alert=$(find_window 20 --name '^Quelvane - Tallisk$') || fail "the damaged program shows no error window"
sleep 0.5
timeout 20 import -silent -window "$alert" "$OUTPUT/packed-damaged.png"
# In the window's slate colours, not the toolkit's grey.
face=$(convert "$OUTPUT/packed-damaged.png" -crop 1x1+6+6 +repage -format '%[fx:int(255*luminance)]' info:)
[ -n "$face" ] && [ "$face" -lt 80 ] || fail "the error window is not in the window's colours (luminance $face at 6, 6)"
timeout 10 xdotool windowactivate --sync "$alert" >/dev/null 2>&1
timeout 10 xdotool key --delay 100 Return
wait_exit "$PROGRAM_PID" 10
status=$?
PROGRAM_PID=
[ "$status" = 1 ] || fail "the damaged program's error window gave exit status $status"
grep -q 'packed song is truncated' "$WORK/cut-end-window.log" || fail "the damaged program said: $(cat "$WORK/cut-end-window.log")"
say "with a display the damaged payload's error shows in a window (screenshot $OUTPUT/packed-damaged.png), then status 1"

# --- The packed program: its title on the label; Render Wave writes songtool's render.
"$SONGTOOL" render --threads 1 "$WORK/demo.song" -o "$WORK/reference.wav" --tail 0 --quiet >"$WORK/render.log" 2>&1 ||
    fail "songtool render of the demo image failed"
reference "$TITLE" title
# Its Render Wave writes the song under its own title, never the embedded song's file.
render_wave() {  # FOLDER FILE
    click "$WINDOW" $RENDER_X $RENDER_Y || fail "xdotool cannot click"
    for _ in $(seq 600); do
        [ -f "$1/$2" ] && break
        kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the program ended while rendering"
        sleep 0.1
    done
    cmp "$1/$2" "$WORK/reference.wav" || fail "$1/$2 differs from songtool render of the image"
    [ -e "$1/quelvaneBank2.wav" ] && fail "Render Wave wrote quelvaneBank2.wav too"
}
start_program "$WORK/packed" "$NOWHERE" "$WORK/mysong"
wait_look "$WINDOW" "$WORK/ref-title.png" title || fail "the packed program's label does not show its title"
cp "$WORK/title.png" "$OUTPUT/packed-window.png"
title=$(timeout 5 xdotool getwindowname "$WINDOW")
[ "$title" = "$TITLE" ] || fail "the packed program's window is titled '$title', not '$TITLE'"
render_wave "$WORK/packed" "$TITLE.wav"
end_program "the packed program"
say "title and label \"$TITLE\" (screenshot $OUTPUT/packed-window.png); Render Wave wrote songtool's render into $TITLE.wav"

# --- The window program opens an image file, labelled with its name, rendered beside it by name.
reference demo.song file-name
start_program "$WORK/image" "$NOWHERE" "$TALLISK" "$WORK/demo.song"
wait_look "$WINDOW" "$WORK/ref-file-name.png" file-name || fail "tallisk IMAGE does not show the image's file name"
render_wave "$WORK/image" demo.wav
end_program "tallisk IMAGE"
say "tallisk IMAGE shows the file name and renders into demo.wav"

# --- Live: what the desktop sound layer plays reaches the sink as the render's samples, through
# PulseAudio's simple client and through ALSA (whose PulseAudio plugin is told the server in an
# .asoundrc, while the PulseAudio client is sent nowhere).
if [ -n "$AUDIO_SKIPPED" ]; then
    echo "SKIPPED: everything passed but the live checks: $AUDIO_SKIPPED"
    exit $SKIPPED
fi
"$MAKE_LIVE_IMAGE" "$WORK/live.song" 3 || fail "make_live_image failed"
"$SONGTOOL" render --threads 1 "$WORK/live.song" -o "$WORK/live-float.wav" --float --tail 0 --quiet >/dev/null 2>&1 &&
    "$SONGTOOL" render --threads 1 "$WORK/live.song" -o "$WORK/live.wav" --tail 0 --quiet >/dev/null 2>&1 || fail "songtool render of the live image failed"
"$SONGTOOL" pack "$WORK/live.song" -o "$WORK/live" >"$WORK/pack-live.log" 2>&1 || fail "songtool pack of the live image failed"
mkdir -p "$WORK/alsa-home"
cat >"$WORK/alsa-home/.asoundrc" <<EOF
pcm.!default { type pulse server "$SOUND_SERVER" }
ctl.!default { type pulse server "$SOUND_SERVER" }
EOF
reference live.song live sound
for route in "pulse|$SOUND_SERVER|$WORK/home" "alsa|$NOWHERE|$WORK/alsa-home"; do
    IFS='|' read -r api server home <<<"$route"
    : >"$WORK/$api.raw"
    PULSE_SERVER=$SOUND_SERVER "${RECORDER_CLASS[@]}" parec -d test_sink.monitor --format=s16le --rate=44100 --channels=2 --raw \
        >"$WORK/$api.raw" 2>"$WORK/recorder.log" </dev/null &
    RECORDER_PID=$!
    for _ in $(seq 400); do
        [ -s "$WORK/$api.raw" ] && break
        sleep 0.025
    done
    HOME=$home start_program "$WORK/live-$api" "$server" "$WORK/live"
    click "$WINDOW" $PLAY_X $PLAY_Y || fail "xdotool cannot click"
    sleep 1
    # The song's end gives Play back; then the ring's last samples reach the sink.
    wait_look "$WINDOW" "$WORK/ref-live.png" "live-$api-ended" || fail "the live song ($api) did not end by itself"
    sleep 1
    stop_process "$RECORDER_PID" INT
    RECORDER_PID=
    end_program "the live song ($api)"
    "$COMPARE" "$WORK/$api.raw" "$WORK/live-float.wav" "$WORK/live.wav" >"$WORK/compare-$api.log" 2>&1 ||
        fail "what reached the sink through $api differs from the render: $(tail -n 3 "$WORK/compare-$api.log")"
    say "$api: $(tail -n 1 "$WORK/compare-$api.log")"
done

# --- The server dies under the playing program, which must neither spin nor die, and plays
# again once a server is back.
"$MAKE_LIVE_IMAGE" "$WORK/long.song" 60 && "$SONGTOOL" pack "$WORK/long.song" -o "$WORK/long" >"$WORK/pack-long.log" 2>&1 ||
    fail "cannot pack the long live image"
start_program "$WORK/loss" "$SOUND_SERVER" "$WORK/long"
click "$WINDOW" $PLAY_X $PLAY_Y || fail "xdotool cannot click"
sleep 1.5
stop_process "$SOUND_SERVER_PID" KILL
SOUND_SERVER_PID=
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
before=$(cpu_ticks "$PROGRAM_PID")
sleep 2
kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the packed program died with the sound server"
ticks=$(($(cpu_ticks "$PROGRAM_PID") - before))
# A program that spins burns a whole core: all of the ticks.
[ "$ticks" -lt "$(getconf CLK_TCK)" ] || fail "the packed program spins while the server is away ($ticks ticks in 2 s)"
start_sound_server "$WORK/sound" || fail "the sound server does not start again"
: >"$WORK/after-loss.raw"
PULSE_SERVER=$SOUND_SERVER "${RECORDER_CLASS[@]}" parec -d test_sink.monitor --format=s16le --rate=44100 --channels=2 --raw \
    >"$WORK/after-loss.raw" 2>"$WORK/recorder.log" </dev/null &
RECORDER_PID=$!
for _ in $(seq 20); do
    sleep 0.5
    "$COMPARE" --sound "$WORK/after-loss.raw" >/dev/null && break
done
stop_process "$RECORDER_PID" INT
RECORDER_PID=
"$COMPARE" --sound "$WORK/after-loss.raw" >"$WORK/after-loss.log" || fail "the packed program does not play again once the server is back"
end_program "the program that lost its server"
say "server lost: $ticks CPU ticks in 2 s without it, then sound again ($(cat "$WORK/after-loss.log"))"
echo "PASSED"
