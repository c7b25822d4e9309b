// Output device choice among RtAudio's devices.
#include "audio/RtAudioDevices.h"

#include <alsa/asoundlib.h>
#include <RtAudio.h>

#include <vector>

namespace {

void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void silenceAlsaErrors() { snd_lib_error_set_handler(silentAlsaError); }

bool chooseOutputDevice(RtAudio& audio, const std::string& wanted, unsigned int& device, std::string& name,
                        std::string& reason)
{
    const unsigned int count = audio.getDeviceCount();
    if (count == 0) {
        reason = "no server or device";
        return false;
    }
    std::vector<std::string> outputs(count);  // empty for a device without a stereo output
    for (unsigned int i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
        if (info.probed && info.outputChannels >= 2u)
            outputs[i] = info.name;
    }
    auto pick = [&](unsigned int i) {
        device = i;
        name = outputs[i];
        return true;
    };
    if (wanted.empty()) {
        const unsigned int preferred = audio.getDefaultOutputDevice();
        if (preferred < count && !outputs[preferred].empty())
            return pick(preferred);
        for (unsigned int i = 0; i < count; ++i)
            if (!outputs[i].empty())
                return pick(i);
        reason = "no stereo output device";
        return false;
    }
    for (unsigned int i = 0; i < count; ++i)
        if (!outputs[i].empty() && outputs[i] == wanted)
            return pick(i);
    for (unsigned int i = 0; i < count; ++i)
        if (!outputs[i].empty() && outputs[i].find(wanted) != std::string::npos)
            return pick(i);
    reason = "no output device named \"" + wanted + "\" (outputs:";
    for (const std::string& output : outputs)
        if (!output.empty())
            reason += " \"" + output + "\"";
    reason += ")";
    return false;
}

