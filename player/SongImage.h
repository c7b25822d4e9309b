// The song image: header, planar event streams and the three blocks, read in place.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SONG_CHANNELS = 16;
constexpr int CONTROLLER_STREAMS = 7;  // controllers 1 to 7
constexpr uint32_t HEADER_SIZE = 12;
constexpr uint32_t TEMPO_EVENT_SIZE = 10;
constexpr uint32_t NOTE_EVENT_SIZE = 5;
constexpr uint32_t PROGRAM_EVENT_SIZE = 4;
constexpr uint32_t BEND_EVENT_SIZE = 5;
constexpr uint32_t CONTROLLER_EVENT_SIZE = 4;
constexpr uint32_t MAX_GLOBAL_BLOCK = 16384;
constexpr uint32_t MAX_PATCH_MAP = 1048576;
constexpr uint32_t MAX_SPEECH_BLOCK = 8191;
constexpr int SPEECH_TEXT_SLOTS = 256;

extern const char DEFAULT_SPEECH_TEXT[];

// One planar stream: field k of event i is data[k * count + i].
struct EventStream {
    uint32_t count = 0;
    const uint8_t* data = nullptr;

    uint8_t field(uint32_t plane, uint32_t i) const { return data[size_t(plane) * count + i]; }
    // The 24-bit tick delta of event i, from its three low planes.
    uint32_t delta(uint32_t i) const
    {
        return uint32_t(field(0, i)) | uint32_t(field(1, i)) << 8 | uint32_t(field(2, i)) << 16;
    }
};

// The tempo stream keeps its 4-byte tempo value whole, between the delta and the signature planes.
struct TempoStream : EventStream {
    uint32_t microsecondsPerQuarter(uint32_t i) const
    {
        const uint8_t* p = data + size_t(3) * count + size_t(4) * i;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint8_t numerator(uint32_t i) const { return field(7, i); }
    uint8_t denominator(uint32_t i) const { return field(8, i); }
    uint8_t signatureExtra(uint32_t i) const { return field(9, i); }
};

struct ChannelStreams {
    EventStream notes;  // planes 3 and 4: note-number and velocity differences
    EventStream programs;
    EventStream bends;  // planes 3 and 4: first and second data byte differences
    EventStream controllers[CONTROLLER_STREAMS];
};

struct SongImage {
    const uint8_t* data = nullptr;
    uint32_t timeDivision = 0;
    uint32_t tickDivisor = 0;  // timeDivision * 10000
    uint32_t endTick = 0;
    TempoStream tempo;
    ChannelStreams channels[SONG_CHANNELS];
    uint32_t globalSize = 0;
    const uint8_t* globals = nullptr;
    uint32_t patchMapSize = 0;
    const uint8_t* patchMap = nullptr;
    uint32_t speechSize = 0;
    const uint8_t* speechBlock = nullptr;
    uint32_t speechTextCount = 0;  // texts stored in the block (0 when the defaults apply)
    // Entries beyond the stored count keep what an earlier parse left there.
    const char* speechTexts[SPEECH_TEXT_SLOTS] = {};

    // Trusts the image apart from the two block-size limits; an image from outside
    // goes through loadSongImage first.
    bool parse(const uint8_t* image);
};

uint32_t readU32(const uint8_t* p);
