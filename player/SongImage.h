// The song image: header, planar event streams and the three blocks, read in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/LittleEndian.h"
#include "synth/PatchMap.h"

constexpr int SONG_CHANNELS = 16;
constexpr int CONTROLLER_STREAMS = 7;  // controllers 1 to 7
constexpr uint32_t HEADER_SIZE = 12;
// Every stream is planar: first the three bytes of each event's 24-bit tick delta, plane by
// plane, then its value planes. A value plane holds differences from the previous event's
// value, modulo 256, so that repeated values compress.
constexpr int DELTA_PLANES = 3;

// The tempo stream: the delta planes, each event's tempo in microseconds per quarter note
// whole (four bytes, little-endian), then the numerator, denominator and extra planes.
constexpr uint32_t TEMPO_EVENT_SIZE = 10;
constexpr uint32_t TEMPO_VALUE_PLANE = 3;
constexpr uint32_t TEMPO_NUMERATOR_PLANE = 7;
constexpr uint32_t TEMPO_DENOMINATOR_PLANE = 8;
constexpr uint32_t TEMPO_EXTRA_PLANE = 9;

// A channel's streams, in image order. A channel without notes stores only its empty note
// stream; the others are left out.
constexpr int CHANNEL_STREAMS = 3 + CONTROLLER_STREAMS;
constexpr int NOTE_STREAM = 0;
constexpr int PROGRAM_STREAM = 1;
constexpr int BEND_STREAM = 2;
constexpr int FIRST_CONTROLLER_STREAM = 3;  // controllers 1 to 7

struct StreamLayout {
    const char* name;  // in messages: "channel 3 " + name
    int valuePlanes;
    const char* valueNames[2];
    constexpr uint32_t eventSize() const { return uint32_t(DELTA_PLANES + valuePlanes); }
};

constexpr StreamLayout CHANNEL_STREAM_LAYOUT[CHANNEL_STREAMS] = {
    {"note stream", 2, {"note number", "velocity"}},
    {"program stream", 1, {"program"}},
    {"bend stream", 2, {"first data byte", "second data byte"}},
    {"controller 1 stream", 1, {"value"}},
    {"controller 2 stream", 1, {"value"}},
    {"controller 3 stream", 1, {"value"}},
    {"controller 4 stream", 1, {"value"}},
    {"controller 5 stream", 1, {"value"}},
    {"controller 6 stream", 1, {"value"}},
    {"controller 7 stream", 1, {"value"}},
};
constexpr uint32_t NOTE_EVENT_SIZE = CHANNEL_STREAM_LAYOUT[NOTE_STREAM].eventSize();
constexpr uint32_t PROGRAM_EVENT_SIZE = CHANNEL_STREAM_LAYOUT[PROGRAM_STREAM].eventSize();
constexpr uint32_t BEND_EVENT_SIZE = CHANNEL_STREAM_LAYOUT[BEND_STREAM].eventSize();
constexpr uint32_t CONTROLLER_EVENT_SIZE = CHANNEL_STREAM_LAYOUT[FIRST_CONTROLLER_STREAM].eventSize();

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
    // Value plane v of event i: a difference from event i - 1.
    uint8_t value(int v, uint32_t i) const { return field(uint32_t(DELTA_PLANES + v), i); }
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
        return readLe32(data + size_t(TEMPO_VALUE_PLANE) * count + size_t(4) * i);
    }
    uint8_t numerator(uint32_t i) const { return field(TEMPO_NUMERATOR_PLANE, i); }
    uint8_t denominator(uint32_t i) const { return field(TEMPO_DENOMINATOR_PLANE, i); }
    uint8_t signatureExtra(uint32_t i) const { return field(TEMPO_EXTRA_PLANE, i); }
};

struct ChannelStreams {
    EventStream notes;
    EventStream programs;
    EventStream bends;
    EventStream controllers[CONTROLLER_STREAMS];

    // Stream s of CHANNEL_STREAM_LAYOUT.
    EventStream& stream(int s)
    {
        return s == NOTE_STREAM ? notes : s == PROGRAM_STREAM ? programs : s == BEND_STREAM ? bends
                                                                            : controllers[s - FIRST_CONTROLLER_STREAM];
    }
    const EventStream& stream(int s) const { return const_cast<ChannelStreams*>(this)->stream(s); }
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

    PatchMap patches() const { return PatchMap{patchMap}; }
    // 0 for a block too short to hold the table's first offset.
    uint32_t patchCount() const { return patchMapSize < 4 ? 0 : patches().patchCount(); }
};
