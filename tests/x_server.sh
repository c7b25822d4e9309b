# An X server for the end-to-end test scripts: Xvfb at 1920 x 1080 with openbox as the window
# manager, and screenshots of its windows; sourced by bash.
# shellcheck shell=bash

XVFB_PID=
WM_PID=
X_SERVER_REASON=

# Starts both with their logs in FOLDER and exports DISPLAY. Returns 1 where Xvfb cannot run
# here (a reason to skip), 2 where openbox does not start (a failure); X_SERVER_REASON says which.
start_x_server() {  # FOLDER
    local folder=$1 attempt
    mkdir -p "$folder/home"
    # Two servers started at once may pick the same free display, and one of them then ends,
    # sometimes only after it has named the display: then openbox cannot reach it either.
    for attempt in 1 2 3; do
        [ "$attempt" = 1 ] || sleep "0.$((RANDOM % 9 + 1))"
        X_SERVER_REASON=
        Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$folder/display" >"$folder/xvfb.log" 2>&1 </dev/null &
        XVFB_PID=$!
        for _ in $(seq 100); do
            [ -s "$folder/display" ] && break
            kill -0 "$XVFB_PID" 2>/dev/null || break
            sleep 0.1
        done
        if ! [ -s "$folder/display" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
            stop_process "$XVFB_PID"
            XVFB_PID=
            : >"$folder/display"
            X_SERVER_REASON="Xvfb does not start on this machine (tried $attempt times)"
            continue
        fi
        DISPLAY=:$(head -n 1 "$folder/display")
        export DISPLAY
        HOME=$folder/home openbox --sm-disable >"$folder/openbox.log" 2>&1 </dev/null &
        WM_PID=$!
        for _ in $(seq 100); do
            timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            kill -0 "$WM_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$WM_PID" 2>/dev/null && break
        X_SERVER_REASON="openbox did not start"
        stop_x_server
        WM_PID= XVFB_PID=
        : >"$folder/display"
    done
    if [ -z "$WM_PID" ]; then
        [ "$X_SERVER_REASON" = "openbox did not start" ] && return 2
        return 1
    fi
    # The first key that xdotool sends to a new Xvfb has been seen to go missing: one key,
    # before any window, takes that place.
    timeout 10 xdotool key --delay 50 shift
    return 0
}

stop_x_server() {
    stop_process "$WM_PID"
    stop_process "$XVFB_PID"
}

# The first visible window that `xdotool search` finds with these arguments; false after SECONDS.
find_window() {  # SECONDS SEARCH-ARGUMENT...
    local seconds=$1 id
    shift
    for _ in $(seq $((seconds * 10))); do
        id=$(timeout 5 xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

geometry() {  # WINDOW → "X Y WIDTH HEIGHT"
    # shellcheck disable=SC2034  # set by the eval, kept local
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(timeout 5 xdotool getwindowgeometry --shell "$1")" || return 1
    echo "$X $Y $WIDTH $HEIGHT"
}

# What the screen shows where the window is, with the pointer out of the way; the whole
# screen's picture is left in $WORK/screen.png.
shot() {  # WINDOW FILE
    local x y w h
    read -r x y w h < <(geometry "$1") || return 1
    timeout 20 xdotool mousemove 1910 1070 >/dev/null 2>&1
    timeout 20 import -silent -window root "$WORK/screen.png" &&
        convert "$WORK/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
