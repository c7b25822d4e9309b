// Helpers shared by the RtAudio outputs: choosing the output device, and ALSA's own messages kept quiet.
#pragma once

#include <memory>
#include <string>

class RtAudio;
namespace tallisk {

// The device's thread feeds a buffer of tens of milliseconds, the stream's worker a ring of
// hundreds: the device's thread goes first.
constexpr int DEVICE_RT_PRIORITY = 2;

// The default output, or the device whose name is `wanted`, or else the first whose name
// contains it; false with the reason when there is none.
bool chooseOutputDevice(RtAudio& audio, const std::string& wanted, unsigned int& device, std::string& name,
                        std::string& reason);

// RtAudio on `api`, its warnings off, with the output device chosen as chooseOutputDevice
// does; null with the reason when the interface is not built in or has no such device.
// RtAudio's own errors are thrown as RtAudioError.
std::unique_ptr<RtAudio> openOutputApi(const std::string& api, const std::string& wanted, unsigned int& device,
                                       std::string& name, std::string& reason);

// ALSA's library prints its configuration errors itself; the reason a device cannot be had
// is reported by the caller, from RtAudio's message.
void silenceAlsaErrors();

// The PulseAudio default sink's rate, from the server PULSE_SERVER (or the usual one) names;
// 0 when there is no answer.
unsigned int pulseSinkRate(const char* clientName);

// The interfaces tried, in order, when none is named.
constexpr const char* DEFAULT_AUDIO_APIS[] = {"pulse", "alsa", "jack"};

}  // namespace tallisk
