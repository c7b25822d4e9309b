// One note at 120 beats per minute, 96 ticks per quarter: 192 ticks per second.
#include "tools/NoteImage.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "dsp/Filter.h"
#include "player/ImageBuilder.h"
#include "synth/Patch.h"
#include "synth/PatchLayout.h"
#include "synth/Synth.h"
#include "synth/voice/Oscillator.h"

namespace tallisk {

namespace {

constexpr uint32_t TICKS_PER_SECOND = 192;

// The byte of a parameter this file names; a name the layout lacks is a fault of this file.
size_t byteOf(int index, const char* key)
{
    if (index < 0)
        throw std::logic_error(std::string("no parameter is called ") + key);
    return size_t(index);
}

} // namespace

std::vector<uint8_t> defaultSpeechPatch()
{
    std::vector<uint8_t> p = makePatch();
    const auto set = [&p](const char* key, uint8_t value) { p[byteOf(patchParamIndex(key), key)] = value; };
    set("panning", 64);
    set("transpose", 76);  // MIDI note 60 at 261.6 Hz
    for (const char* osc : {"osc1.", "osc2.", "osc3."})
        for (const char* centred : {"transpose", "detune", "color"})
            set((std::string(osc) + centred).c_str(), 64);
    // The shaper's upper formants sit far below the first, so the source is tilted upwards:
    // a saw through a high-pass near 440 Hz, with breath noise that fills the formants
    // between the harmonics.
    set("osc1.mode", OSC_TRISAW);
    set("osc1.color", 0);
    set("osc1.gain", 100);
    set("osc2.mode", OSC_NOISE);
    set("osc2.color", 0);
    set("osc2.gain", 50);
    set("filter1.mode", FILTER_HIGHPASS);
    set("filter1.cutoff", 64);
    set("filter2.cutoff", 127);
    set("filter_balance", 64);
    set("env1.attack", 8);
    set("env1.decay", 64);
    set("env1.sustain", 127);
    set("env1.sustain_time", 64);
    set("env1.release", 40);
    set("env1.gain", 127);
    set("channel.volume", 110);
    set("channel.reverb_send", 0);  // a dry voice: reverb would fill the pauses between words
    set("chorus.amount", 64);  // chorus off
    set("chorus.feedback", 64);
    set("polyphony", 4);
    return p;
}

std::vector<uint8_t> defaultNoteGlobals()
{
    std::vector<uint8_t> g(GLOBAL_PARAM_COUNT, 0);
    const auto set = [&g](const char* key, uint8_t value) { g[byteOf(globalParamIndex(key), key)] = value; };
    set("reverb.time", 60);
    set("reverb.high_cut", 90);
    set("reverb.low_cut", 20);
    set("reverb.volume", 60);
    set("delay.amount", 64);  // delay off
    set("delay.feedback", 64);
    set("master.high_cut", 127);
    return g;
}

bool buildNoteImage(const NoteRequest& request, std::vector<uint8_t>& image, std::string& error)
{
    if (!(request.seconds > 0.0) || request.seconds > 3600.0) {
        error = "the note must last more than 0 and at most 3600 seconds";
        return false;
    }
    const uint32_t length = std::max<uint32_t>(1, uint32_t(std::lrint(request.seconds * TICKS_PER_SECOND)));
    ImageBuilder b;
    b.timeDivision = 96;
    b.endTick = length;
    b.tempo(0, 500000);
    b.globals = request.globals;
    b.patches = {request.patch};
    const int channel = request.speechText.empty() ? 0 : SPEECH_CHANNEL;
    b.note(channel, 0, request.note, request.velocity).note(channel, length, request.note, 0);
    if (!request.speechText.empty())
        b.speechTexts = {request.speechText};
    return b.build(image, error);
}

}  // namespace tallisk
