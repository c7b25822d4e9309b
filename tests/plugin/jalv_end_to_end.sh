#!/usr/bin/env bash
# The plugin in jalv, a real JACK host, on a dummy JACK server that this test starts and
# stops: it loads, plays a note sent over JACK MIDI, and takes its bank from a saved
# session (a silent bank stays silent, a broken one is reported in the host's log).
#   jalv_end_to_end.sh JACK_PROBE LV2_PATH WORK_DIR [PRELOAD]
# PRELOAD: a sanitizer runtime that jalv must load before a plugin built with it.
set -euo pipefail
probe=$1
export LV2_PATH=$2
work=$3
preload=${4:-}
rm -rf "$work" && mkdir -p "$work"
export JACK_DEFAULT_SERVER="quelvane-lv2-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
plugin=urn:quelvane:synth
# shellcheck source=jalv_host.sh
source "$(dirname "$0")/jalv_host.sh"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

start_dummy_jack "$work/jackd.log" 48000 || { cat "$work/jackd.log"; echo "FAIL: the dummy JACK server did not start"; exit 1; }
pids+=("$JACKD_PID")

# Runs jalv (with a session folder or none), plays the probe's note; prints the peaks.
play() {
    local name=$1 state=${2:-}
    local client="quelvane-$name-$$"
    mkfifo "$work/$name.stdin"
    # jalv reads commands from its standard input and quits at its end: keep it open.
    sleep 120 >"$work/$name.stdin" &
    local keeper=$!
    pids+=("$keeper")
    # jalv's own leaks are not the plugin's.
    LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 \
        jalv -t -n "$client" -x ${state:+-l "$state"} "$plugin" <"$work/$name.stdin" >"$work/$name.log" 2>&1 &
    local jalv_pid=$!
    pids+=("$jalv_pid")
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q "^$client:out_right$" && break
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! jack_lsp 2>/dev/null | grep -q "^$client:out_right$"; then
        cat "$work/$name.log"
        echo "FAIL: jalv ($name) did not bring up the plugin's ports"
        exit 1
    fi
    "$probe" "$client" >"$work/$name.peaks"
    kill "$jalv_pid" "$keeper"
    wait "$jalv_pid" "$keeper" 2>/dev/null || true
}

peak() { awk -v key="$2" '{ for (i = 1; i < NF; ++i) if ($i == key) print $(i + 1) }' "$work/$1.peaks"; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

play default
echo "default bank: $(cat "$work/default.peaks")"
above "$(peak default sound)" 0.01 || { echo "FAIL: the note made no sound"; exit 1; }
# The idle synthesizer keeps a trace of its denormal guard in the output, far below hearing.
above 1e-4 "$(peak default silence)" || { echo "FAIL: sound before the note"; exit 1; }

printf '[[patch]]\nprogram = 0\nosc1 = { mode = "off" }\n' >"$work/silent.toml"
lv2_bank_session "$work/silent-session" "$work/silent.toml"
play silent "$work/silent-session"
echo "silent bank from the session: $(cat "$work/silent.peaks")"
above 1e-4 "$(peak silent sound)" || { echo "FAIL: the session's silent bank was not restored"; exit 1; }

printf '[globals\n' >"$work/broken.toml"
lv2_bank_session "$work/broken-session" "$work/broken.toml"
play broken "$work/broken-session"
echo "broken bank from the session: $(cat "$work/broken.peaks")"
grep -q "broken.toml" "$work/broken.log" || { cat "$work/broken.log"; echo "FAIL: the broken bank was not reported"; exit 1; }
above "$(peak broken sound)" 0.01 || { echo "FAIL: the default bank did not play on"; exit 1; }
echo "PASS"
