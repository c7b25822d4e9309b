#!/usr/bin/env bash
# The patch designer's window in an X server, driven by xdotool. In the tests' CLAP host and
# in their VST3 host (its editor, with the host's run loop): a value wheeled in the window
# changes the rendered note exactly as the same edit in the bank file does, the host hears
# that its session changed (and not from its own loading of the state), and the session's
# state keeps the edit; the window opens at 100 % in one and at 200 % in the other. In the
# CLAP host: at 200 % scale, Save bank writes a file that sounds the same; a macro assigned
# in the window and automated by the host lands on the same frame at any block size and
# sounds as the edit; Save as writes under the name it offers; Open bank chooses the bank
# the plugin plays. Each host's screenshot of the window is left in OUTPUT_DIR. Exits 77
# (skipped) where no X server can run.
# With CLAP_RUNNER=wine, the hosts and plugins are the Windows ones, run under Wine, and
# SONGTOOL the native build's: the CLAP host's window is wheeled and heard, no more. There the
# window shows nothing of itself in the X server (docs/designer.md), so the host's word of
# each edit is the sign that a wheel step arrived; what the window does beyond that is its
# own code, the same on both systems.
#   designer_window.sh CLAP_RENDER CLAP_PLUGIN VST3_PROBE VST3_MODULE SONGTOOL WORK_DIR OUTPUT_DIR
set -uo pipefail
# How each host renders: the command before EVENTS OUT RATE BLOCK FRAMES [OPTIONS...]
# (in_host names them).
# shellcheck disable=SC2034
clap=("$1" "$2" render)
# shellcheck disable=SC2034
vst3=("$3" "$4")
# Each host with the scale its window opens at, and the size the window then has.
HOSTS=("clap 1 1020x620" "vst3 2 2040x1240")
WINE=
if [ "${CLAP_RUNNER:-}" = wine ]; then
    WINE=wine
    HOSTS=("clap 1 1020x620")
fi
songtool=$5 WORK=$6 output=$7
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=../x_server.sh
source "$HERE/../x_server.sh"
HOST_PID=
cleanup() {
    stop_process "$HOST_PID"
    stop_x_server
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    show_logs
    exit 1
}
rm -rf "$WORK" && mkdir -p "$WORK" "$output"
start_x_server "$WORK/x"
case $? in
1)
    [ -n "$WINE" ] && [ "${WINE_TESTS_REQUIRED:-0}" = 1 ] && fail "$X_SERVER_REASON (WINE_TESTS_REQUIRED=1, so no skipping)"
    echo "SKIPPED: $X_SERVER_REASON"
    exit 77
    ;;
2) fail "$X_SERVER_REASON" ;;
esac

# Where the window draws its controls, in its own pixels at 100 %.
CUTOFF_1="568 153"     # filter1.cutoff on the Voice page
UNDO="767 20"
SAVE_BANK="863 20"
SAVE_AS="959 20"
SAVE_NAMED="896 608"   # Save beside the name asked for
MACROS_PAGE="565 52"
OPEN_BANK="671 20"
FIRST_FILE="150 69"    # in the file dialog
ASSIGN_MACRO_1="563 117"

"$songtool" patches --gm -o "$WORK/bank.toml" || fail "no General MIDI bank"
cp "$WORK/bank.toml" "$WORK/original.toml"
# The same edit by hand: program 0's filter1.cutoff three steps up.
grep -qx 'filter1.cutoff = 84' "$WORK/bank.toml" || fail "program 0's cutoff is not where the test expects it"
sed '0,/^filter1.cutoff = 84$/s//filter1.cutoff = 87/' "$WORK/bank.toml" >"$WORK/edited.toml"
printf '0 90 3c 64\n11025 80 3c 00\n' >"$WORK/events.txt"
frames=22050
HOST=clap
in_host() {  # EVENTS OUT RATE BLOCK FRAMES [OPTIONS...], in HOST
    local -n command=$HOST
    local arg arguments=()
    for arg in "${command[@]:1}" "$@"; do
        [ -n "$WINE" ] && [[ $arg == /* ]] && arg=$(winepath -w "$arg")
        arguments+=("$arg")
    done
    $WINE "${command[0]}" "${arguments[@]}"
}
render() {  # OUT [OPTIONS...]
    local out=$1
    shift
    in_host "$WORK/events.txt" "$WORK/$out" 44100 "${BLOCK:-512}" $frames "$@" >>"$WORK/render.log" 2>&1 \
        || fail "the render into $out in the $HOST host failed"
}

# Opens the window in the background; the host renders once DONE exists.
open_window() {  # LOG DONE OUT [OPTIONS...]
    local log=$1 done=$2 out=$3
    shift 3
    # Mesa's software OpenGL keeps allocations to the process's end that the sanitizers' build
    # cannot trace (its JIT code has no unwind tables): leaks are looked for in the other runs.
    # The framework's CLAP wrapper frees the window's parameter events with delete[] after
    # malloc, which is harmless for bytes.
    LSAN_OPTIONS=detect_leaks=0 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}alloc_dealloc_mismatch=0 \
        in_host "$WORK/events.txt" "$WORK/$out" 44100 512 $frames "$@" --gui "$SCALE" "$WORK/$done" \
        >"$WORK/$log" 2>&1 &
    HOST_PID=$!
    LOG=$WORK/$log
    for _ in $(seq 300); do
        WINDOW=$(sed -n 's/^gui: .* window \([0-9]*\)\r\?$/\1/p' "$LOG" 2>/dev/null)
        # Under Wine that is the window's handle, not its X window.
        [ -n "$WINDOW" ] && [ -n "$WINE" ] && { WINDOW=$(find_window 30 --name '^clap_render$') || fail "no X window of the host's"; }
        [ -n "$WINDOW" ] && return 0
        kill -0 "$HOST_PID" 2>/dev/null || fail "the host ended: $(cat "$WORK/$log")"
        sleep 0.1
    done
    fail "the window did not open"
}

# Wheels STEPS steps up at a place given at 100 % and waits until the host has heard of as
# many edits.
wheel() {  # PLACE STEPS
    local x y told
    read -r x y <<<"$1"
    told=$(grep -c '^dirty:' "$LOG")
    timeout 10 xdotool mousemove --window "$WINDOW" $((x * SCALE)) $((y * SCALE)) click --repeat "$2" --delay 50 4 \
        || fail "xdotool failed"
    for _ in $(seq 100); do
        [ "$(grep -c '^dirty:' "$LOG")" -ge $((told + $2)) ] && return 0
        sleep 0.1
    done
    fail "the host heard of $(($(grep -c '^dirty:' "$LOG") - told)) of $2 wheel steps at $1"
}

# Acts at a place given at 100 % and waits until the window shows a change.
act() {  # PLACE XDOTOOL-CLICK-ARGUMENTS...
    act_in "$WINDOW" "$@"
}
act_in() {  # WINDOW PLACE XDOTOOL-CLICK-ARGUMENTS...
    local target=$1 x y
    read -r x y <<<"$2"
    shift 2
    shot "$WINDOW" "$WORK/before.png" || fail "no screenshot"
    timeout 10 xdotool mousemove --window "$target" $((x * SCALE)) $((y * SCALE)) click "$@" || fail "xdotool failed"
    for _ in $(seq 100); do
        shot "$WINDOW" "$WORK/after.png" || fail "no screenshot"
        cmp -s "$WORK/before.png" "$WORK/after.png" || return 0
        sleep 0.1
    done
    fail "the window did not change after a click at $x $y"
}

finish() {  # DONE
    touch "$WORK/$1"
    wait_exit "$HOST_PID" 60 || fail "the host did not finish"
    HOST_PID=
}

render plain.raw --bank "$WORK/bank.toml"
for row in "${HOSTS[@]}"; do
    read -r HOST SCALE size <<<"$row"
    open_window "$HOST.log" "$HOST.done" "$HOST-gui.raw" --bank "$WORK/bank.toml" --save "$WORK/$HOST-state.bin"
    grep -q "^gui: $size " "$WORK/$HOST.log" || fail "the window in the $HOST host at $SCALE: $(head -n 1 "$WORK/$HOST.log")"
    grep -q '^dirty:' "$WORK/$HOST.log" && fail "the $HOST host was told its session changed by its own loading"
    if [ -n "$WINE" ]; then
        wheel "$CUTOFF_1" 3
    else
        act "$CUTOFF_1" --repeat 3 --delay 50 4
        grep -q '^dirty:' "$WORK/$HOST.log" || fail "the $HOST host was not told that the edit changed its session"
        cp "$WORK/after.png" "$output/designer-$HOST-${SCALE}00.png"
    fi
    finish "$HOST.done"
    render "$HOST-toml.raw" --bank "$WORK/edited.toml"
    cmp -s "$WORK/plain.raw" "$WORK/$HOST-toml.raw" && fail "the edit changes nothing in the $HOST host: the comparison would show nothing"
    cmp "$WORK/$HOST-gui.raw" "$WORK/$HOST-toml.raw" || fail "the window's edit in the $HOST host does not sound as the same edit in the bank file"
    render "$HOST-reopened.raw" --load "$WORK/$HOST-state.bin"
    cmp "$WORK/$HOST-reopened.raw" "$WORK/$HOST-toml.raw" || fail "the $HOST host's saved session lost the edit"
done
HOST=clap
cmp -s "$WORK/bank.toml" "$WORK/original.toml" || fail "the bank file changed without Save bank"
[ -n "$WINE" ] && { echo PASS; exit 0; }

SCALE=2
open_window b.log b.done saved-session.raw --load "$WORK/clap-state.bin"
grep -q "^gui: 2040x1240 " "$WORK/b.log" || fail "the window at 200 %: $(head -n 1 "$WORK/b.log")"
grep -q '^dirty:' "$WORK/b.log" && fail "the host was told its session changed by its own loading of the edited bank"
act "$SAVE_BANK" 1
grep -q '^dirty:' "$WORK/b.log" || fail "Save bank, which changes what the session holds, was not told to the host"
finish b.done
render saved.raw --bank "$WORK/bank.toml"
cmp "$WORK/saved.raw" "$WORK/clap-toml.raw" || fail "the saved bank file does not sound as the edit"

# Macro 1 over the cutoff: the control moved and its move taken back, then assigned.
SCALE=1
cp "$WORK/original.toml" "$WORK/bank.toml"
automation=(--param-at 0 0 84 --param-at 4096 0 87)
open_window c.log c.done macro.raw --bank "$WORK/bank.toml" "${automation[@]}" --save "$WORK/macro-state.bin"
act "$CUTOFF_1" --repeat 3 --delay 50 4
act "$UNDO" 1
act "$MACROS_PAGE" 1
act "$ASSIGN_MACRO_1" 1
# Without a dialog to name a file (X11), Save as asks in the window, offering a free name
# beside the bank.
act "$SAVE_AS" 1
act "$SAVE_NAMED" 1
finish c.done
cmp "$WORK/original.toml" "$WORK/bank-2.toml" || fail "Save as did not write the bank under the name it offered"
cmp -s "$WORK/macro.raw" "$WORK/plain.raw" && fail "the automated macro changed nothing"
cmp -s "$WORK/macro.raw" "$WORK/clap-toml.raw" && fail "the macro sounded before the host moved it"
BLOCK=256 render macro-256.raw --load "$WORK/macro-state.bin" "${automation[@]}"
cmp "$WORK/macro.raw" "$WORK/macro-256.raw" || fail "the automation lands elsewhere in blocks of 256"
render macro-whole.raw --load "$WORK/macro-state.bin" --param-at 0 0 87
cmp "$WORK/macro-whole.raw" "$WORK/clap-toml.raw" || fail "the macro at 87 does not sound as the edit in the bank file"
cmp -s "$WORK/bank.toml" "$WORK/original.toml" || fail "automation wrote into the bank file"

# Open bank: the framework's file dialog, in the bank's folder, where the edited bank is first.
mkdir -p "$WORK/banks"
cp "$WORK/edited.toml" "$WORK/banks/a-edited.toml"
cp "$WORK/original.toml" "$WORK/banks/b-plain.toml"
open_window d.log d.done opened.raw --bank "$WORK/banks/b-plain.toml" --save "$WORK/opened-state.bin"
timeout 10 xdotool mousemove --window "$WINDOW" ${OPEN_BANK% *} ${OPEN_BANK#* } click 1 || fail "xdotool failed"
DIALOG=$(find_window 20 --name "Open a bank") || fail "no file dialog"
act_in "$DIALOG" "$FIRST_FILE" --repeat 2 --delay 80 1
finish d.done
cmp "$WORK/opened.raw" "$WORK/clap-toml.raw" || fail "the bank opened in the window does not play"
render opened-again.raw --load "$WORK/opened-state.bin"
cmp "$WORK/opened-again.raw" "$WORK/clap-toml.raw" || fail "the session forgot the bank opened in the window"
echo PASS
