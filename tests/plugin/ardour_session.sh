#!/usr/bin/env bash
# Ardour 7, headless with its dummy backend: a session at 44100 Hz with the instrument on a
# MIDI track as LV2 and as VST3; the LV2's channel 1 program set; saved, closed and opened
# again, both instruments are back and the program kept. Playing the song's MIDI file there
# is not done: Ardour 7's Lua tool has no call that imports a MIDI file into a region.
#   ardour_session.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(cd "$1" && pwd) work=$2
rm -rf "$work" && mkdir -p "$work/home/.vst3"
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
echo PASS
