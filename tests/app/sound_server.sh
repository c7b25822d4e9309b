# A headless PulseAudio server with one null sink, for end-to-end tests; sourced by bash
# after tests/processes.sh.
# shellcheck shell=bash
#   start_sound_server DIR   starts it with its socket in DIR (which it creates), sets
#                            SOUND_SERVER_PID and SOUND_SERVER (a PULSE_SERVER value), and
#                            returns non-zero, with nothing left running, when none can run
#   stop_sound_server        ends it; harmless when none runs
#   sink_rms SECONDS         records the sink's monitor until what it holds is louder than
#                            1/1000 of full scale, for at most SECONDS; prints the RMS and
#                            returns non-zero when it stayed below that
# The sink is "test_sink", at SOUND_SERVER_RATE Hz (44100 unless set); its monitor
# "test_sink.monitor" records what was played, each sample once (the sink never rewinds).

SOUND_SERVER_PID=
SOUND_SERVER=
SOUND_SERVER_REASON=

# With every core busy an ordinary sound server, recorder or player drops samples, which
# these tests compare one by one. Where this user may (root in CI), each runs in the
# real-time class: the server above the recorder above the player, whose own sound worker
# already sits there below the server. Prefixes for a command; empty elsewhere.
if chrt -r 1 true 2>/dev/null; then
    SERVER_CLASS=(chrt -r 3) RECORDER_CLASS=(chrt -r 2) PLAYER_CLASS=(chrt -r 1)
else
    SERVER_CLASS=() RECORDER_CLASS=() PLAYER_CLASS=()
fi

start_sound_server() {  # DIR
    local dir=$1 mode=() environment=()
    SOUND_SERVER_REASON=
    for tool in pulseaudio pactl; do
        if ! command -v "$tool" >/dev/null; then
            SOUND_SERVER_REASON="$tool is not installed (Debian: pulseaudio pulseaudio-utils)"
            return 1
        fi
    done
    mkdir -p "$dir/socket" || return 1
    if [ "$(id -u)" = 0 ]; then
        # As root only the system-mode server runs, as the user pulse, which must own the socket's folder.
        if ! getent passwd pulse >/dev/null; then
            SOUND_SERVER_REASON="running as root without a 'pulse' user for a system-mode server"
            return 1
        fi
        chmod 755 "$dir" && chown pulse: "$dir/socket" || {
            SOUND_SERVER_REASON="cannot give the socket's folder to the user pulse"
            return 1
        }
        mode=(--system)
    else
        mkdir -p "$dir/home" "$dir/runtime" && chmod 700 "$dir/runtime"
        environment=("HOME=$dir/home" "XDG_RUNTIME_DIR=$dir/runtime" "XDG_CONFIG_HOME=$dir/home/.config")
    fi
    SOUND_SERVER=unix:$dir/socket/native
    env "${environment[@]}" "${SERVER_CLASS[@]}" pulseaudio "${mode[@]}" --daemonize=no --disallow-exit --exit-idle-time=-1 \
        --use-pid-file=no -n \
        --load="module-null-sink sink_name=test_sink format=s16le rate=${SOUND_SERVER_RATE:-44100} channels=2 norewinds=1" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/socket/native" \
        >>"$dir/sound-server.log" 2>&1 </dev/null &
    SOUND_SERVER_PID=$!
    for _ in $(seq 200); do
        PULSE_SERVER=$SOUND_SERVER timeout 2 pactl info >/dev/null 2>&1 && return 0
        kill -0 "$SOUND_SERVER_PID" 2>/dev/null || break
        sleep 0.05
    done
    SOUND_SERVER_REASON="the server did not start: $(tail -n 2 "$dir/sound-server.log" | tr '\n' ' ')"
    stop_sound_server
    return 1
}

stop_sound_server() {
    local pid=$SOUND_SERVER_PID
    SOUND_SERVER_PID=
    stop_process "$pid"
}

sink_rms() {  # SECONDS
    local raw pid rms=0
    raw=$(mktemp /tmp/sink-rms.XXXXXX) || return 1
    PULSE_SERVER=$SOUND_SERVER parec -d test_sink.monitor --format=s16le --rate=44100 --channels=2 --raw \
        >"$raw" 2>/dev/null </dev/null &
    pid=$!
    for _ in $(seq $(($1 * 2))); do
        sleep 0.5
        rms=$(sox -t raw -r 44100 -e signed-integer -b 16 -c 2 "$raw" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
        awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.001) }' && break
    done
    stop_process "$pid" INT
    rm -f "$raw"
    echo "${rms:-0}"
    awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.001) }'
}
