#!/usr/bin/env bash
# songtool live end to end on a JACK dummy server of its own: a client sends known MIDI into
# songtool's port and records its sound. Each note must be the render of the same notes, heard
# at most one period and one control frame late; a saved bank is heard on the next note, a
# broken one is refused with its line; a recorded take builds into a song that renders as
# heard. The ALSA sequencer path runs only where the machine has /dev/snd/seq.
# Usage: live_jack_test.sh SONGTOOL LIVE_TEST_TOOL DATA_DIR
set -uo pipefail

SONGTOOL=$1
TOOL=$2
DATA=$3
PERIOD=256
FRAME=128
SKIPPED=77
# shellcheck source=../processes.sh
source "$(cd "$(dirname "$0")" && pwd)/../processes.sh"
# shellcheck source=live_session.sh
source "$(cd "$(dirname "$0")" && pwd)/live_session.sh"

WORK=
SERVER_PID=
LIVE_PID=

say() { echo "live: $*"; }
show_logs() {
    for log in "$WORK"/*.log; do
        [ -s "$log" ] || continue
        echo "--- $(basename "$log") (last lines)"
        tail -n 12 "$log"
    done
}
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}
cleanup() {
    stop_process "$LIVE_PID"
    stop_process "$SERVER_PID" TERM 30
    [ -n "$WORK" ] && [ -z "${LIVE_TEST_KEEP:-}" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

command -v jackd >/dev/null || { echo "SKIPPED: jackd is not installed (Debian: jackd2)"; exit $SKIPPED; }
WORK=$(mktemp -d /tmp/live-test.XXXXXX) || exit 1
start_jack_server songtool-live-test 44100 $PERIOD

render_notes() {  # SEQUENCE BANK NAME: the sequence's notes built with the bank as they stand, and rendered
    "$TOOL" midi "$1" "$WORK/$3.mid" || fail "cannot write $3.mid"
    "$SONGTOOL" build "$WORK/$3.mid" --strict --patches "$2" -o "$WORK/$3.song" >>"$WORK/build.log" 2>&1 ||
        fail "songtool build of $3.mid failed"
    "$SONGTOOL" render --threads 1 "$WORK/$3.song" --float --tail 1 --quiet -o "$WORK/$3.wav" >>"$WORK/build.log" 2>&1 ||
        fail "songtool render of $3.song failed"
}

# --- Known notes against the render; a saved bank heard on the next note, a broken one refused.
cp "$DATA/bank1.toml" "$WORK/bank.toml"
sed -e "s#BANK2#$DATA/bank2.toml#; s#BROKEN#$DATA/broken.toml#; s# BANK\$# $WORK/bank.toml#" \
    "$DATA/reload.seq" >"$WORK/reload.seq"
render_notes "$WORK/reload.seq" "$DATA/bank1.toml" ref1
render_notes "$WORK/reload.seq" "$DATA/bank2.toml" ref2
start_live live-reload.log --patches "$WORK/bank.toml"
"$TOOL" play "$WORK/reload.seq" "$WORK/reload.wav" 4.6 songtool-midi:input songtool >"$WORK/client.log" 2>&1 ||
    fail "the test client failed"
stop_live || fail "songtool live did not end cleanly on SIGTERM"
grep -q 'bank.toml reloaded' "$WORK/live-reload.log" || fail "the saved bank was not reloaded"
grep -q "bank.toml:6: .*env1.release" "$WORK/live-reload.log" || fail "the broken bank's error does not name its line"
grep -q 'still playing the last good one' "$WORK/live-reload.log" || fail "the broken bank was not refused"
FIRST=10240
"$TOOL" compare "$WORK/reload.wav" $FIRST $PERIOD $FRAME \
    "22016-35328:$WORK/ref1.wav" "44032-88064:$WORK/ref1.wav" "110080-123136:$WORK/ref2.wav!$WORK/ref1.wav" \
    "176128-189184:$WORK/ref2.wav!$WORK/ref1.wav" | tee "$WORK/compare.log"
[ "${PIPESTATUS[0]}" = 0 ] || fail "the live notes are not the render's"
say "$(tail -n 1 "$WORK/compare.log")"

# --- A take recorded, built with the same bank and rendered: what was heard.
start_live live-take.log --patches "$DATA/bank1.toml" --record "$WORK/take.mid"
"$TOOL" play "$DATA/take.seq" "$WORK/take-heard.wav" 3 songtool-midi:input songtool >>"$WORK/client.log" 2>&1 ||
    fail "the test client failed"
stop_live || fail "songtool live did not end cleanly with a take"
[ -s "$WORK/take.mid" ] || fail "no take was written"
"$SONGTOOL" build "$WORK/take.mid" --patches "$DATA/bank1.toml" -o "$WORK/take.song" >>"$WORK/build.log" 2>&1 ||
    fail "the take does not build"
"$SONGTOOL" render --threads 1 "$WORK/take.song" --float --tail 1 --quiet -o "$WORK/take.wav" >>"$WORK/build.log" 2>&1 ||
    fail "the take's song does not render"
"$TOOL" same "$WORK/take-heard.wav" "$WORK/take.wav" || fail "the take's render is not what was heard"

# --- --midi connects an existing port to ours.
"$TOOL" play "$DATA/take.seq" "$WORK/connected.wav" 3 = songtool >>"$WORK/client.log" 2>&1 &
client=$!
sleep 0.5
start_live live-connect.log --patches "$DATA/bank1.toml" --midi live-test:out
wait "$client" || fail "the test client failed"
stop_live || fail "songtool live did not end cleanly with --midi"
grep -q 'MIDI in at songtool-midi:input <- live-test:out' "$WORK/live-connect.log" || fail "--midi did not connect"
"$TOOL" sounds "$WORK/connected.wav" || fail "nothing sounded through the port --midi connected"

# --- Refusals: no server, a port that does not exist, a broken bank at the start.
out=$(JACK_DEFAULT_SERVER=no-such-server-$$ "$SONGTOOL" live --api jack 2>&1 </dev/null)
[ $? = 1 ] && [ "$out" = "songtool: no sound output (jack: no server or device)" ] || fail "without a server: $out"
out=$("$SONGTOOL" live --api jack --midi no-such-port 2>&1 </dev/null)
[ $? = 1 ] && grep -q 'no MIDI port named "no-such-port"' <<<"$out" || fail "an unknown --midi port: $out"
out=$("$SONGTOOL" live --api jack --patches "$DATA/broken.toml" 2>&1 </dev/null)
[ $? = 1 ] && grep -q 'broken.toml:6:' <<<"$out" || fail "a broken bank at the start: $out"

# --- The ALSA sequencer path.
if [ ! -e /dev/snd/seq ]; then
    say "ALSA sequencer path skipped: this machine has no /dev/snd/seq"
else
    start_live live-alsa.log --midi-api alsa --patches "$DATA/bank1.toml"
    "$TOOL" play "$DATA/take.seq" "$WORK/alsa.wav" 3 - songtool >>"$WORK/client.log" 2>&1 &
    capture=$!
    sleep 0.3
    "$TOOL" send-alsa "$DATA/take.seq" songtool-midi >>"$WORK/client.log" 2>&1 || fail "cannot send through ALSA"
    wait "$capture" || fail "the test client failed"
    stop_live || fail "songtool live did not end cleanly with ALSA input"
    "$TOOL" sounds "$WORK/alsa.wav" || fail "nothing sounded from the ALSA sequencer"
    say "ALSA sequencer path: notes heard"
fi
say "passed"
