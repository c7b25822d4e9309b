// Output device choice among RtAudio's devices.
#include "audio/RtAudioDevices.h"

#include <alsa/asoundlib.h>
#include <RtAudio.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <utility>

#include <vector>

namespace tallisk {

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


std::unique_ptr<RtAudio> openOutputApi(const std::string& api, const std::string& wanted, unsigned int& device,
                                       std::string& name, std::string& reason)
{
    const RtAudio::Api id = RtAudio::getCompiledApiByName(api);
    if (id == RtAudio::UNSPECIFIED) {
        reason = "not built into RtAudio";
        return nullptr;
    }
    auto audio = std::make_unique<RtAudio>(id);
    audio->showWarnings(false);
    if (!chooseOutputDevice(*audio, wanted, device, name, reason))
        return nullptr;
    return audio;
}

// The default sink's rate, from the server PULSE_SERVER (or the usual one) names; 0 when
// there is no answer.
unsigned int pulseSinkRate(const char* clientName)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr)
        return 0;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), clientName);
    unsigned int rate = 0;
    bool done = false;
    auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* result) {
        auto* answer = static_cast<std::pair<unsigned int*, bool*>*>(result);
        if (eol == 0 && info != nullptr)
            *answer->first = info->sample_spec.rate;
        if (eol != 0)
            *answer->second = true;
    };
    std::pair<unsigned int*, bool*> answer{&rate, &done};
    bool asked = false;
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A bounded number of turns: a server that hangs must not hang the player.
        for (int turn = 0; turn < 2000 && !done; ++turn) {
            if (pa_mainloop_iterate(loop, 0, nullptr) < 0)
                break;
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (state == PA_CONTEXT_READY && !asked) {
                pa_operation* op = pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", onSink, &answer);
                if (op == nullptr)
                    break;
                pa_operation_unref(op);
                asked = true;
            }
            if (!done)
                usleep(1000);
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return rate;
}

}  // namespace tallisk
