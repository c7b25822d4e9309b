#!/usr/bin/env bash
# Ardour 7, headless with its dummy backend: a session at 44100 Hz with the instrument on a
# MIDI track as LV2 and as VST3; the LV2's channel 1 program set; saved, closed and opened
# again, both instruments are back and the program kept.
# Then the song: Ardour 7's Lua tool cannot import a MIDI file, so a Lua MIDI generator of
# the test's own, made from the song's MIDI file, plays each message on its frame into the
# LV2 on a MIDI track, whose saved state names the song's bank; Ardour's export of the
# session is compared with the song's render and, within a limit, with the CLAP's render of
# the song at the delay Ardour gives it.
#   ardour_session.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
# Ardour wants absolute paths.
rm -rf "$2" && mkdir -p "$2" && work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# How far Ardour's export may be from our CLAP host's render of the song as Ardour times it
# (about 1e-4 is measured; see docs/plugin.md).
limit=1e-3
mkdir -p "$work/home/.vst3"
# A home of its own, so that the user's plugin caches and settings play no part.
export HOME=$work/home
export LV2_PATH=$build/lv2:/usr/lib/lv2
cp -r "$build/vst3/quelvane-synth.vst3" "$HOME/.vst3/"
# Ardour takes a plugin's cache only when it is newer than the plugin, to the second.
find "$HOME/.vst3" -exec touch -d '1 minute ago' {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -v "$HOME/.vst3/quelvane-synth.vst3" >"$work/scan.log" 2>&1
uid=$(sed -n 's/.*VST3Info uid="\([0-9A-F]*\)".*/\1/p' "$work/scan.log" | head -1)
[ -n "$uid" ] || { cat "$work/scan.log"; echo "FAIL: Ardour's scanner found no VST3"; exit 1; }

cat >"$work/make.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = create_session("$work/session", "session", 44100)
assert(s, "no session")
local kinds = {{"urn:quelvane:synth", ARDOUR.PluginType.LV2, "lv2"}, {"$uid", ARDOUR.PluginType.VST3, "vst3"}}
for _, kind in ipairs(kinds) do
  local info = ARDOUR.LuaAPI.new_plugin_info(kind[1], kind[2])
  assert(not info:isnil(), "Ardour does not know " .. kind[3])
  s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                   true, info, nil, nil, 1, kind[3], ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
                   true, false)
end
-- The LV2's third control port (after the latency and the rate switch): the channel 1 program.
local lv2 = s:route_by_name("lv2"):nth_plugin(0)
assert(ARDOUR.LuaAPI.set_processor_param(lv2, 2, 41), "the program was not set")
s:save_state("", false, false, false, false, false)
close_session()
LUA
cat >"$work/open.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = load_session("$work/session", "session")
assert(s, "the session did not open")
for _, name in ipairs({"lv2", "vst3"}) do
  local p = s:route_by_name(name):nth_plugin(0)
  print(name, p:isnil() and "missing" or p:display_name())
end
print("program", ARDOUR.LuaAPI.get_processor_param(s:route_by_name("lv2"):nth_plugin(0), 2, true))
close_session()
LUA
timeout 300 ardour7-lua "$work/make.lua" >"$work/make.log" 2>&1 || { tail "$work/make.log"; echo "FAIL: the session was not made"; exit 1; }
timeout 300 ardour7-lua "$work/open.lua" >"$work/open.log" 2>&1 || { tail "$work/open.log"; echo "FAIL: the session did not open"; exit 1; }
for line in "lv2\s+Quelvane Synth" "vst3\s+Quelvane Synth" "program\s+41"; do
    grep -Eq "^$line" "$work/open.log" || { grep -v "automation" "$work/open.log" | tail; echo "FAIL: no '$line'"; exit 1; }
done

# The song, through the generator into the LV2.
"$build/tools/songtool" export-midi -o "$work/song.mid"
"$build/tools/songtool" patches -o "$work/bank.toml"
"$build/tools/songtool" render --float --tail 0 --quiet -o "$work/song.wav"
tail -c +59 "$work/song.wav" >"$work/song.raw"
frames=$("$build/tests/plugin/midi_events" "$work/song.mid" 44100 "$work/events.txt")
mkdir -p "$HOME/.config/ardour7/scripts"
{
    cat <<'LUA'
ardour { ["type"] = "dsp", name = "Song MIDI", category = "Utility", license = "MIT", author = "Quelvane tests",
         description = [[The song's MIDI, each message on its frame from the session's start, while the transport rolls]] }
function dsp_ioconfig () return { { midi_out = 1, audio_in = 0, audio_out = 0 } } end
LUA
    # Flat lists, small enough for the memory Ardour gives a DSP script: the frames, and the
    # messages as their size and bytes in one number.
    echo "local frames = {"
    awk '{ printf "%d,", $1 } END { print "" }' "$work/events.txt"
    echo "}"
    echo "local messages = {"
    awk 'function hex(s,  i, v) { v = 0; for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(tolower(s), i, 1)) - 1; return v }
         { v = 0; for (i = 2; i <= 4; ++i) v = v * 256 + (i <= NF ? hex($i) : 0); printf "%d,", (NF - 1) * 16777216 + v }
         END { print "" }' "$work/events.txt"
    echo "}"
    cat <<'LUA'
local next = 1
function dsp_run (_, _, n_samples)
  if not Session:transport_rolling () then return end
  local from = Session:transport_sample ()
  while next <= #frames and frames[next] < from do next = next + 1 end
  local m = 1
  while next <= #frames and frames[next] < from + n_samples do
    local v = messages[next]
    local size = v // 16777216
    local data = size == 2 and {0, 0} or {0, 0, 0}
    data[1] = (v // 65536) % 256
    data[2] = (v // 256) % 256
    if size == 3 then data[3] = v % 256 end
    midiout[m] = { time = frames[next] - from + 1, data = data }
    m = m + 1
    next = next + 1
  end
end
LUA
} >"$HOME/.config/ardour7/scripts/song_midi.lua"
cat >"$work/song.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = create_session("$work/song", "song", 44100)
assert(s, "no session")
local info = ARDOUR.LuaAPI.new_plugin_info("urn:quelvane:synth", ARDOUR.PluginType.LV2)
s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                 true, info, nil, nil, 1, "song", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = s:route_by_name("song")
-- The dummy backend's MIDI input plays notes of its own.
track:input():disconnect_all(nil)
local generator = ARDOUR.LuaAPI.new_luaproc(s, "Song MIDI")
assert(not generator:isnil(), "no generator")
assert(track:add_processor_by_index(generator, 0, nil, true) == 0, "the generator was not added")
s:save_state("", false, false, false, false, false)
close_session()
LUA
timeout 300 ardour7-lua "$work/song.lua" >"$work/song.log" 2>&1 || { tail "$work/song.log"; echo "FAIL: the song's session was not made"; exit 1; }
# What the Lua tool cannot set: the session's range, a second longer than the song, in
# Ardour's time of 282240000 ticks a second; and the bank in the LV2's saved state.
python3 - "$work/song/song.ardour" "$work/song/plugins" "$work/bank.toml" "$frames" <<'PY'
import glob, sys
session, plugins, bank, frames = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
text = open(session).read()
end = (frames + 44100) * (282240000 // 44100)
assert "<Locations/>" in text, "the session already has locations"
text = text.replace("<Locations/>", '<Locations><Location id="999999" name="session" start="a0" end="a%d" '
                    'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>' % end)
open(session, "w").write(text)
states = glob.glob(plugins + "/*/state*/state.ttl")
assert len(states) == 1, "not one saved plugin state: %s" % states
state = open(states[0]).read()
old = "lv2:appliesTo <urn:quelvane:synth> ."
assert old in state, "the state is not as expected"
open(states[0], "w").write(state.replace(old, "lv2:appliesTo <urn:quelvane:synth> ;\n\tstate:state [\n"
                                         "\t\t<urn:quelvane:synth#bank> <file://%s>\n\t] ." % bank))
PY
timeout 600 ardour7-export -b float -o "$work/export.wav" "$work/song" song >"$work/export.log" 2>&1 \
    || { tail "$work/export.log"; echo "FAIL: the export failed"; exit 1; }
# Ardour starts the instrument's stream some frames before the song's first message, and the
# synthesizer's effects run on from the stream's start: the export is the song played that
# much later into the stream, as our CLAP host plays it, and differs a little from the render.
python3 "$here/ardour_compare.py" "$work/export.wav" "$work/song.raw" | tee "$work/compare.txt"
delay=$(sed -n 's/^delay: \([0-9]*\) frames.*/\1/p' "$work/compare.txt")
awk -v d="$delay" '{ $1 = $1 + d; print }' "$work/events.txt" >"$work/later.txt"
"$build/tests/plugin/clap_render" "$build/clap/quelvane-synth.clap" render "$work/later.txt" "$work/later.raw" 44100 512 \
    $((frames + delay)) --bank "$work/bank.toml" 2>/dev/null
python3 "$here/ardour_compare.py" "$work/export.wav" "$work/later.raw" "$limit"
echo PASS
