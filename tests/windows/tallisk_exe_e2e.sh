#!/usr/bin/env bash
# tallisk.exe end to end under Wine in a real X server (Xvfb, 1920 x 1080, openbox) and a
# headless sound server, driven by xdotool and read back through the window system by
# window_probe.exe: the window's place, size, styles and controls; Play off without sound;
# dragging; Alt+F4; Render Wave writing the native songtool's render of the same song, with a
# Play click queued behind it that then plays, with audio on the sink; Stop; Escape while
# another program has the focus; no display. Exits 77 (skipped) where Wine or an X server cannot run, or, after all the rest has
# passed, where no sound server can.
# Usage: tallisk_exe_e2e.sh PREFIX TALLISK_EXE PROBE_EXE HOST_SONGTOOL SONG_IMAGE OUTPUT_DIR
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=../app/sound_server.sh
source "$HERE/../app/sound_server.sh"
# shellcheck source=../x_server.sh
source "$HERE/../x_server.sh"
# shellcheck source=wine.sh
source "$HERE/wine.sh"

PREFIX=$1
TALLISK=$2
PROBE=$3
SONGTOOL=$4
IMAGE=$5
OUTPUT=$6

WORK=
OTHER_PID=
RECORDER_PID=
TALLISK_PID=
RENDER_PID=
AUDIO_SKIPPED=

say() { echo "tallisk.exe e2e: $*"; }
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}
cleanup() {
    stop_process "$RENDER_PID"
    stop_process "${DAMAGED_PID:-}"
    stop_process "$TALLISK_PID"
    stop_process "$OTHER_PID"
    end_wine
    stop_process "$RECORDER_PID" INT
    stop_sound_server
    stop_x_server
    [ -n "$WORK" ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "FAILED: stopped by a signal"; exit 1' INT TERM HUP

WORK=$(mktemp -d /tmp/tallisk-exe-e2e.XXXXXX) || exit 1
use_wine "$PREFIX" "$WORK" || skip_test "$WINE_REASON"
mkdir -p "$OUTPUT" || exit 1
NOWHERE=unix:$WORK/no-server/native

# --- Without a display: said on stderr, and a non-zero exit.
for display in "" ":$((RANDOM % 1000 + 7000))"; do
    DISPLAY=$display timeout -k 5 60 wine "$TALLISK" >"$WORK/no-display.out" 2>"$WORK/no-display.err" </dev/null
    status=$?
    [ "$status" != 0 ] && [ "$status" != 124 ] || fail "without a display (DISPLAY='$display') tallisk.exe exited $status"
    grep -qi 'display' "$WORK/no-display.err" || fail "without a display tallisk.exe does not say so: $(cat "$WORK/no-display.err")"
done
say "without a display: $(grep -i display "$WORK/no-display.err" | head -n 1 | tr -d '\r')"
# The server's desktop has no display now: a new server for the programs that follow.
end_wine

for tool in Xvfb openbox xdotool xprop import convert compare sox parec; do
    command -v "$tool" >/dev/null ||
        fail "$tool is missing (Debian: xvfb openbox xdotool x11-utils imagemagick sox pulseaudio-utils; make deps)"
done

# --- The X server and the window manager.
start_x_server "$WORK"
case $? in
0) ;;
1) show_logs; skip_test "$X_SERVER_REASON" ;;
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

probe() { timeout -k 5 30 wine "$PROBE" 2>/dev/null </dev/null | tr -d '\r'; }
# Waits until the probe's report has a line matching each pattern; false after SECONDS.
wait_probe() {  # SECONDS PATTERN...
    local seconds=$1 pattern ok
    shift
    for _ in $(seq $((seconds * 4))); do
        probe >"$WORK/probe.txt"
        ok=1
        for pattern in "$@"; do
            grep -qE "$pattern" "$WORK/probe.txt" || ok=
        done
        [ -n "$ok" ] && return 0
        sleep 0.25
    done
    return 1
}
# How many pixels of the bar's middle row, inside its edge, differ from the empty bar's colour.
bar_fill() {  # PNG
    convert "$1" -crop 148x1+122+45 +repage txt:- | grep -v '^#' | grep -vci "$EMPTY_BAR"
}
click() {  # WINDOW X Y
    timeout 10 xdotool mousemove --window "$1" "$2" "$3" click 1
}
recorded_rms() {  # RAW
    sox -t raw -r 44100 -e signed-integer -b 16 -c 2 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'
}
start_tallisk() {  # FOLDER SOUND_SERVER [TITLE]
    mkdir -p "$1"
    # Wine's driver asks the server for 50 ms of buffer, which a loaded machine runs dry.
    (cd "$1" && PULSE_SERVER=$2 PULSE_LATENCY_MSEC=200 exec wine "$TALLISK" >"$1/tallisk.log" 2>&1 </dev/null) &
    TALLISK_PID=$!
    WINDOW=$(find_window 30 --name "^${3:-Quelvane - Tallisk}\$") || fail "tallisk.exe shows no window"
}
# The colour of the bar's first filled pixels in a screenshot, as hex.
bar_colour() {  # PNG
    convert "$1" -crop 1x1+124+45 +repage -format '%[hex:p{0,0}]' info:
}

# Controls' centres, in the X window, which holds the whole window, its edges included.
PLAY_X=60 PLAY_Y=22
RENDER_X=60 RENDER_Y=46
LABEL_X=190 LABEL_Y=20

"$SONGTOOL" render --threads 1 "$IMAGE" -o "$WORK/reference.wav" --tail 0 --quiet >"$WORK/render.log" 2>&1 </dev/null &
RENDER_PID=$!

# --- Without sound: the window's size, place, title, styles and controls, Play off and saying
# so; dragged by its label; Alt+F4.
start_tallisk "$WORK/silent" "$NOWHERE"
read -r x y w h < <(geometry "$WINDOW")
[ "$w x $h at $x, $y" = "280 x 66 at 820, 507" ] || fail "the window is $w x $h at $x, $y, not 280 x 66 at 820, 507"
title=$(timeout 5 xdotool getwindowname "$WINDOW")
[ "$title" = "Quelvane - Tallisk" ] || fail "the window's title is '$title'"
state=$(timeout 5 xprop -id "$WINDOW" _NET_WM_STATE)
[[ "$state" == *_NET_WM_STATE_ABOVE* ]] || fail "the window is not kept above: $state"
frame=$(timeout 5 xprop -id "$WINDOW" _NET_FRAME_EXTENTS)
[[ "$frame" == *"= 0, 0, 0, 0" ]] || fail "the window manager frames the window: $frame"
wait_probe 10 '^progress 0$' '"No sound"' || fail "the probe does not see the window without sound: $(cat "$WORK/probe.txt")"
read -r _ px py pw ph _ style _ exstyle < <(grep '^window ' "$WORK/probe.txt")
[ "$px $py $pw $ph" = "820 507 280 66" ] || fail "Windows places the window at $px $py, $pw x $ph"
# Popup, border, system menu, visible, no caption bar; topmost and the sunken client edge.
(((style & 0x90880000) == 0x90880000 && (style & 0x00C00000) != 0x00C00000)) || fail "the window's style is $style"
(((exstyle & 0x208) == 0x208)) || fail "the window's extended style is $exstyle"
# Play is off (WS_DISABLED) without a sound device.
expected_controls=(
    'control Button "No sound" 10 9 100 21 style 0x58008000'
    'control Static "[^"]+" 118 10 149 17 style 0x58020001'
    'control Button "Render Wave" 10 33 100 21 style 0x50008000'
    'control msctls_progress32 "" 118 37 150 12 style 0x50000001'
)
mapfile -t controls < <(grep '^control ' "$WORK/probe.txt")
[ ${#controls[@]} = ${#expected_controls[@]} ] || fail "the window has ${#controls[@]} controls: $(cat "$WORK/probe.txt")"
for i in "${!expected_controls[@]}"; do
    [[ "${controls[$i]}" =~ ^${expected_controls[$i]}$ ]] || fail "control $i is '${controls[$i]}', not '${expected_controls[$i]}'"
done
shot "$WINDOW" "$WORK/idle.png" || fail "no screenshot of the window"
cp "$WORK/idle.png" "$OUTPUT/tallisk-exe-window.png"
EMPTY_BAR=$(convert "$WORK/idle.png" -crop 1x1+130+45 +repage -format '%[hex:p{0,0}]' info:)
# The label's text reads dark on the face, not in a disabled control's faint grey.
darkest=$(convert "$WORK/idle.png" -crop 149x17+120+12 +repage -colorspace Gray -format '%[fx:int(255*minima)]' info:)
[ -n "$darkest" ] && [ "$darkest" -lt 64 ] || fail "the label's text is faint (its darkest pixel is $darkest of 255)"
say "window 280 x 66 at 820, 507, kept above, no frame, its controls in place, Play off; screenshot $OUTPUT/tallisk-exe-window.png"

# Slowly: the window manager takes the drag over from Wine only once it has been told of it.
timeout 10 xdotool mousemove --window "$WINDOW" $LABEL_X $LABEL_Y mousedown 1 sleep 0.5 \
    mousemove_relative 10 10 sleep 0.2 mousemove_relative 10 10 sleep 0.2 mousemove_relative 20 10 sleep 0.3 mouseup 1
for _ in $(seq 20); do
    read -r x y w h < <(geometry "$WINDOW")
    [ "$x, $y" = "860, 537" ] && break
    sleep 0.1
done
[ "$x, $y" = "860, 537" ] || fail "dragged by 40, 30 the window is at $x, $y, not 860, 537"
say "dragged by its label to 860, 537"

timeout 10 xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1
timeout 10 xdotool key --delay 100 alt+F4
wait_exit "$TALLISK_PID" 20
status=$?
TALLISK_PID=
[ "$status" = 0 ] || fail "Alt+F4: tallisk.exe exited $status (124: it did not end)"
say "Alt+F4: exit status 0"

# --- With sound: Render Wave, with a Play click queued: while the file is written the button
# says "Wait..." and the bar moves; then the file is songtool's render and the queued click
# has been handled: Stop, with audio on the sink. Stop gives Play and an empty bar. Escape
# while another program has the focus ends the program with status 0: Wine sees the keyboard
# only through the windows of its own programs, so the other program is one of those.
start_tallisk "$WORK/playing" "$SOUND"
PLAY_CAPTION=Play
[ -n "$AUDIO_SKIPPED" ] && PLAY_CAPTION="No sound"
wait_probe 10 "^control Button \"$PLAY_CAPTION\" " || fail "the window does not show $PLAY_CAPTION: $(cat "$WORK/probe.txt")"
timeout 10 xdotool mousemove --window "$WINDOW" $RENDER_X $RENDER_Y click 1 \
    mousemove --window "$WINDOW" $PLAY_X $PLAY_Y click 1 || fail "xdotool cannot click"
fills=()
waits=0
for _ in $(seq 1200); do
    [ -f "$WORK/playing/quelvaneBank2.wav" ] && break
    kill -0 "$TALLISK_PID" 2>/dev/null || fail "tallisk.exe ended while rendering"
    if compgen -G "$WORK/playing/.quelvaneBank2.wav.*.tmp" >/dev/null; then
        probe >"$WORK/probe.txt"
        if shot "$WINDOW" "$WORK/rendering.png" && [ ! -f "$WORK/playing/quelvaneBank2.wav" ]; then
            grep -q '^control Button "Wait..." ' "$WORK/probe.txt" ||
                fail "while rendering the button does not say Wait...: $(cat "$WORK/probe.txt")"
            fills+=("$(bar_fill "$WORK/rendering.png")")
            cp "$WORK/rendering.png" "$WORK/rendering-$waits.png"
            waits=$((waits + 1))
        fi
    fi
    sleep 0.1
done
[ -f "$WORK/playing/quelvaneBank2.wav" ] || fail "Render Wave wrote no quelvaneBank2.wav within two minutes"
if [ ${#fills[@]} = 0 ]; then
    say "the render ended before a look at it"
else
    # Amber while writing, as on Linux.
    cp "$WORK/rendering.png" "$OUTPUT/tallisk-exe-rendering.png"
    # Amber while writing, as on Linux: the first look with the bar partly filled.
    for i in "${!fills[@]}"; do
        [ "${fills[$i]}" -gt 2 ] && [ "${fills[$i]}" -lt 140 ] || continue
        colour=$(bar_colour "$WORK/rendering-$i.png")
        cp "$WORK/rendering-$i.png" "$OUTPUT/tallisk-exe-rendering.png"
        [ "$colour" = E8A440 ] || fail "the bar is $colour while rendering, not amber E8A440 (see $OUTPUT/tallisk-exe-rendering.png)"
        break
    done
    sorted=$(printf '%s\n' "${fills[@]}" | sort -n | tr '\n' ' ')
    [ "$sorted" = "$(printf '%s ' "${fills[@]}")" ] || fail "the bar went back while rendering: ${fills[*]}"
    partial=$(printf '%s\n' "${fills[@]}" | awk '$1 > 0 && $1 < 148' | wc -l)
    [ ${#fills[@]} -lt 3 ] || [ "$partial" -gt 0 ] || fail "the bar did not move while rendering: ${fills[*]}"
    say "while rendering: Wait... ($waits looks), the bar at ${fills[*]} of 148 pixels"
fi
wait_exit "$RENDER_PID" 300 || fail "songtool render of the song image failed"
RENDER_PID=
cmp "$WORK/playing/quelvaneBank2.wav" "$WORK/reference.wav" ||
    fail "quelvaneBank2.wav differs from the native songtool's render of the same song"
say "Render Wave wrote the native render ($(stat -c %s "$WORK/playing/quelvaneBank2.wav") bytes)"

if [ -z "$AUDIO_SKIPPED" ]; then
    # Render Wave is off (WS_DISABLED) while the song plays.
    wait_probe 20 '^control Button "Stop" ' '^control Button "Render Wave" .* style 0x58008000$' ||
        fail "after the render the queued Play did not give Stop and Render Wave off: $(cat "$WORK/probe.txt")"
    shot "$WINDOW" "$WORK/playing.png" && cp "$WORK/playing.png" "$OUTPUT/tallisk-exe-playing.png"
    say "the queued Play then gave Stop"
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
    click "$WINDOW" $PLAY_X $PLAY_Y || fail "xdotool cannot click"
    wait_probe 10 '^control Button "Play" ' '^control Button "Render Wave" .* style 0x50008000$' '^progress 0$' ||
        fail "after Stop the window does not show Play, Render Wave on and an empty bar"
    say "Stop gave Play and an empty bar"
    click "$WINDOW" $PLAY_X $PLAY_Y || fail "xdotool cannot click"
    wait_probe 10 '^control Button "Stop" ' || fail "Play again does not give Stop"
else
    wait_probe 20 '^control Button "No sound" ' '^control Button "Render Wave" ' '^progress 100$' ||
        fail "after the render the window does not show No sound, Render Wave and a full bar: $(cat "$WORK/probe.txt")"
fi

timeout -k 5 60 wine "$PROBE" --other >"$WORK/other.log" 2>&1 </dev/null &
OTHER_PID=$!
OTHER=$(find_window 30 --name '^Another program$') || fail "the other program shows no window"
timeout 10 xdotool windowactivate --sync "$OTHER" >/dev/null 2>&1
timeout 10 xdotool windowfocus --sync "$OTHER" >/dev/null 2>&1
focus=$(timeout 5 xdotool getwindowfocus)
[ "$focus" = "$OTHER" ] || fail "the other program did not get the focus ($focus)"
# Held for 100 ms: the loop looks at the keyboard every 15 ms.
timeout 10 xdotool key --delay 100 Escape
wait_exit "$TALLISK_PID" 20
status=$?
TALLISK_PID=
[ "$status" = 0 ] || fail "Escape with the focus elsewhere: tallisk.exe exited $status (124: it did not end)"
say "Escape with the focus in another program: exit status 0"

# --- A packed program: songtool pack with tallisk.exe as the window program gives a Windows
# program that finds the song after its own end: its title on the label, its render on Render
# Wave. A damaged payload stops it with the fault named and status 1.
DEMO=$(dirname "$IMAGE")/demo.song
mkdir -p "$WORK/packed"
"$SONGTOOL" pack "$DEMO" --title "Packed Demo" --template "$TALLISK" -o "$WORK/packed/demo.exe" \
    >"$WORK/pack.log" 2>&1 </dev/null || fail "songtool pack with tallisk.exe as the window program failed"
# --windows finds the 64-bit cross build's tallisk.exe beside the native build tree.
if [ "$TALLISK" -ef "$(dirname "$(dirname "$SONGTOOL")")/../build-win64/app/tallisk.exe" ]; then
    "$SONGTOOL" pack "$DEMO" --title "Packed Demo" --windows -o "$WORK/packed/by-flag.exe" \
        >>"$WORK/pack.log" 2>&1 </dev/null || fail "songtool pack --windows failed"
    cmp "$WORK/packed/by-flag.exe" "$WORK/packed/demo.exe" || fail "pack --windows did not copy $TALLISK"
    rm -f "$WORK/packed/by-flag.exe"
    say "pack --windows chose $TALLISK"
fi
"$SONGTOOL" render --threads 1 "$DEMO" -o "$WORK/demo-reference.wav" --tail 0 --quiet >>"$WORK/render.log" 2>&1 </dev/null ||
    fail "songtool render of the demo song failed"
TALLISK=$WORK/packed/demo.exe start_tallisk "$WORK/packed" "$NOWHERE" "Packed Demo"
wait_probe 10 '^title "Packed Demo"$' '^control Static "Packed Demo" ' ||
    fail "the packed program's title and label are not its title: $(cat "$WORK/probe.txt")"
click "$WINDOW" $RENDER_X $RENDER_Y || fail "xdotool cannot click"
for _ in $(seq 600); do
    [ -f "$WORK/packed/Packed Demo.wav" ] && break
    sleep 0.1
done
cmp "$WORK/packed/Packed Demo.wav" "$WORK/demo-reference.wav" ||
    fail "the packed program's Render Wave is not the native render of its song in Packed Demo.wav"
[ -e "$WORK/packed/quelvaneBank2.wav" ] && fail "the packed program wrote quelvaneBank2.wav"
# The label's news on one line, in full where it fits: the probe reads its text, a screenshot its look.
wait_probe 10 '^control Static "Saved [^"]*Packed Demo.wav" ' || fail "the label does not say where: $(cat "$WORK/probe.txt")"
shot "$WINDOW" "$WORK/packed-saved.png" && cp "$WORK/packed-saved.png" "$OUTPUT/tallisk-exe-saved.png"
stop_process "$TALLISK_PID"
TALLISK_PID=
say "packed: its title on the window and the label; Render Wave wrote the native render into Packed Demo.wav"
cp "$WORK/packed/demo.exe" "$WORK/packed/damaged.exe"
printf 'X' | dd of="$WORK/packed/damaged.exe" bs=1 seek=$(($(stat -c %s "$WORK/packed/damaged.exe") - 3)) conv=notrunc 2>/dev/null
(cd "$WORK/packed" && exec timeout -k 5 60 wine ./damaged.exe >damaged.out 2>damaged.err </dev/null) &
DAMAGED_PID=$!
# The fault is also told in a message box in the window's place, which Return dismisses.
if BOX=$(find_window 30 --name '^Quelvane - Tallisk$'); then
    timeout 10 xdotool windowactivate --sync "$BOX" >/dev/null 2>&1
    timeout 10 xdotool key --delay 100 Return
fi
wait_exit "$DAMAGED_PID" 30
status=$?
[ "$status" = 1 ] || fail "the damaged packed program exited $status, not 1"
grep -qi 'checksum\|crc' "$WORK/packed/damaged.err" || fail "the damaged packed program does not name the fault: $(cat "$WORK/packed/damaged.err")"
say "damaged: $(tr -d '\r' <"$WORK/packed/damaged.err" | head -n 1)"

if [ -n "$AUDIO_SKIPPED" ]; then
    skip_test "everything passed but the audio check: $AUDIO_SKIPPED"
fi
echo "PASSED"
