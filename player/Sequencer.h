// Walks a song image tick by tick and turns the due events into one MIDI buffer per step.
#pragma once

#include <cstdint>

#include "player/SongImage.h"
#include "player/StreamDecoder.h"

constexpr uint32_t STATE_STOPPED = 0;
constexpr uint32_t STATE_ENDED = 1;
constexpr uint32_t STATE_PLAYING = 2;
constexpr uint32_t NO_EVENT = 0xFFFFFFFFu;
constexpr uint32_t MIDI_BUFFER_SIZE = 4096;

// Where each of a channel's streams stands, with the values it sent last.
struct ChannelCursor {
    StreamDecoder notes;     // note number, velocity
    StreamDecoder programs;
    StreamDecoder bends;     // first and second data byte
    StreamDecoder controllers[CONTROLLER_STREAMS];
    // The earliest next tick of the channel's unfinished streams (NO_EVENT when none): a
    // step passes over a channel where it is not the current tick.
    uint32_t nextTick = NO_EVENT;
};

class Sequencer {
public:
    // Rewinds to tick 0. The song must outlive every later call.
    void reset(const SongImage& song);
    // Sends the events of the next event tick into midiBuffer; false (and nothing
    // written) unless the state is STATE_PLAYING.
    bool step();
    // Frames from currentTick to nextEventTick; call right after a step that left
    // the state at STATE_PLAYING.
    uint32_t nextInterval();
    // Whether the coming interval's frame count fits 32 bits (the format's limit).
    bool nextIntervalFits() const;

    const SongImage* song = nullptr;
    uint32_t state = STATE_STOPPED;
    uint32_t sampleRate = 0;
    uint32_t currentTick = 0;
    uint32_t nextEventTick = NO_EVENT;
    StreamDecoder tempoCursor;  // the next tempo event and its tick
    uint32_t tempoFactor = 0;
    uint32_t numerator = 4;
    uint32_t denominator = 4;
    uint32_t signatureExtra = 8;
    ChannelCursor cursors[SONG_CHANNELS];
    uint32_t remainderSum = 0;
    uint32_t midiLength = 0;  // bytes of the latest step, end marker included
    // Set when a step's events did not fit; the messages that did not fit were dropped.
    bool midiOverflow = false;
    // Set when a data byte of the latest step is above 127, which only an image that the
    // loader refuses can hold: such a byte may read as a status, a reset among them.
    bool midiDataAbove127 = false;
    uint8_t midiBuffer[MIDI_BUFFER_SIZE] = {};

private:
    void writeMessage(uint8_t status, const uint8_t* data, uint32_t count);
    // The events of one channel due at the current tick; returns the channel's next tick. A
    // call of its own, so that the loop over the channels, which most steps pass through
    // without work, keeps its registers.
    uint32_t stepChannel(int c, const ChannelStreams& streams, ChannelCursor& cursor);
    static void lowerNextTick(const EventStream& stream, const StreamDecoder& cursor, uint32_t& tick)
    {
        if (cursor.pending(stream) && cursor.tick < tick)
            tick = cursor.tick;
    }
    bool due(const EventStream& stream, const StreamDecoder& cursor) const
    {
        return cursor.pending(stream) && cursor.tick == currentTick;
    }

    uint8_t lastStatus = 0;
};
