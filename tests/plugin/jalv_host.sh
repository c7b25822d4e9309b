# What the test scripts that run the plugin in jalv share: a dummy JACK server and a session
# folder; sourced by bash.
# shellcheck shell=bash

# Starts a dummy JACK server named $JACK_DEFAULT_SERVER and sets JACKD_PID; false when none
# starts. Synchronous, with a long client timeout: on a loaded machine a late cycle of jalv
# is waited for rather than dropped as silence. JACK's registry holds few servers, and other
# tests' may fill it for a while: a failed start is tried again, a little later each time.
start_dummy_jack() {  # LOG RATE
    local attempt
    for attempt in 1 2 3 4 5; do
        jackd --no-realtime -S -t 10000 -d dummy -r "$2" -p 256 >>"$1" 2>&1 </dev/null &
        JACKD_PID=$!
        for _ in $(seq 10); do
            kill -0 "$JACKD_PID" 2>/dev/null || break
            timeout -k 1 5 jack_wait -w -t 1 >/dev/null 2>&1 && kill -0 "$JACKD_PID" 2>/dev/null && return 0
        done
        kill "$JACKD_PID" 2>/dev/null || true
        wait "$JACKD_PID" 2>/dev/null || true
        JACKD_PID=
        sleep "$attempt.$((RANDOM % 10))"
    done
    return 1
}

# A session folder for the plugin as jalv saves one, holding only the bank property.
lv2_bank_session() {  # DIR BANK
    local dir=$1 bank=$2 plugin=urn:quelvane:synth
    mkdir -p "$dir"
    cat >"$dir/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$plugin> ; rdfs:seeAlso <state.ttl> .
TTL
    cat >"$dir/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$plugin> ;
    state:state [ <$plugin#bank> <file://$bank> ] .
TTL
}
