// Writes a song image from events given in absolute ticks. Values are written as given,
// so that a fixture can also hold what the loader must reject; only what the format
// cannot express at all (a gap above 24 bits, events on a channel without notes) is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/SongImage.h"

namespace tallisk {

// A 90-byte patch with every parameter at `fill` and the given 3-byte routes appended.
std::vector<uint8_t> makePatch(const std::vector<uint8_t>& routes = {}, uint8_t fill = 0);
// A patch map: the patches' offsets, then the patches; program p is patches[p].
std::vector<uint8_t> patchMapBlock(const std::vector<std::vector<uint8_t>>& patches);

struct TempoEvent {
    uint32_t tick = 0;
    uint32_t microsecondsPerQuarter = 500000;
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t signatureExtra = 8;
};

struct NoteEvent {
    uint32_t tick = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;  // 0 ends the note
};

struct ValueEvent {
    uint32_t tick = 0;
    uint8_t value = 0;
};

struct BendEvent {
    uint32_t tick = 0;
    uint8_t low = 0;   // first data byte
    uint8_t high = 0;  // second data byte
};

struct ChannelEvents {
    std::vector<NoteEvent> notes;
    std::vector<ValueEvent> programs;
    std::vector<BendEvent> bends;
    std::vector<ValueEvent> controllers[CONTROLLER_STREAMS];  // controllers 1 to 7
};

class ImageBuilder {
public:
    ImageBuilder& tempo(uint32_t tick, uint32_t microsecondsPerQuarter, uint8_t numerator = 4,
                        uint8_t denominator = 4, uint8_t signatureExtra = 8);
    ImageBuilder& note(int channel, uint32_t tick, uint8_t note, uint8_t velocity);
    ImageBuilder& program(int channel, uint32_t tick, uint8_t program);
    ImageBuilder& bend(int channel, uint32_t tick, uint8_t low, uint8_t high);
    ImageBuilder& controller(int channel, int number, uint32_t tick, uint8_t value);

    // Events of one stream keep their given order within a tick. False, with `error` naming
    // the stream or the channel, when the format cannot express the events.
    bool build(std::vector<uint8_t>& image, std::string& error) const;

    uint32_t timeDivision = 96;
    uint32_t endTick = 0;
    std::vector<TempoEvent> tempoEvents;
    ChannelEvents channels[NUM_CHANNELS];
    std::vector<uint8_t> globals = std::vector<uint8_t>(22, 0);
    std::vector<std::vector<uint8_t>> patches = {makePatch()};  // program p is patches[p]
    std::vector<std::string> speechTexts;       // none: an empty speech block
};

}  // namespace tallisk
