#!/usr/bin/env bash
# Live playback at 48 kHz: songtool play opens a PulseAudio null sink and a JACK dummy server,
# both at 48000 Hz, at their own rate, and what they receive is the song rendered at 44100 Hz
# and converted, sample for sample as songtool render --rate 48000 writes it. Starts and ends
# its own servers; exits 77 (skipped) only where neither can run.
# Usage: live_rate_test.sh SONGTOOL MAKE_LIVE_IMAGE COMPARE_LIVE JACK_RECORD
set -uo pipefail

SONGTOOL=$1
MAKE_IMAGE=$2
COMPARE=$3
JACK_RECORD=$4
RATE=48000
# The converter's filter reaches this far: a live one hears the song's tail after the end.
EDGE=4800
SKIPPED=77
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=../app/sound_server.sh
source "$HERE/../app/sound_server.sh"

WORK=
RECORDER_PID=
JACK_PID=
ran=0

say() { echo "live rate: $*"; }
fail() {
    echo "FAILED: $*"
    for log in "$WORK"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 8 "$log"; }
    done
    exit 1
}
cleanup() {
    stop_process "$RECORDER_PID" INT
    stop_sound_server
    stop_process "$JACK_PID" TERM 30
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

WORK=$(mktemp -d /tmp/live-rate.XXXXXX) || exit 1
# A system-mode server (as root) runs as the user pulse, who must reach its socket.
chmod 755 "$WORK"
"$MAKE_IMAGE" "$WORK/short.song" 3 || fail "make_live_image failed"
"$SONGTOOL" render --threads 1 "$WORK/short.song" -o "$WORK/short-float.wav" --rate $RATE --float --tail 0 -q &&
    "$SONGTOOL" render --threads 1 "$WORK/short.song" -o "$WORK/short.wav" --rate $RATE --tail 0 -q || fail "songtool render failed"

# Plays through API while RECORDER_PID records into RAW, and compares.
play_and_compare() {  # API RAW
    timeout -k 5 60 "${PLAYER_CLASS[@]}" "$SONGTOOL" play "$WORK/short.song" --api "$1" >"$WORK/play-$1.log" 2>&1
    local status=$?
    sleep 0.3
    stop_process "$RECORDER_PID" INT
    RECORDER_PID=
    [ "$status" = 0 ] || fail "songtool play --api $1 exited $status"
    grep -q "at $RATE Hz (converted from 44100 Hz)" "$WORK/play-$1.log" ||
        fail "songtool play --api $1 did not open the device at the server's $RATE Hz: $(head -n 1 "$WORK/play-$1.log")"
    say "$1: $(head -n 1 "$WORK/play-$1.log")"
    "$COMPARE" --rate $RATE --edge $EDGE "$2" "$WORK/short-float.wav" "$WORK/short.wav" ||
        fail "what reached $1 differs from the render at $RATE Hz"
    ran=$((ran + 1))
}

# --- PulseAudio with a 48 kHz null sink.
if SOUND_SERVER_RATE=$RATE start_sound_server "$WORK/pulse" && command -v parec >/dev/null; then
    export PULSE_SERVER=$SOUND_SERVER
    : >"$WORK/pulse.raw"
    "${RECORDER_CLASS[@]}" parec -d test_sink.monitor --format=s16le --rate=$RATE --channels=2 --raw >"$WORK/pulse.raw" \
        2>>"$WORK/recorder.log" </dev/null &
    RECORDER_PID=$!
    for _ in $(seq 400); do
        [ -s "$WORK/pulse.raw" ] && break
        sleep 0.025
    done
    [ -s "$WORK/pulse.raw" ] || fail "parec records nothing"
    play_and_compare pulse "$WORK/pulse.raw"
    stop_sound_server
    unset PULSE_SERVER
else
    say "no PulseAudio server here: ${SOUND_SERVER_REASON:-parec is missing}"
fi

# --- A JACK server with its dummy driver at 48 kHz, under a name of its own.
if command -v jackd >/dev/null; then
    export JACK_DEFAULT_SERVER="songtool-rate-$$" JACK_NO_AUDIO_RESERVATION=1
    jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r $RATE -p 2048 >"$WORK/jackd.log" 2>&1 </dev/null &
    JACK_PID=$!
    "$JACK_RECORD" "$WORK/jack.raw" quelvane >"$WORK/recorder-jack.out" 2>"$WORK/recorder-jack.log" </dev/null &
    RECORDER_PID=$!
    for _ in $(seq 200); do
        grep -q ready "$WORK/recorder-jack.out" 2>/dev/null && break
        kill -0 "$RECORDER_PID" 2>/dev/null || { RECORDER_PID=; sleep 0.1; \
            "$JACK_RECORD" "$WORK/jack.raw" quelvane >"$WORK/recorder-jack.out" 2>"$WORK/recorder-jack.log" </dev/null &
            RECORDER_PID=$!; }
        sleep 0.05
    done
    grep -q ready "$WORK/recorder-jack.out" || fail "the JACK server or its recorder did not start"
    play_and_compare jack "$WORK/jack.raw"
else
    say "jackd is not installed (Debian: jackd2)"
fi

[ "$ran" -gt 0 ] || { echo "SKIPPED: no sound server can run here"; exit $SKIPPED; }
echo "PASSED"
