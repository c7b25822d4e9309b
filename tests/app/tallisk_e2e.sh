#!/usr/bin/env bash
# tallisk end to end in a real X server (Xvfb, 1920 x 1080, with openbox as the window manager)
# and a headless sound server, driven by xdotool: the window's place, size and hints; without
# sound, Play off and saying so, a failed Render Wave saying why and a finished one saying where
# the file is, songtool's render of the same song; with sound, a Play click queued behind a
# render, the song's place and time on the bar, audio on the sink; Escape, pressed for 10 ms
# to 400 ms with the focus here or elsewhere, twenty times; Alt+F4; no display. The looks are
# screenshots compared with reference windows drawn by the same code; the states' screenshots
# are left in OUTPUT_DIR. Starts and ends everything it needs; exits 77 (skipped) where no X
# server can run, or, after all the rest has passed, where no sound server can.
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
# shellcheck source=../x_server.sh
source "$HERE/../x_server.sh"

WORK=
REFERENCE_PID=
RECORDER_PID=
TALLISK_PID=
RENDER_PID=
WATCHDOG_PID=
AUDIO_SKIPPED=

say() { echo "tallisk e2e: $*"; }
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
    stop_x_server
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "FAILED: stopped by a signal, or after $TIME_LIMIT s"; exit 1' INT TERM HUP
# Ends the test, cleanly, before ctest's own limit would kill it without the cleanup.
TIME_LIMIT=${E2E_TIME_LIMIT:-270}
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
start_x_server "$WORK"
case $? in
0) ;;
1) show_logs; skip "$X_SERVER_REASON" ;;
*) fail "$X_SERVER_REASON" ;;
esac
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

crop() {  # PNG GEOMETRY OUT
    convert "$1" -crop "$2" +repage "$3"
}
differing_pixels() {  # A B
    { compare -metric AE "$1" "$2" null: >/dev/null; } 2>&1
}
same_look() {  # A B [GEOMETRY]: the same pixels, in that part of both if one is given
    if [ -n "${3:-}" ]; then
        crop "$1" "$3" "$WORK/part-a.png" && crop "$2" "$3" "$WORK/part-b.png" &&
            [ "$(differing_pixels "$WORK/part-a.png" "$WORK/part-b.png")" = 0 ]
    else
        [ "$(differing_pixels "$1" "$2")" = 0 ]
    fi
}
# Waits until the window looks like the reference picture (in that part); false after SECONDS.
wait_look() {  # WINDOW REFERENCE_NAME SECONDS NAME [GEOMETRY]
    for _ in $(seq $(($3 * 4))); do
        shot "$1" "$WORK/$4.png" && same_look "$WORK/$4.png" "$WORK/ref-$2.png" "${5:-}" && return 0
        sleep 0.25
    done
    cp "$WORK/$4.png" "$OUTPUT/tallisk-$4-mismatch.png" 2>/dev/null
    return 1
}
keep() {  # NAME: the state's screenshot, for the documentation
    cp "$WORK/$1.png" "$OUTPUT/tallisk-$1.png"
}
# How many pixels of a row of the bar are in a colour.
bar_pixels() {  # PNG ROW COLOUR
    convert "$1" -crop "148x1+122+$2" +repage txt:- | grep -ci "$3"
}
# The pointer then leaves the window, so that no button is lit up under it.
click() {  # WINDOW X Y
    timeout 10 xdotool mousemove --window "$1" "$2" "$3" click 1 mousemove 1910 1070
}
# Root mean square of a recording of the sink so far, in full scale.
recorded_rms() {  # RAW
    sox -t raw -r 44100 -e signed-integer -b 16 -c 2 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'
}
# The render is byte for byte songtool's, unless songtool's own renders differ (sample-and-hold
# LFOs are seeded anew each run): then the same length and header.
same_render() {  # WAV
    cmp -s "$1" "$WORK/reference.wav" && return 0
    "$SONGTOOL" render --threads 1 "$IMAGE" -o "$WORK/reference-again.wav" --tail 0 --quiet >"$WORK/render-again.log" 2>&1 </dev/null ||
        fail "songtool render of the song image failed"
    if ! cmp -s "$WORK/reference.wav" "$WORK/reference-again.wav"; then
        [ "$(stat -c %s "$1")" = "$(stat -c %s "$WORK/reference.wav")" ] &&
            cmp -s -n 44 "$1" "$WORK/reference.wav" && return 0
    fi
    return 1
}
start_tallisk() {  # FOLDER SOUND_SERVER
    mkdir -p "$1"
    (cd "$1" && HOME=$WORK/home PULSE_SERVER=$2 exec "$TALLISK" >"$1/tallisk.log" 2>&1 </dev/null) &
    TALLISK_PID=$!
    WINDOW=$(find_window 20 --classname '^tallisk$') || fail "tallisk shows no window"
}
# Waits for a line of the program's messages that matches; prints it.
wait_message() {  # LOG PATTERN SECONDS
    for _ in $(seq $(($3 * 10))); do
        grep -m 1 -- "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}
# Reference windows, one per state, in a grid away from tallisk's place: NAME and the
# caption_window fields after X and Y.
REFERENCE_NAMES=()
REFERENCE_FIELDS=()
reference() {  # NAME PLAY_CAPTION PLAY_ON RENDER_CAPTION BAR LABEL_KIND LABEL
    local n=${#REFERENCE_NAMES[@]}
    REFERENCE_NAMES+=("$1")
    REFERENCE_FIELDS+=($((n % 6 * 300)) $((n / 6 * 80)) "${@:2}")
}
show_references() {
    "$REFERENCE" "${REFERENCE_FIELDS[@]}" >"$WORK/reference-ids" 2>"$WORK/reference.log" </dev/null &
    REFERENCE_PID=$!
    for _ in $(seq 100); do
        [ "$(wc -l <"$WORK/reference-ids")" = ${#REFERENCE_NAMES[@]} ] && break
        sleep 0.1
    done
    mapfile -t REFERENCES <"$WORK/reference-ids"
    [ "${#REFERENCES[@]}" = ${#REFERENCE_NAMES[@]} ] || fail "the reference windows did not appear"
    sleep 0.5
    timeout 20 xdotool mousemove 1910 1070 >/dev/null 2>&1
    timeout 20 import -silent -window root "$WORK/references.png" || fail "no screenshot of the reference windows"
    local i
    for i in "${!REFERENCE_NAMES[@]}"; do
        read -r x y w h < <(geometry "${REFERENCES[$i]}") || fail "reference window $i has gone"
        crop "$WORK/references.png" "${w}x${h}+${x}+${y}" "$WORK/ref-${REFERENCE_NAMES[$i]}.png"
    done
}

# Controls' centres, in the window: inside the frame at the table's places; the parts of the
# window that the pictures compare.
PLAY_X=60 PLAY_Y=22
RENDER_X=60 RENDER_Y=46
LABEL_X=190 LABEL_Y=20
RENDER_BUTTON=100x21+13+36
ALL_BUT_THE_BAR=280x40+0+0  # with the left part below it, compared as well
LEFT_OF_THE_BAR=121x26+0+40
BAR_TEXT=128x10+140+41  # where the time is written, right of the fill for the song's first 20 s
PLAY_FILL='#4FA3E0'
RENDER_FILL='#E8A440'
FILL_ROW=42  # a row of the bar with no text on it
MIDDLE_ROW=45

# songtool's render of the same song, meanwhile, and the song's length as the player measures it.
"$SONGTOOL" render --threads 1 "$IMAGE" -o "$WORK/reference.wav" --tail 0 --quiet >"$WORK/render.log" 2>&1 </dev/null &
RENDER_PID=$!
# The window measures the bar against the song's own length, in milliseconds.
LENGTH_MS=$("$SONGTOOL" info "$IMAGE" 2>/dev/null | awk '/^length/ { print $4; exit }')
[ -n "$LENGTH_MS" ] || fail "songtool info tells no length"
mkdir -p "$WORK/home"

# --- Without sound: the window's size, place, title, hints; Play off and saying so; dragged by
# its label; a render that fails, then one that is written.
mkdir -p "$WORK/silent/quelvaneBank2.wav"  # the file's name is taken by a folder
start_tallisk "$WORK/silent" "$NOWHERE"
if wait_message "$WORK/silent/tallisk.log" 'no sound device' 10 >/dev/null; then
    SILENT_PLAY=("No sound" 0)
else
    SILENT_PLAY=(Play 1)  # a device that needs no server, such as a sound card
    say "without a sound server tallisk found a sound device all the same: $(head -n 1 "$WORK/silent/tallisk.log")"
fi
SILENT=$(realpath "$WORK/silent")
reference idle Play 1 "Render Wave" 0 resting -
reference silent "${SILENT_PLAY[@]}" "Render Wave" 0 resting -
reference failed "${SILENT_PLAY[@]}" "Render Wave" 0 failed "Not saved: Is a directory"
reference wait "${SILENT_PLAY[@]}" "Wait..." 0 resting -
reference done "${SILENT_PLAY[@]}" "Render Wave" 100 done "Saved $SILENT/quelvaneBank2.wav"
reference playing Stop 1 "Render Wave" "1000/$LENGTH_MS" resting -
for s in $(seq 0 29); do
    reference "at-$s" Stop 1 "Render Wave" "$((s * 1000))/$LENGTH_MS" resting -
done
show_references
for pair in "idle silent" "silent failed" "silent done" "idle playing" "at-1 at-2" "at-12 at-21"; do
    read -r a b <<<"$pair"
    same_look "$WORK/ref-$a.png" "$WORK/ref-$b.png" && fail "the reference windows '$a' and '$b' look the same: the comparison could not tell them apart"
done

read -r x y w h < <(geometry "$WINDOW")
[ "$w x $h at $x, $y" = "280 x 66 at 820, 507" ] || fail "the window is $w x $h at $x, $y, not 280 x 66 at 820, 507"
title=$(timeout 5 xdotool getwindowname "$WINDOW")
[ "$title" = "Quelvane - Tallisk" ] || fail "the window's title is '$title'"
state=$(timeout 5 xprop -id "$WINDOW" _NET_WM_STATE)
[[ "$state" == *_NET_WM_STATE_ABOVE* ]] || fail "the window is not kept above: $state"
[[ "$state" != *_NET_WM_STATE_SKIP_TASKBAR* ]] || fail "the window is left out of the taskbar: $state"
frame=$(timeout 5 xprop -id "$WINDOW" _NET_FRAME_EXTENTS)
[[ "$frame" == *"= 0, 0, 0, 0" ]] || fail "the window manager frames the window: $frame"
wait_look "$WINDOW" silent 10 silent || fail "without sound the window does not look as it should at start"
keep silent
say "window 280 x 66 at 820, 507, kept above, in the taskbar, no frame; Play says '${SILENT_PLAY[0]}'"

timeout 10 xdotool mousemove --window "$WINDOW" $LABEL_X $LABEL_Y mousedown 1 \
    mousemove_relative 10 10 mousemove_relative 10 10 mousemove_relative 20 10 mouseup 1
for _ in $(seq 20); do
    read -r x y w h < <(geometry "$WINDOW")
    [ "$x, $y" = "860, 537" ] && break
    sleep 0.1
done
[ "$x, $y" = "860, 537" ] || fail "dragged by 40, 30 the window is at $x, $y, not 860, 537"
say "dragged by its label to 860, 537"

# A render that cannot be written says why, on the label and on stderr, and leaves no file.
click "$WINDOW" $RENDER_X $RENDER_Y || fail "xdotool cannot click"
told=$(wait_message "$WORK/silent/tallisk.log" 'Render Wave failed' 20) || fail "a failed render says nothing on stderr"
[[ "$told" == *"quelvaneBank2.wav: cannot replace: Is a directory" ]] || fail "a failed render says: $told"
wait_look "$WINDOW" failed 10 failed || fail "after a failed render the label does not say why"
[ -d "$WORK/silent/quelvaneBank2.wav" ] && [ -z "$(ls -A "$WORK/silent/quelvaneBank2.wav")" ] ||
    fail "a failed render changed what had the file's name"
keep failed
say "a failed render: '$told', and the reason on the label"

# While the file is written the button says "Wait..." and the bar moves; then the file is
# songtool's render, the bar full, and the label and stderr say where the file is.
rmdir "$WORK/silent/quelvaneBank2.wav"
crop "$WORK/ref-wait.png" "$RENDER_BUTTON" "$WORK/ref-wait-button.png"
click "$WINDOW" $RENDER_X $RENDER_Y || fail "xdotool cannot click"
fills=()
for _ in $(seq 1200); do
    [ -f "$WORK/silent/quelvaneBank2.wav" ] && break
    kill -0 "$TALLISK_PID" 2>/dev/null || fail "tallisk ended while rendering"
    # A look while the file is only a temporary one: the render had begun and not yet ended.
    if compgen -G "$WORK/silent/.quelvaneBank2.wav.*.tmp" >/dev/null && shot "$WINDOW" "$WORK/rendering.png" &&
        [ ! -f "$WORK/silent/quelvaneBank2.wav" ]; then
        crop "$WORK/rendering.png" "$RENDER_BUTTON" "$WORK/wait-button.png"
        same_look "$WORK/wait-button.png" "$WORK/ref-wait-button.png" || {
            cp "$WORK/rendering.png" "$OUTPUT/tallisk-rendering-mismatch.png"
            fail "while rendering the button does not say Wait..."
        }
        fills+=("$(bar_pixels "$WORK/rendering.png" $MIDDLE_ROW "$RENDER_FILL")")
        [ "${fills[-1]}" -gt 0 ] && [ "${fills[-1]}" -lt 148 ] && cp "$WORK/rendering.png" "$WORK/rendering-kept.png"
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
    [ -f "$WORK/rendering-kept.png" ] && cp "$WORK/rendering-kept.png" "$WORK/rendering.png"
    keep rendering
    say "while rendering: Wait..., the bar at ${fills[*]} of 148 pixels"
fi
told=$(wait_message "$WORK/silent/tallisk.log" 'saved the song as' 20) || fail "a finished render says nothing on stderr"
[ "$told" = "tallisk: saved the song as $SILENT/quelvaneBank2.wav" ] || fail "a finished render says: $told"
wait_look "$WINDOW" done 20 done || fail "after the render the window does not show the file's place and a full bar"
# The bar inside its one-pixel edge, whole in the bar's colour: at 100, not merely like the reference.
bar=$(convert "$WORK/done.png" -crop 148x9+122+42 +repage -format '%k %[pixel:p{0,0}]' info:)
[ "$bar" = "1 srgb(232,164,64)" ] || fail "after the render the bar is not full: $bar (colours, first pixel)"
wait_exit "$RENDER_PID" 300 || fail "songtool render of the song image failed"
RENDER_PID=
same_render "$WORK/silent/quelvaneBank2.wav" || fail "quelvaneBank2.wav differs from songtool render of the same song"
keep done
say "Render Wave wrote songtool's render ($(stat -c %s "$WORK/silent/quelvaneBank2.wav") bytes) and says: $told"

if [ "${SILENT_PLAY[1]}" = 0 ]; then
    click "$WINDOW" $PLAY_X $PLAY_Y || fail "xdotool cannot click"
    sleep 0.5
    wait_look "$WINDOW" done 2 still-done || fail "a click on Play without sound changed the window"
    say "without sound a click on Play does nothing"
fi

timeout 10 xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1
timeout 10 xdotool key --delay 100 alt+F4
wait_exit "$TALLISK_PID" 10
status=$?
TALLISK_PID=
[ "$status" = 0 ] || fail "Alt+F4: tallisk exited $status (124: it did not end)"
say "Alt+F4: exit status 0"

# --- With sound: Render Wave with a Play click queued behind it, handled once the file is
# done; then the song's place and time on the bar, audio on the sink; Escape with the focus in
# another window ends the program, still playing, with status 0.
OTHER=${REFERENCES[0]}
focus_on() {  # WINDOW
    timeout 10 xdotool windowactivate --sync "$1" >/dev/null 2>&1
    timeout 10 xdotool windowfocus --sync "$1" >/dev/null 2>&1
    [ "$(timeout 5 xdotool getwindowfocus)" = "$1" ]
}
if [ -n "$AUDIO_SKIPPED" ]; then
    say "no sound server: nothing plays, and the playing checks are skipped"
else
    start_tallisk "$WORK/playing" "$SOUND"
    wait_look "$WINDOW" idle 10 idle || fail "the window does not look as it should at start"
    keep idle
    timeout 10 xdotool mousemove --window "$WINDOW" $RENDER_X $RENDER_Y click 1 \
        mousemove --window "$WINDOW" $PLAY_X $PLAY_Y click 1 mousemove 1910 1070 || fail "xdotool cannot click"
    wait_look "$WINDOW" playing 60 playing-top "$ALL_BUT_THE_BAR" &&
        same_look "$WORK/playing-top.png" "$WORK/ref-playing.png" "$LEFT_OF_THE_BAR" ||
        fail "after the render the queued Play does not give Stop"
    [ -f "$WORK/playing/quelvaneBank2.wav" ] || fail "the render before the queued Play wrote no file"
    same_render "$WORK/playing/quelvaneBank2.wav" || fail "the second render differs from songtool's"
    say "Render Wave, then the queued Play: Stop"

    # The second of the song that the bar's text shows, by the reference that has the same text.
    shown_second() {  # PNG
        local s
        crop "$1" "$BAR_TEXT" "$WORK/bar-text.png"
        for s in $(seq 0 29); do
            crop "$WORK/ref-at-$s.png" "$BAR_TEXT" "$WORK/ref-bar-text.png"
            same_look "$WORK/bar-text.png" "$WORK/ref-bar-text.png" && { echo "$s"; return 0; }
        done
        return 1
    }
    sleep 2
    shot "$WINDOW" "$WORK/playing.png" || fail "no screenshot while playing"
    first=$(shown_second "$WORK/playing.png") || { keep playing; fail "while playing the bar shows no time 'm:ss / $((LENGTH_MS / 60000)):...'"; }
    fill_first=$(bar_pixels "$WORK/playing.png" $FILL_ROW "$PLAY_FILL")
    sleep 3
    shot "$WINDOW" "$WORK/playing-later.png" || fail "no screenshot while playing"
    later=$(shown_second "$WORK/playing-later.png") || fail "while playing the bar's time went away"
    fill_later=$(bar_pixels "$WORK/playing-later.png" $FILL_ROW "$PLAY_FILL")
    [ "$later" -ge $((first + 2)) ] && [ "$later" -le $((first + 8)) ] ||
        fail "in 3 s the bar's time went from 0:$first to 0:$later"
    [ "$fill_later" -gt "$fill_first" ] || fail "in 3 s the bar's fill went from $fill_first to $fill_later pixels"
    cp "$WORK/playing-later.png" "$WORK/playing.png"
    keep playing
    say "while playing the bar shows 0:$(printf %02d "$first") and then 0:$(printf %02d "$later") of the song's length, filled $fill_first then $fill_later pixels"
    if [ -z "$AUDIO_SKIPPED" ]; then
        : >"$WORK/sink.raw"
        PULSE_SERVER=$SOUND "${RECORDER_CLASS[@]}" parec -d test_sink.monitor --format=s16le --rate=44100 --channels=2 --raw \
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

    focus_on "$OTHER" || fail "the other window did not get the focus"
    timeout 10 xdotool key --delay 100 Escape
    wait_exit "$TALLISK_PID" 10
    status=$?
    TALLISK_PID=
    [ "$status" = 0 ] || fail "Escape with the focus elsewhere: tallisk exited $status (124: it did not end)"
    say "Escape with the focus in another window: exit status 0"
fi

# --- Escape of every length, from a tap to a long press, with the focus in tallisk or in
# another window: each ends the program.
ended=0
for i in $(seq 0 19); do
    hold_ms=$((10 + i * 390 / 19))
    start_tallisk "$WORK/escape" "$NOWHERE"
    if [ $((i % 2)) = 0 ]; then
        focus_on "$WINDOW" || fail "tallisk did not get the focus"
        where=tallisk
    else
        focus_on "$OTHER" || fail "the other window did not get the focus"
        where="another window"
    fi
    timeout 10 xdotool keydown Escape
    sleep "$(printf '0.%03d' "$hold_ms")"
    timeout 10 xdotool keyup Escape
    wait_exit "$TALLISK_PID" 10
    status=$?
    TALLISK_PID=
    if [ "$status" = 0 ]; then
        ended=$((ended + 1))
    else
        say "Escape held $hold_ms ms with the focus in $where: tallisk exited $status (124: it did not end)"
    fi
done
[ "$ended" = 20 ] || fail "Escapes of 10 ms to 400 ms ended tallisk $ended times in 20"
say "Escapes of 10 ms to 400 ms, the focus here and elsewhere: 20 of 20 ended tallisk"

if [ -n "$AUDIO_SKIPPED" ]; then
    echo "SKIPPED: everything passed but the audio check: $AUDIO_SKIPPED"
    exit $SKIPPED
fi
echo "PASSED"
