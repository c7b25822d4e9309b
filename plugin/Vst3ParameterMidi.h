// The MIDI messages a VST3 host sent in one block as parameter changes (program changes and
// controllers), handed from the VST3 entry point to the plugin it runs, on the processing
// thread.
#pragma once

#include <cstdint>

struct ParameterMidi {
    uint32_t frame;
    uint8_t message[3];
    uint8_t size;
};

struct BlockParameterMidi {
    static constexpr uint32_t CAPACITY = 1024;
    ParameterMidi messages[CAPACITY];
    uint32_t count = 0;  // in frame order
};

// Those of the block being processed on this thread; none outside a block.
const BlockParameterMidi& currentParameterMidi();
