#!/usr/bin/env bash
# songtool live on a JACK dummy server at 48 kHz: it plays at the server's rate, the
# synthesizer's 44100 Hz converted, through ports named songtool:out_1 and out_2 that go where
# --connect says; what is heard is the recorded take rendered at 48 kHz; a --rate the server
# does not run at is refused.
# Usage: live_rate_test.sh SONGTOOL LIVE_TEST_TOOL DATA_DIR
set -uo pipefail

SONGTOOL=$1
TOOL=$2
DATA=$3
RATE=48000
SKIPPED=77
# shellcheck source=../processes.sh
source "$(cd "$(dirname "$0")" && pwd)/../processes.sh"
# shellcheck source=live_session.sh
source "$(cd "$(dirname "$0")" && pwd)/live_session.sh"

WORK=
SERVER_PID=
LIVE_PID=

fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}
cleanup() {
    stop_process "$LIVE_PID"
    stop_process "$SERVER_PID" TERM 30
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

command -v jackd >/dev/null || { echo "SKIPPED: jackd is not installed (Debian: jackd2)"; exit $SKIPPED; }
WORK=$(mktemp -d /tmp/live-rate.XXXXXX) || exit 1
start_jack_server songtool-live-rate $RATE 1024

# --- Played and recorded at 48 kHz, with nothing connected but the test's client.
start_live live.log --connect none --patches "$DATA/bank1.toml" --record "$WORK/take.mid"
grep -q "at $RATE Hz (converted from 44100 Hz)" "$WORK/live.log" || fail "not at the server's rate: $(head -n 1 "$WORK/live.log")"
grep -Eq 'heard at most [0-9.]+ ms .*the converter' "$WORK/live.log" || fail "no latency stated with the converter's part"
jack_lsp -c >"$WORK/ports.txt" 2>&1
grep -qx 'songtool:out_1' "$WORK/ports.txt" && grep -qx 'songtool:out_2' "$WORK/ports.txt" ||
    fail "no ports songtool:out_1 and out_2: $(tr '\n' ' ' <"$WORK/ports.txt")"
grep -A1 -x 'songtool:out_1' "$WORK/ports.txt" | grep -q '^ ' && fail "--connect none connected songtool:out_1"
"$TOOL" play "$DATA/take.seq" "$WORK/heard.wav" 3 songtool-midi:input songtool >"$WORK/client.log" 2>&1 ||
    fail "the test client failed"
stop_live || fail "songtool live did not end cleanly"
"$SONGTOOL" build "$WORK/take.mid" --patches "$DATA/bank1.toml" -o "$WORK/take.song" >"$WORK/build.log" 2>&1 &&
    "$SONGTOOL" render "$WORK/take.song" --rate $RATE --float --tail 1 --quiet -o "$WORK/take.wav" >>"$WORK/build.log" 2>&1 ||
    fail "the take does not build and render"
"$TOOL" resembles "$WORK/heard.wav" "$WORK/take.wav" || fail "what was heard is not the take rendered at $RATE Hz"

# --- By default to the physical outputs.
start_live default.log
jack_lsp -c >"$WORK/ports.txt" 2>&1
stop_live || fail "songtool live did not end cleanly"
grep -A1 -x 'songtool:out_1' "$WORK/ports.txt" | grep -qx '   system:playback_1' &&
    grep -A1 -x 'songtool:out_2' "$WORK/ports.txt" | grep -qx '   system:playback_2' ||
    fail "not connected to the physical outputs: $(tr '\n' ' ' <"$WORK/ports.txt")"

# --- Refusals.
out=$("$SONGTOOL" live --api jack --rate 44100 2>&1 </dev/null)
[ $? = 1 ] && grep -q "the server runs at $RATE Hz" <<<"$out" || fail "a --rate JACK does not run at: $out"
out=$("$SONGTOOL" live --api jack --connect no-such-client 2>&1 </dev/null)
[ $? = 1 ] && grep -q 'no JACK input port named "no-such-client"' <<<"$out" || fail "an unknown --connect: $out"
echo "live rate: passed ($(grep -o 'heard at most [0-9.]* ms' "$WORK/live.log"))"
