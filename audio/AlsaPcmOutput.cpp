// ALSA's library: its functions looked up once, the default PCM device in blocking writes.
#include "audio/AlsaPcmOutput.h"

#include <mutex>

#include <alsa/asoundlib.h>

#include "audio/RingDevice.h"
#include "audio/SharedLibrary.h"

namespace tallisk {

namespace {

// The device's buffer, as PulseAudio's target: sound close behind the window.
constexpr unsigned int LATENCY_US = 50000;

struct AlsaLibrary {
    SharedLibrary library;
    decltype(&snd_pcm_open) pcmOpen = nullptr;
    decltype(&snd_pcm_set_params) setParams = nullptr;
    decltype(&snd_pcm_writei) writei = nullptr;
    decltype(&snd_pcm_recover) recover = nullptr;
    decltype(&snd_pcm_close) pcmClose = nullptr;
    decltype(&snd_strerror) strerror = nullptr;
    decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
    bool loaded = false;
    std::string reason;
};

// The library prints its configuration errors itself; the reason a device cannot be had is
// reported once, by the ring.
void silentError(const char*, int, const char*, int, const char*, ...) {}

const AlsaLibrary& alsaLibrary()
{
    static AlsaLibrary alsa;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string& reason = alsa.reason;
        alsa.loaded = alsa.library.load({"libasound.so.2"}, reason) &&
                      alsa.library.find("snd_pcm_open", alsa.pcmOpen, reason) &&
                      alsa.library.find("snd_pcm_set_params", alsa.setParams, reason) &&
                      alsa.library.find("snd_pcm_writei", alsa.writei, reason) &&
                      alsa.library.find("snd_pcm_recover", alsa.recover, reason) &&
                      alsa.library.find("snd_pcm_close", alsa.pcmClose, reason) &&
                      alsa.library.find("snd_strerror", alsa.strerror, reason) &&
                      alsa.library.find("snd_lib_error_set_handler", alsa.setErrorHandler, reason);
        if (alsa.loaded)
            alsa.setErrorHandler(silentError);
    });
    return alsa;
}

} // namespace

bool AlsaPcmOutput::open(std::string& reason)
{
    close();
    const AlsaLibrary& alsa = alsaLibrary();
    if (!alsa.loaded) {
        reason = alsa.reason;
        return false;
    }
    int result = alsa.pcmOpen(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (result < 0) {
        pcm = nullptr;
        reason = std::string("default device: ") + alsa.strerror(result);
        return false;
    }
    result = alsa.setParams(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, OUTPUT_CHANNELS,
                            DEFAULT_SAMPLE_RATE, 1,
                            LATENCY_US);
    if (result < 0) {
        reason = std::string("default device: ") + alsa.strerror(result);
        close();
        return false;
    }
    return true;
}

bool AlsaPcmOutput::write(const int16_t* samples, uint32_t frames)
{
    if (pcm == nullptr)
        return false;
    const AlsaLibrary& alsa = alsaLibrary();
    while (frames > 0) {
        snd_pcm_sframes_t written = alsa.writei(pcm, samples, frames);
        if (written < 0) {
            // An underrun or a suspend is mended in place; anything else is a lost device.
            if (alsa.recover(pcm, int(written), 1) < 0)
                return false;
            continue;
        }
        samples += written * OUTPUT_CHANNELS;
        frames -= uint32_t(written);
    }
    return true;
}

void AlsaPcmOutput::close()
{
    if (pcm != nullptr)
        alsaLibrary().pcmClose(pcm);
    pcm = nullptr;
}

}  // namespace tallisk
