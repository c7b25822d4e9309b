# The live tests' shared steps: a JACK dummy server of their own, and songtool live on it.
# Sourced by bash after processes.sh; uses SONGTOOL, WORK and fail; sets SERVER_PID and LIVE_PID.
# shellcheck shell=bash

start_jack_server() {  # NAME RATE PERIOD
    # A server name of our own, so that neither another test nor a user's server is touched.
    export JACK_DEFAULT_SERVER=$1-$$
    export JACK_NO_AUDIO_RESERVATION=1
    # Synchronous: the server waits for every client in each cycle, so that a busy machine makes
    # a period late rather than lose it; without a real-time class, which a container may refuse.
    jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -S -t 5000 -d dummy -r "$2" -p "$3" >"$WORK/jackd.log" 2>&1 &
    SERVER_PID=$!
    timeout -k 2 10 jack_wait -w -t 5 >/dev/null 2>&1 || fail "jackd does not answer"
}

# Starts songtool live on the server with the given options; waits until its sound and MIDI
# ports are open, which it says once they are.
start_live() {  # LOG OPTIONS...
    local log=$1
    shift
    "$SONGTOOL" live --api jack "$@" >"$WORK/$log" 2>&1 </dev/null &
    LIVE_PID=$!
    for _ in $(seq 100); do
        grep -q 'MIDI in at songtool-midi:input' "$WORK/$log" && return 0
        kill -0 "$LIVE_PID" 2>/dev/null || fail "songtool live ended at start"
        sleep 0.1
    done
    fail "songtool live opened no MIDI port"
}

stop_live() {
    kill -TERM "$LIVE_PID"
    wait_exit "$LIVE_PID" 10
    local status=$?
    LIVE_PID=
    return $status
}
