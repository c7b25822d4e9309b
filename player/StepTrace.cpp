// Formats sequencer steps as text.
#include "player/StepTrace.h"

namespace tallisk {

std::string formatStep(const Sequencer& seq, uint32_t framesToNext)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string line = "tick=" + std::to_string(seq.currentTick) + " next=" + std::to_string(framesToNext) + " midi=";
    for (uint32_t i = 0; i < seq.midiLength; ++i) {
        if (i != 0)
            line += ' ';
        line += HEX[seq.midiBuffer[i] >> 4];
        line += HEX[seq.midiBuffer[i] & 15];
    }
    return line;
}

std::vector<std::string> traceSong(const SongImage& song, uint32_t sampleRate)
{
    std::vector<std::string> lines;
    Sequencer seq;
    seq.sampleRate = sampleRate;
    seq.reset(song);
    seq.state = STATE_PLAYING;
    while (seq.state == STATE_PLAYING) {
        seq.step();
        uint32_t next = seq.state == STATE_PLAYING ? seq.nextInterval() : 0;
        lines.push_back(formatStep(seq, next));
    }
    return lines;
}

}  // namespace tallisk
