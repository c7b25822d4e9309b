#!/usr/bin/env bash
# Live playback end to end: songtool play into a headless PulseAudio server's null sink, the
# sink's monitor recorded and compared with songtool render of the same song; then the server
# killed under a playing songtool, which must neither spin nor die, and must play again once a
# server is back. Starts and ends its own server; exits 77 (skipped) only where none can run.
# Usage: live_playback_test.sh SONGTOOL MAKE_LIVE_IMAGE COMPARE_LIVE
set -uo pipefail

SONGTOOL=$1
MAKE_IMAGE=$2
COMPARE=$3
SKIPPED=77
# shellcheck source=../processes.sh
source "$(cd "$(dirname "$0")" && pwd)/../processes.sh"
# For its real-time classes.
# shellcheck source=../app/sound_server.sh
source "$(cd "$(dirname "$0")" && pwd)/../app/sound_server.sh"

WORK=
SERVER_PID=
RECORDER_PID=
PLAYER_PID=

say() { echo "live playback: $*"; }
show_logs() {
    for log in "$WORK"/*.log; do
        [ -s "$log" ] || continue
        echo "--- $(basename "$log") (last lines)"
        tail -n 8 "$log"
    done
}
skip() { echo "SKIPPED: $*"; exit $SKIPPED; }
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}

cleanup() {
    stop_process "$PLAYER_PID"
    stop_process "$RECORDER_PID" INT
    stop_process "$SERVER_PID"
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

WORK=$(mktemp -d /tmp/live-playback.XXXXXX) || exit 1
PULSE_DIR=$WORK/pulse
mkdir -p "$PULSE_DIR"
export PULSE_SERVER=unix:$PULSE_DIR/native

# --- Without a server: a clear refusal, said once.
"$MAKE_IMAGE" "$WORK/short.song" 3 || fail "make_live_image failed"
out=$(PULSE_SERVER=unix:$WORK/nowhere/native timeout -k 5 60 "$SONGTOOL" play "$WORK/short.song" --api pulse 2>&1)
status=$?
[ "$status" = 1 ] || fail "without a server songtool play exited $status: $out"
[ "$(grep -c '^sound output:' <<<"$out")" = 1 ] || fail "without a server the reason is not given once: $out"
say "without a server: $(head -n 1 <<<"$out")"

# --- The virtual device plays in real time without any sound system.
out=$(timeout -k 5 60 "$SONGTOOL" play "$WORK/short.song" --api virtual 2>&1)
status=$?
[ "$status" = 0 ] && grep -q '^played ' <<<"$out" || fail "songtool play --api virtual exited $status: $out"
say "virtual device: $(tail -n 1 <<<"$out")"
out=$(timeout -k 5 60 "$SONGTOOL" play --api virtual --from 999999 2>&1)
status=$?
[ "$status" = 0 ] && grep -q '^playing the embedded song' <<<"$out" || fail "songtool play without an image exited $status: $out"

for tool in pulseaudio pactl parec; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: pulseaudio pulseaudio-utils)"
done
if [ "$(id -u)" = 0 ]; then
    # As root only the system-mode server runs, as the user pulse, which must own the socket's folder.
    getent passwd pulse >/dev/null || skip "running as root without a 'pulse' user for a system-mode server"
    chmod 755 "$WORK"
    chown pulse: "$PULSE_DIR" || skip "cannot give the socket's folder to the user pulse"
    SERVER_MODE=(--system)
    SERVER_ENV=()
else
    mkdir -p "$WORK/home" "$WORK/runtime" && chmod 700 "$WORK/runtime"
    SERVER_MODE=()
    SERVER_ENV=("HOME=$WORK/home" "XDG_RUNTIME_DIR=$WORK/runtime" "XDG_CONFIG_HOME=$WORK/home/.config")
fi

start_server() {
    env "${SERVER_ENV[@]}" "${SERVER_CLASS[@]}" pulseaudio "${SERVER_MODE[@]}" --daemonize=no --disallow-exit --exit-idle-time=-1 \
        --use-pid-file=no -n \
        --load="module-null-sink sink_name=ci_sink format=s16le rate=44100 channels=2 norewinds=1" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_DIR/native" \
        >>"$WORK/server.log" 2>&1 </dev/null &
    SERVER_PID=$!
    for _ in $(seq 200); do
        timeout 2 pactl info >/dev/null 2>&1 && return 0
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.05
    done
    stop_process "$SERVER_PID"
    SERVER_PID=
    return 1
}

# Records the null sink's monitor into FILE; returns once the first bytes have arrived.
start_recorder() {  # FILE
    : >"$1"
    "${RECORDER_CLASS[@]}" parec -d ci_sink.monitor --format=s16le --rate=44100 --channels=2 --raw >"$1" 2>>"$WORK/recorder.log" </dev/null &
    RECORDER_PID=$!
    for _ in $(seq 400); do
        [ -s "$1" ] && return 0
        kill -0 "$RECORDER_PID" 2>/dev/null || return 1
        sleep 0.025
    done
    return 1
}

stop_recorder() {
    stop_process "$RECORDER_PID" INT
    RECORDER_PID=
}

# Plays the short song through an API and compares what reached the sink with the renders.
play_and_compare() {  # API
    start_recorder "$WORK/$1.raw" || fail "parec records nothing"
    timeout -k 5 60 "${PLAYER_CLASS[@]}" "$SONGTOOL" play "$WORK/short.song" --api "$1" >"$WORK/play-$1.log" 2>&1
    local status=$?
    sleep 0.3
    stop_recorder
    [ "$status" = 0 ] || fail "songtool play --api $1 exited $status"
    say "$1: $(head -n 1 "$WORK/play-$1.log")"
    "$COMPARE" "$WORK/$1.raw" "$WORK/short-float.wav" "$WORK/short.wav" ||
        fail "what reached the sink through $1 differs from the render"
}

"$SONGTOOL" render --threads 1 "$WORK/short.song" -o "$WORK/short-float.wav" --float --tail 0 --quiet 2>/dev/null &&
    "$SONGTOOL" render --threads 1 "$WORK/short.song" -o "$WORK/short.wav" --tail 0 --quiet 2>/dev/null || fail "songtool render failed"
start_server || { show_logs; skip "no PulseAudio server can be started on this machine"; }
say "server up: $(pactl info 2>/dev/null | grep '^Server Version')"

# --- The samples that reach the sink are the render's, through PulseAudio and through ALSA's
# default device (PulseAudio's plugin) where that exists.
play_and_compare pulse
if timeout -k 5 30 "$SONGTOOL" play "$WORK/short.song" --api alsa --from 999999 >"$WORK/probe-alsa.log" 2>&1; then
    play_and_compare alsa
else
    say "alsa: no default device that reaches the server here, not compared ($(head -n 1 "$WORK/probe-alsa.log"))"
fi

# --- The server dies under a playing songtool and comes back.
"$MAKE_IMAGE" "$WORK/long.song" 60 || fail "make_live_image failed"
"$SONGTOOL" play "$WORK/long.song" --api pulse >"$WORK/play-loss.log" 2>&1 </dev/null &
PLAYER_PID=$!
sleep 1.5
kill -0 "$PLAYER_PID" 2>/dev/null || fail "songtool play ended before the server was killed"
stop_process "$SERVER_PID" KILL
SERVER_PID=
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
before=$(cpu_ticks "$PLAYER_PID")
sleep 2
kill -0 "$PLAYER_PID" 2>/dev/null || fail "songtool play died with the server"
after=$(cpu_ticks "$PLAYER_PID")
ticks=$(getconf CLK_TCK)
say "without the server songtool used $((after - before)) of $((2 * ticks)) CPU ticks in 2 s"
# A process that spins burns a whole core: all of them.
[ $((after - before)) -lt "$ticks" ] || fail "songtool spins while the server is away"

start_server || fail "the server does not start again"
start_recorder "$WORK/after-loss.raw" || fail "parec records nothing after the restart"
# songtool tries again ever more rarely, at least every 2 s.
for _ in $(seq 20); do
    sleep 0.5
    "$COMPARE" --sound "$WORK/after-loss.raw" >/dev/null && break
done
kill -0 "$PLAYER_PID" 2>/dev/null || fail "songtool play died when the server came back"
stop_recorder
"$COMPARE" --sound "$WORK/after-loss.raw" || fail "songtool does not play again once the server is back"

kill -TERM "$PLAYER_PID"
wait_exit "$PLAYER_PID" 10
status=$?
PLAYER_PID=
[ "$status" = 0 ] || fail "songtool play exited $status on SIGTERM"
say "server loss: $(tail -n 1 "$WORK/play-loss.log")"
echo "PASSED"
