// Decoding a MidiBuffer into messages.
#include "synth/MidiInput.h"

namespace tallisk {

namespace {

// Indexed by the status byte's high nibble minus 8.
constexpr uint8_t DATA_BYTES[8] = {2, 2, 2, 2, 1, 1, 2, 0};

} // namespace

const uint8_t* readMidiMessage(const uint8_t* p, int32_t& runningStatus, MidiMessage& message)
{
    const uint8_t b = *p;
    if (b & 0x80) {
        if (b == MIDI_END_MARKER)
            return nullptr;
        runningStatus = b;
        ++p;
    } else if (runningStatus >= 0xF0) {
        // System messages take no data bytes, so a data byte here could never be consumed:
        // stop instead of reading it forever.
        return nullptr;
    }
    if (runningStatus < 0x80)
        return nullptr;
    const int kind = (runningStatus >> 4) - 8;
    message.kind = MidiKind(kind);
    message.status = uint8_t(runningStatus);
    message.channel = uint8_t(runningStatus & 0x0F);
    message.data[0] = DATA_BYTES[kind] > 0 ? p[0] : 0;
    message.data[1] = DATA_BYTES[kind] > 1 ? p[1] : 0;
    return p + DATA_BYTES[kind];
}

}  // namespace tallisk
