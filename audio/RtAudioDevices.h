// Helpers shared by the RtAudio outputs: choosing the output device, and ALSA's own messages kept quiet.
#pragma once

#include <string>

class RtAudio;

// The default output, or the device whose name is `wanted`, or else the first whose name
// contains it; false with the reason when there is none.
bool chooseOutputDevice(RtAudio& audio, const std::string& wanted, unsigned int& device, std::string& name,
                        std::string& reason);

// ALSA's library prints its configuration errors itself; the reason a device cannot be had
// is reported by the caller, from RtAudio's message.
void silenceAlsaErrors();

// The interfaces tried, in order, when none is named.
constexpr const char* DEFAULT_AUDIO_APIS[] = {"pulse", "alsa", "jack"};
