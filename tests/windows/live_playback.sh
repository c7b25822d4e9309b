#!/usr/bin/env bash
# songtool.exe play under Wine, through DirectSound and Wine's PulseAudio driver into a
# headless server's null sink: the sink's monitor recorded and compared with the native
# songtool's renders of the same song, sample for sample. Also: no server, the virtual device,
# and the device option DirectSound does not have. Exits 77 (skipped) where Wine cannot run.
# Usage: live_playback.sh PREFIX SONGTOOL_EXE HOST_SONGTOOL MAKE_LIVE_IMAGE COMPARE_LIVE
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=../app/sound_server.sh
source "$HERE/../app/sound_server.sh"
# shellcheck source=wine.sh
source "$HERE/wine.sh"

PREFIX=$1
SONGTOOL_EXE=$2
HOST_SONGTOOL=$3
MAKE_IMAGE=$4
COMPARE=$5
WORK=
RECORDER_PID=

say() { echo "windows live playback: $*"; }
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}
cleanup() {
    stop_process "$RECORDER_PID" INT
    end_wine
    stop_sound_server
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

unset DISPLAY
WORK=$(mktemp -d /tmp/windows-live.XXXXXX) || exit 1
use_wine "$PREFIX" "$WORK" || skip_test "$WINE_REASON"
cd "$WORK" || exit 1
"$MAKE_IMAGE" short.song 3 || fail "make_live_image failed"
"$HOST_SONGTOOL" render --threads 1 short.song -o short-float.wav --float --tail 0 --quiet 2>/dev/null &&
    "$HOST_SONGTOOL" render --threads 1 short.song -o short.wav --tail 0 --quiet 2>/dev/null || fail "the native songtool render failed"

# --- Without a server: a clear refusal, said once.
out=$(PULSE_SERVER=unix:$WORK/nowhere/native timeout -k 5 60 wine "$SONGTOOL_EXE" play short.song 2>&1 </dev/null)
status=$?
[ "$status" = 1 ] || fail "without a server songtool.exe play exited $status: $out"
[ "$(grep -c '^sound output:' <<<"$out")" = 1 ] || fail "without a server the reason is not given once: $out"
say "without a server: $(grep '^sound output:' <<<"$out" | tr -d '\r')"

# --- The virtual device; the device option, which DirectSound does not have.
out=$(timeout -k 5 60 wine "$SONGTOOL_EXE" play short.song --api virtual 2>&1 </dev/null)
status=$?
[ "$status" = 0 ] && grep -q '^played ' <<<"$out" || fail "songtool.exe play --api virtual exited $status: $out"
say "virtual device: $(tail -n 1 <<<"$out" | tr -d '\r')"
out=$(timeout -k 5 60 wine "$SONGTOOL_EXE" play short.song --device speakers 2>&1 </dev/null)
status=$?
[ "$status" != 0 ] && grep -q -- '--device' <<<"$out" || fail "songtool.exe play --device exited $status: $out"

chmod 755 "$WORK"  # a system-mode server's user must reach its socket's folder inside
start_sound_server "$WORK/sound" || skip_test "no PulseAudio server can run here: $SOUND_SERVER_REASON"
export PULSE_SERVER=$SOUND_SERVER
say "server up"

# --- What reaches the sink is the render. Wine's driver asks the server for 50 ms of buffer,
# which a loaded machine runs dry; a desktop's sound server would give it more.
: >sink.raw
"${RECORDER_CLASS[@]}" parec -d test_sink.monitor --format=s16le --rate=44100 --channels=2 --raw >sink.raw 2>recorder.log </dev/null &
RECORDER_PID=$!
for _ in $(seq 400); do
    [ -s sink.raw ] && break
    kill -0 "$RECORDER_PID" 2>/dev/null || fail "parec records nothing"
    sleep 0.025
done
PULSE_LATENCY_MSEC=200 timeout -k 5 60 wine "$SONGTOOL_EXE" play short.song >play.log 2>&1 </dev/null
status=$?
sleep 0.3
stop_process "$RECORDER_PID" INT
RECORDER_PID=
[ "$status" = 0 ] || fail "songtool.exe play exited $status"
say "$(head -n 1 play.log | tr -d '\r')"
"$COMPARE" sink.raw short-float.wav short.wav || fail "what reached the sink through DirectSound differs from the render"
echo "PASSED"
