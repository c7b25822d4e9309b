#!/usr/bin/env bash
# The patch designer's LV2 window in jalv's GTK front end, in an X server with a dummy JACK
# server, driven by xdotool: the window embeds in jalv's, a value wheeled in it is kept in the
# state jalv saves, and that state sounds, sample for sample, as the same edit made in the
# bank file; the saved session opens again in jalv, at 200 %. The window's screenshot is left in OUTPUT_DIR. Exits 77 (skipped) where no X
# server can run.
#   lv2_designer_window.sh LV2_RENDER LV2_PATH SONGTOOL WORK_DIR OUTPUT_DIR
set -uo pipefail
render_tool=$1 songtool=$3 WORK=$4 output=$5
export LV2_PATH=$2
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../processes.sh
source "$HERE/../processes.sh"
# shellcheck source=../x_server.sh
source "$HERE/../x_server.sh"
# shellcheck source=jalv_host.sh
source "$HERE/jalv_host.sh"
JALV_PID=
JACKD_PID=
cleanup() {
    stop_process "$JALV_PID" TERM 30
    stop_process "$JACKD_PID" TERM 30
    stop_x_server
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    [ -n "${DISPLAY:-}" ] && timeout 20 import -silent -window root "$WORK/failed.png" 2>/dev/null
    show_logs
    exit 1
}
rm -rf "$WORK" && mkdir -p "$WORK" "$output"
start_x_server "$WORK/x"
case $? in
1) echo "SKIPPED: $X_SERVER_REASON"; exit 77 ;;
2) fail "$X_SERVER_REASON" ;;
esac
plugin=urn:quelvane:synth
CUTOFF_1="568 153"  # filter1.cutoff on the Voice page, in the window's pixels

"$songtool" patches --gm -o "$WORK/bank.toml" || fail "no General MIDI bank"
cp "$WORK/bank.toml" "$WORK/original.toml"
# The same edit by hand: program 0's filter1.cutoff three steps up.
grep -qx 'filter1.cutoff = 84' "$WORK/bank.toml" || fail "program 0's cutoff is not where the test expects it"
sed '0,/^filter1.cutoff = 84$/s//filter1.cutoff = 87/' "$WORK/bank.toml" >"$WORK/edited.toml"
# jalv starts from a session holding the bank file, as a host's saved session would.
lv2_bank_session "$WORK/session" "$WORK/bank.toml"

export JACK_DEFAULT_SERVER="quelvane-lv2-window-$$" JACK_NO_AUDIO_RESERVATION=1
start_dummy_jack "$WORK/jackd.log" 44100 || fail "the dummy JACK server did not start"

# Starts jalv with its GTK front end on a session folder, at a scale, and waits for the
# plugin's window (the framework's widget library's, inside jalv's) at that scale's size.
open_jalv() {  # SESSION SCALE LOG
    # GTK keeps its settings in memory here: no session bus to reach.
    HOME=$WORK/x/home GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 DPF_SCALE_FACTOR=$2 \
        jalv.gtk3 -x --jack-name "quelvane-window-$$" -l "$1" "$plugin" \
        >"$WORK/$3" 2>&1 &
    JALV_PID=$!
    WINDOW=$(find_window 60 --class '^DGL$') || fail "jalv shows no plugin window"
    HOST_WINDOW=$(find_window 10 --class '^jalv.gtk3$') || fail "jalv's own window is missing"
    grep -q "^UI: *$plugin#ui" "$WORK/$3" || fail "jalv did not choose the plugin's window"
    read -r _ _ w h < <(geometry "$WINDOW") || fail "no geometry"
    [ "$w $h" = "$((1020 * $2)) $((620 * $2))" ] || fail "the window is ${w}x$h at scale $2"
}

open_jalv "$WORK/session" 1 jalv.log
# Drawn once it shows the bank's file name; until then it may be blank.
for _ in $(seq 100); do
    shot "$WINDOW" "$WORK/before.png" || fail "no screenshot"
    [ "$(convert "$WORK/before.png" -format %k info:)" -gt 100 ] && break
    sleep 0.1
done

# Three wheel steps up, then a screenshot once the window shows them.
read -r x y <<<"$CUTOFF_1"
timeout 10 xdotool mousemove --window "$WINDOW" "$x" "$y" click --repeat 3 --delay 50 4 || fail "xdotool failed"
changed=
for _ in $(seq 100); do
    shot "$WINDOW" "$WORK/after.png" || fail "no screenshot"
    cmp -s "$WORK/before.png" "$WORK/after.png" || { changed=1; break; }
    sleep 0.1
done
[ -n "$changed" ] || fail "the window did not change after the wheel"
# jalv's window with the plugin's in it, for the documentation.
TOP_WINDOW=$(find_window 10 --name '^Quelvane Synth$') || fail "jalv's window has not the plugin's name"
# (xdotool places a window in a frame a little off; import reads the window itself)
timeout 20 import -silent -window "$TOP_WINDOW" "$output/designer-lv2.png" || fail "no screenshot of jalv's window"

# jalv's File > Save, into a new folder.
timeout 10 xdotool windowactivate --sync "$HOST_WINDOW" key ctrl+s || fail "xdotool failed"
DIALOG=$(find_window 30 --name '^Save State$') || fail "jalv's Save State dialog did not open"
timeout 10 xdotool windowactivate --sync "$DIALOG" type --delay 20 "$WORK/saved" || fail "xdotool failed"
# The name's completion may take the first Return for itself.
for _ in $(seq 10); do
    timeout 10 xdotool key Return || fail "xdotool failed"
    for _ in $(seq 20); do
        [ -s "$WORK/saved/state.ttl" ] && break 2
        sleep 0.1
    done
done
[ -s "$WORK/saved/state.ttl" ] || fail "jalv saved no state"
stop_process "$JALV_PID" TERM 30
JALV_PID=
# The saved session opens again, here at 200 %, on a server of its own: one that lost a
# client it had to kill would hold the next one up for its whole timeout.
stop_process "$JACKD_PID" TERM 30
start_dummy_jack "$WORK/jackd.log" 44100 || fail "the dummy JACK server did not start again"
open_jalv "$WORK/saved" 2 jalv-200.log
stop_process "$JALV_PID" TERM 30
JALV_PID=

frames=22050
"$render_tool" "$WORK/plain.raw" $frames --bank "$WORK/bank.toml" 2>>"$WORK/render.log" || fail "no plain render"
"$render_tool" "$WORK/toml.raw" $frames --bank "$WORK/edited.toml" 2>>"$WORK/render.log" || fail "no edited render"
"$render_tool" "$WORK/window.raw" $frames --state "$WORK/saved" 2>>"$WORK/render.log" || fail "no render of the saved state"
cmp -s "$WORK/plain.raw" "$WORK/toml.raw" && fail "the edit changes nothing: the comparison would show nothing"
cmp "$WORK/window.raw" "$WORK/toml.raw" || fail "the saved state does not sound as the same edit in the bank file"
cmp -s "$WORK/bank.toml" "$WORK/original.toml" || fail "the bank file changed without Save bank"
echo "PASS"
