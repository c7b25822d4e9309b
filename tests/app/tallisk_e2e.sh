#!/usr/bin/env bash
# tallisk end to end in a real X server (Xvfb, 1920 x 1080, with openbox as the window manager)
# and a headless sound server, driven by xdotool: the window's place, size and hints; Render
# Wave writing songtool's render of the same song, with a Play click queued behind it; the
# captions and the bar, by screenshots compared with reference windows drawn by the same
# code; audio on the sink; Escape with the focus elsewhere; Alt+F4; no sound; no display.
# Starts and ends everything it needs; exits 77 (skipped) where no X server can run, or, after
# all the rest has passed, where no sound server can.
# Usage: tallisk_e2e.sh TALLISK SONGTOOL CAPTION_WINDOW SONG_IMAGE OUTPUT_DIR
set -uo pipefail

TALLISK=$(realpath "$1")  # it runs in folders of its own
SONGTOOL=$2
REFERENCE=$3
IMAGE=$4
OUTPUT=$5
SKIPPED=77
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=sound_server.sh
source "$HERE/sound_server.sh"

WORK=
XVFB_PID=
WM_PID=
REFERENCE_PID=
RECORDER_PID=
TALLISK_PID=
RENDER_PID=
WATCHDOG_PID=
AUDIO_SKIPPED=

say() { echo "tallisk e2e: $*"; }
show_logs() {
    for log in "$WORK"/*.log "$WORK"/*/*.log; do
        [ -s "$log" ] || continue
        echo "--- ${log#"$WORK"/} (last lines)"
        tail -n 8 "$log"
    done
}
skip() {
    echo "SKIPPED: $*"
    exit $SKIPPED
}
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}

cleanup() {
    [ -n "$WATCHDOG_PID" ] && kill -TERM "$WATCHDOG_PID" 2>/dev/null
    stop_process "$RENDER_PID"
    stop_process "$TALLISK_PID"
    stop_process "$RECORDER_PID" INT
    stop_process "$REFERENCE_PID"
    stop_sound_server
    stop_process "$WM_PID"
    stop_process "$XVFB_PID"
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "FAILED: stopped by a signal, or after $TIME_LIMIT s"; exit 1' INT TERM HUP
# Ends the test, cleanly, before ctest's own limit would kill it without the cleanup.
TIME_LIMIT=270
(
    sleep $TIME_LIMIT &
    trap 'kill $! 2>/dev/null; exit 0' TERM
    wait $!
    kill -TERM $$
) &
WATCHDOG_PID=$!

WORK=$(mktemp -d /tmp/tallisk-e2e.XXXXXX) || exit 1
mkdir -p "$OUTPUT" || exit 1
NOWHERE=unix:$WORK/no-server/native

# --- Without a display: said on stderr, and a non-zero exit.
for display in "" ":$((RANDOM % 1000 + 7000))"; do
    DISPLAY=$display timeout -k 5 20 "$TALLISK" >"$WORK/no-display.out" 2>"$WORK/no-display.err" </dev/null
    status=$?
    [ "$status" != 0 ] && [ "$status" != 124 ] || fail "without a display (DISPLAY='$display') tallisk exited $status"
    grep -qi 'display' "$WORK/no-display.err" || fail "without a display tallisk does not say so: $(cat "$WORK/no-display.err")"
done
say "without a display: $(head -n 1 "$WORK/no-display.err")"

for tool in Xvfb openbox xdotool xprop import convert compare sox parec; do
    command -v "$tool" >/dev/null ||
        fail "$tool is missing (Debian: xvfb openbox xdotool x11-utils imagemagick sox pulseaudio-utils; make deps)"
done

# --- The X server and the window manager.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 </dev/null &
XVFB_PID=$!
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
done
[ -s "$WORK/display" ] || { show_logs; skip "Xvfb does not start on this machine"; }
DISPLAY=:$(head -n 1 "$WORK/display")
export DISPLAY
mkdir -p "$WORK/home"
HOME=$WORK/home openbox --sm-disable >"$WORK/openbox.log" 2>&1 </dev/null &
WM_PID=$!
for _ in $(seq 100); do
    timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$WM_PID" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$WM_PID" 2>/dev/null || fail "openbox did not start"
# The first key that xdotool sends to a new Xvfb never shows in the keyboard's state, so that
# a program that polls it would miss it: one key, before any window, takes that place.
timeout 10 xdotool key --delay 50 shift
say "X server $DISPLAY with openbox"

chmod 755 "$WORK"  # a system-mode sound server's user must reach its socket's folder inside
if start_sound_server "$WORK/sound"; then
    SOUND=$SOUND_SERVER
    say "sound server up"
else
    SOUND=$NOWHERE
    AUDIO_SKIPPED=$SOUND_SERVER_REASON
    say "no sound server ($SOUND_SERVER_REASON): the audio check is skipped"
fi

# --- Helpers on windows and pictures.
window_of() {  # CLASS_NAME SECONDS → the first visible window of that class
    local id
    for _ in $(seq $(($2 * 10))); do
        id=$(timeout 5 xdotool search --onlyvisible --classname "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
geometry() {  # WINDOW → "X Y WIDTH HEIGHT"
    # shellcheck disable=SC2034  # set by the eval, kept local
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(timeout 5 xdotool getwindowgeometry --shell "$1")" || return 1
    echo "$X $Y $WIDTH $HEIGHT"
}
# A screenshot of what the screen shows where the window is.
shot() {  # WINDOW FILE
    local x y w h
    read -r x y w h < <(geometry "$1") || return 1
    timeout 20 xdotool mousemove 1910 1070 >/dev/null 2>&1
    timeout 20 import -silent -window root "$WORK/screen.png" &&
        convert "$WORK/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
differing_pixels() {  # A B
    { compare -metric AE "$1" "$2" null: >/dev/null; } 2>&1
}
# Waits until the window looks like the reference picture; false after SECONDS.
wait_look() {  # WINDOW REFERENCE_PNG SECONDS NAME
    for _ in $(seq $(($3 * 4))); do
        shot "$1" "$WORK/$4.png" && [ "$(differing_pixels "$WORK/$4.png" "$2")" = 0 ] && return 0
        sleep 0.25
    done
    cp "$WORK/$4.png" "$OUTPUT/tallisk-$4-mismatch.png" 2>/dev/null
    return 1
}
# How many pixels of the bar's middle row are in the bar's colour.
bar_fill() {  # PNG
    convert "$1" -crop 148x1+122+45 +repage txt:- | grep -ci '#0A246A'
}
click() {  # WINDOW X Y
    timeout 10 xdotool mousemove --window "$1" "$2" "$3" click 1
}
# Root mean square of a recording of the sink so far, in full scale.
recorded_rms() {  # RAW
    sox -t raw -r 44100 -e signed-integer -b 16 -c 2 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'
}
# The render is byte for byte songtool's, unless songtool's own renders differ (sample-and-hold
# LFOs are seeded anew each run): then the same length and header.
same_render() {  # WAV
    cmp -s "$1" "$WORK/reference.wav" && return 0
    "$SONGTOOL" render "$IMAGE" -o "$WORK/reference-again.wav" --tail 0 --quiet >"$WORK/render-again.log" 2>&1 </dev/null ||
        fail "songtool render of the song image failed"
    if ! cmp -s "$WORK/reference.wav" "$WORK/reference-again.wav"; then
        [ "$(stat -c %s "$1")" = "$(stat -c %s "$WORK/reference.wav")" ] &&
            cmp -s -n 44 "$1" "$WORK/reference.wav" && return 0
    fi
    return 1
}
start_tallisk() {  # FOLDER SOUND_SERVER
    mkdir -p "$1"
    (cd "$1" && PULSE_SERVER=$2 exec "$TALLISK" >"$1/tallisk.log" 2>&1 </dev/null) &
    TALLISK_PID=$!
    WINDOW=$(window_of tallisk 20) || fail "tallisk shows no window"
}

# Controls' centres, in the window: inside the frame at the table's places.
PLAY_X=60 PLAY_Y=22
RENDER_X=60 RENDER_Y=46
LABEL_X=190 LABEL_Y=20
BUTTON_CROP=100x21+13+36  # the Render Wave button

# songtool's render of the same song, meanwhile.
"$SONGTOOL" render "$IMAGE" -o "$WORK/reference.wav" --tail 0 --quiet >"$WORK/render.log" 2>&1 </dev/null &
RENDER_PID=$!

# --- The reference pictures: the same window code in the states to be seen.
names=(idle playing rendered-playing rendered rendering)
"$REFERENCE" 0 0 Play "Render Wave" 0   0 100 Stop "Render Wave" 0 \
             0 200 Stop "Render Wave" 100   0 300 Play "Render Wave" 100   0 400 Play "Wait..." 0 \
    >"$WORK/reference-ids" 2>"$WORK/reference.log" </dev/null &
REFERENCE_PID=$!
for _ in $(seq 100); do
    [ "$(wc -l <"$WORK/reference-ids")" = ${#names[@]} ] && break
    sleep 0.1
done
mapfile -t REFERENCES <"$WORK/reference-ids"
[ "${#REFERENCES[@]}" = ${#names[@]} ] || fail "the reference windows did not appear"
sleep 0.5
for i in "${!names[@]}"; do
    shot "${REFERENCES[$i]}" "$WORK/ref-${names[$i]}.png" || fail "no screenshot of reference window $i"
done
for i in "${!names[@]}"; do
    for ((j = i + 1; j < ${#names[@]}; ++j)); do
        [ "$(differing_pixels "$WORK/ref-${names[$i]}.png" "$WORK/ref-${names[$j]}.png")" != 0 ] ||
            fail "the reference windows '${names[$i]}' and '${names[$j]}' look the same: the comparison could not tell them apart"
    done
done

# --- Without sound: the window's size, place, title, hints and look; dragged by its label.
start_tallisk "$WORK/silent" "$NOWHERE"
read -r x y w h < <(geometry "$WINDOW")
[ "$w x $h at $x, $y" = "280 x 66 at 820, 507" ] || fail "the window is $w x $h at $x, $y, not 280 x 66 at 820, 507"
title=$(timeout 5 xdotool getwindowname "$WINDOW")
[ "$title" = "Quelvane - Tallisk" ] || fail "the window's title is '$title'"
state=$(timeout 5 xprop -id "$WINDOW" _NET_WM_STATE)
[[ "$state" == *_NET_WM_STATE_ABOVE* ]] || fail "the window is not kept above: $state"
[[ "$state" != *_NET_WM_STATE_SKIP_TASKBAR* ]] || fail "the window is left out of the taskbar: $state"
frame=$(timeout 5 xprop -id "$WINDOW" _NET_FRAME_EXTENTS)
[[ "$frame" == *"= 0, 0, 0, 0" ]] || fail "the window manager frames the window: $frame"
wait_look "$WINDOW" "$WORK/ref-idle.png" 10 idle || fail "the window does not look as it should at start"
cp "$WORK/idle.png" "$OUTPUT/tallisk-window.png"
say "window 280 x 66 at 820, 507, kept above, in the taskbar, no frame; screenshot $OUTPUT/tallisk-window.png"

timeout 10 xdotool mousemove --window "$WINDOW" $LABEL_X $LABEL_Y mousedown 1 \
    mousemove_relative 10 10 mousemove_relative 10 10 mousemove_relative 20 10 mouseup 1
for _ in $(seq 20); do
    read -r x y w h < <(geometry "$WINDOW")
    [ "$x, $y" = "860, 537" ] && break
    sleep 0.1
done
[ "$x, $y" = "860, 537" ] || fail "dragged by 40, 30 the window is at $x, $y, not 860, 537"
say "dragged by its label to 860, 537"

# --- Render Wave, with a Play click queued behind it: while the file is written the button
# says "Wait..." and the bar moves; then the file is songtool's render, the bar full, and the
# click is handled once the render is done.
convert "$WORK/ref-rendering.png" -crop "$BUTTON_CROP" +repage "$WORK/ref-wait-button.png"
timeout 10 xdotool mousemove --window "$WINDOW" $RENDER_X $RENDER_Y click 1 \
    mousemove --window "$WINDOW" $PLAY_X $PLAY_Y click 1 || fail "xdotool cannot click"
fills=()
for _ in $(seq 1200); do
    [ -f "$WORK/silent/quelvaneBank2.wav" ] && break
    kill -0 "$TALLISK_PID" 2>/dev/null || fail "tallisk ended while rendering"
    # A look while the file is only a temporary one: the render had begun and not yet ended.
    if compgen -G "$WORK/silent/.quelvaneBank2.wav.*.tmp" >/dev/null && shot "$WINDOW" "$WORK/rendering.png" &&
        [ ! -f "$WORK/silent/quelvaneBank2.wav" ]; then
        convert "$WORK/rendering.png" -crop "$BUTTON_CROP" +repage "$WORK/wait-button.png"
        [ "$(differing_pixels "$WORK/wait-button.png" "$WORK/ref-wait-button.png")" = 0 ] || {
            cp "$WORK/rendering.png" "$OUTPUT/tallisk-rendering-mismatch.png"
            fail "while rendering the button does not say Wait..."
        }
        fills+=("$(bar_fill "$WORK/rendering.png")")
    fi
    sleep 0.1
done
[ -f "$WORK/silent/quelvaneBank2.wav" ] || fail "Render Wave wrote no quelvaneBank2.wav within two minutes"
if [ ${#fills[@]} = 0 ]; then
    say "the render ended before a look at it"
else
    sorted=$(printf '%s\n' "${fills[@]}" | sort -n | tr '\n' ' ')
    [ "$sorted" = "$(printf '%s ' "${fills[@]}")" ] || fail "the bar went back while rendering: ${fills[*]}"
    partial=$(printf '%s\n' "${fills[@]}" | awk '$1 > 0 && $1 < 148' | wc -l)
    [ ${#fills[@]} -lt 3 ] || [ "$partial" -gt 0 ] || fail "the bar did not move while rendering: ${fills[*]}"
    cp "$WORK/rendering.png" "$OUTPUT/tallisk-rendering.png"
    say "while rendering: Wait..., the bar at ${fills[*]} of 148 pixels"
fi
wait_look "$WINDOW" "$WORK/ref-rendered-playing.png" 20 rendered-playing ||
    fail "after the render the window does not show Stop, Render Wave and a full bar"
# The bar inside its one-pixel edge, whole in the bar's colour: at 100, not merely like the reference.
bar=$(convert "$WORK/rendered-playing.png" -crop 148x10+122+41 +repage -format '%k %[pixel:p{0,0}]' info:)
[ "$bar" = "1 srgb(10,36,106)" ] || fail "after the render the bar is not full: $bar (colours, first pixel)"
wait_exit "$RENDER_PID" 300 || fail "songtool render of the song image failed"
RENDER_PID=
same_render "$WORK/silent/quelvaneBank2.wav" || fail "quelvaneBank2.wav differs from songtool render of the same song"
cp "$WORK/rendered-playing.png" "$OUTPUT/tallisk-after-render.png"
say "without sound ($(head -n 1 "$WORK/silent/tallisk.log")):"
say "Render Wave wrote songtool's render ($(stat -c %s "$WORK/silent/quelvaneBank2.wav") bytes); the queued Play then gave Stop"

click "$WINDOW" $PLAY_X $PLAY_Y || fail "xdotool cannot click"
wait_look "$WINDOW" "$WORK/ref-rendered.png" 10 rendered || fail "after Stop the window does not show Play and a full bar"
say "Stop gave Play; the bar stays full"

timeout 10 xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1
timeout 10 xdotool key --delay 100 alt+F4
wait_exit "$TALLISK_PID" 10
status=$?
TALLISK_PID=
[ "$status" = 0 ] || fail "Alt+F4: tallisk exited $status (124: it did not end)"
say "Alt+F4: exit status 0"

# --- With sound: Play gives Stop and audio on the sink; Escape with the focus in another
# window ends the program, still playing, with status 0.
start_tallisk "$WORK/playing" "$SOUND"
click "$WINDOW" $PLAY_X $PLAY_Y || fail "xdotool cannot click"
wait_look "$WINDOW" "$WORK/ref-playing.png" 10 playing || fail "after Play the window does not show Stop"
cp "$WORK/playing.png" "$OUTPUT/tallisk-playing.png"
say "Play gave Stop"
if [ -z "$AUDIO_SKIPPED" ]; then
    : >"$WORK/sink.raw"
    PULSE_SERVER=$SOUND parec -d test_sink.monitor --format=s16le --rate=44100 --channels=2 --raw \
        >"$WORK/sink.raw" 2>"$WORK/recorder.log" </dev/null &
    RECORDER_PID=$!
    rms=0
    for _ in $(seq 60); do
        sleep 0.5
        rms=$(recorded_rms "$WORK/sink.raw")
        awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.001) }' && break
    done
    stop_process "$RECORDER_PID" INT
    RECORDER_PID=
    awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.001) }' || fail "no audio reached the sink while playing (RMS $rms)"
    say "audio on the sink, RMS $rms of full scale"
fi

timeout 10 xdotool windowactivate --sync "${REFERENCES[0]}" >/dev/null 2>&1
timeout 10 xdotool windowfocus --sync "${REFERENCES[0]}" >/dev/null 2>&1
focus=$(timeout 5 xdotool getwindowfocus)
[ "$focus" = "${REFERENCES[0]}" ] || fail "the other window did not get the focus ($focus)"
# Held for 100 ms: the loop looks at the keyboard every 15 ms.
timeout 10 xdotool key --delay 100 Escape
wait_exit "$TALLISK_PID" 10
status=$?
TALLISK_PID=
[ "$status" = 0 ] || fail "Escape with the focus elsewhere: tallisk exited $status (124: it did not end)"
say "Escape with the focus in another window: exit status 0"

if [ -n "$AUDIO_SKIPPED" ]; then
    echo "SKIPPED: everything passed but the audio check: $AUDIO_SKIPPED"
    exit $SKIPPED
fi
echo "PASSED"
