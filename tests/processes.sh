# Process helpers for the end-to-end test scripts; sourced by bash.
# shellcheck shell=bash

# Ends one of our processes, politely and then for good, after 5 seconds or SECONDS. A JACK
# server or client killed outright leaves the server's registry or cycle waiting on it, so
# those get longer.
stop_process() {  # PID [SIGNAL] [SECONDS]
    local pid=$1 signal=${2:-TERM} seconds=${3:-5}
    [ -n "$pid" ] || return 0
    kill -"$signal" "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

# The exit status of a process of ours, or 124 when it had to be killed after SECONDS.
wait_exit() {  # PID SECONDS
    local pid=$1
    for _ in $(seq $(($2 * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 124
    fi
    wait "$pid"
}

# The last lines of the logs in WORK and its folders, for a failure's report.
show_logs() {
    local log
    for log in "$WORK"/*.log "$WORK"/*/*.log; do
        [ -s "$log" ] || continue
        echo "--- ${log#"$WORK"/} (last lines)"
        tail -n 8 "$log"
    done
}
