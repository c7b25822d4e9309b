#!/usr/bin/env bash
# The packed compo program's window under Wine in a real X server (Xvfb, openbox) with a
# headless sound server, driven by xdotool: its size and place; Play, with audio on the
# sink; Stop; Render Wave writing the native songtool's render; Escape ending it with
# status 0. Exits 77 (skipped) where Wine or an X server cannot run, or, after all the rest
# has passed, where no sound server can.
# Usage: compo_window.sh PREFIX HOST_SONGTOOL SONG_IMAGE
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=../app/sound_server.sh
source "$HERE/../app/sound_server.sh"
# shellcheck source=../x_server.sh
source "$HERE/../x_server.sh"
# shellcheck source=../windows/wine.sh
source "$HERE/../windows/wine.sh"

PREFIX=$1
SONGTOOL=$2
IMAGE=$3
WORK=
PROGRAM_PID=
RENDER_PID=
AUDIO_SKIPPED=

say() { echo "compo window: $*"; }
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}
cleanup() {
    stop_process "$RENDER_PID"
    stop_process "$PROGRAM_PID"
    end_wine
    stop_sound_server
    stop_x_server
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "FAILED: stopped by a signal"; exit 1' INT TERM HUP

WORK=$(mktemp -d /tmp/compo-window.XXXXXX) || exit 1
use_wine "$PREFIX" "$WORK" || skip_test "$WINE_REASON"
for tool in Xvfb openbox xdotool sox parec; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian: xvfb openbox xdotool sox pulseaudio-utils; make deps)"
done
start_x_server "$WORK"
case $? in
0) ;;
1) show_logs; skip_test "$X_SERVER_REASON" ;;
*) fail "$X_SERVER_REASON" ;;
esac
chmod 755 "$WORK"
if start_sound_server "$WORK/sound"; then
    SOUND=$SOUND_SERVER
else
    SOUND=unix:$WORK/no-server/native
    AUDIO_SKIPPED=$SOUND_SERVER_REASON
    say "no sound server ($SOUND_SERVER_REASON): the audio check is skipped"
fi

"$SONGTOOL" pack "$IMAGE" --compo -o "$WORK/song.exe" >"$WORK/pack.log" 2>&1 </dev/null || fail "pack --compo failed"
"$SONGTOOL" render "$IMAGE" -o "$WORK/reference.wav" --tail 0 --quiet >"$WORK/render.log" 2>&1 </dev/null &
RENDER_PID=$!
(cd "$WORK" && PULSE_SERVER=$SOUND PULSE_LATENCY_MSEC=200 exec wine ./song.exe >"$WORK/program.log" 2>&1 </dev/null) &
PROGRAM_PID=$!
WINDOW=$(find_window 30 --name '^Quelvane - Tallisk$') || fail "the program shows no window"
read -r x y w h < <(geometry "$WINDOW")
[ "$w x $h at $x, $y" = "280 x 66 at 820, 507" ] || fail "the window is $w x $h at $x, $y, not 280 x 66 at 820, 507"
say "window 280 x 66 at 820, 507"

click() {  # X Y
    timeout 10 xdotool mousemove --window "$WINDOW" "$1" "$2" click 1 || fail "xdotool cannot click"
}
if [ -z "$AUDIO_SKIPPED" ]; then
    click 60 22
    rms=$(sink_rms 30) || fail "no audio reached the sink while playing (RMS $rms)"
    say "Play: audio on the sink, RMS $rms of full scale"
    click 60 22
fi

click 60 46
for _ in $(seq 1200); do
    [ -f "$WORK/quelvaneBank2.wav" ] && break
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the program ended while rendering"
    sleep 0.1
done
[ -f "$WORK/quelvaneBank2.wav" ] || fail "Render Wave wrote no quelvaneBank2.wav within two minutes"
wait_exit "$RENDER_PID" 300 || fail "songtool render failed"
RENDER_PID=
cmp "$WORK/quelvaneBank2.wav" "$WORK/reference.wav" || fail "quelvaneBank2.wav differs from the native render"
say "Render Wave wrote the native render ($(stat -c %s "$WORK/quelvaneBank2.wav") bytes)"

timeout 10 xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1
timeout 10 xdotool key --delay 100 Escape
wait_exit "$PROGRAM_PID" 20
status=$?
PROGRAM_PID=
[ "$status" = 0 ] || fail "Escape: the program exited $status (124: it did not end)"
say "Escape: exit status 0"
[ -n "$AUDIO_SKIPPED" ] && skip_test "everything passed but the audio check: $AUDIO_SKIPPED"
echo "PASSED"
