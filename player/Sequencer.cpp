// Tick walking and the exact tick-to-frame conversion.
#include "player/Sequencer.h"

#include "synth/Synth.h"

namespace {

void rewind(const EventStream& stream, StreamDecoder& cursor, uint32_t& channelNextTick)
{
    cursor.rewind(stream);
    if (cursor.pending(stream) && cursor.tick < channelNextTick)
        channelNextTick = cursor.tick;
}

} // namespace

void Sequencer::reset(const SongImage& image)
{
    song = &image;
    currentTick = 0;
    nextEventTick = NO_EVENT;
    tempoCursor.rewind(image.tempo);
    if (tempoCursor.pending(image.tempo))
        nextEventTick = tempoCursor.tick;
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        const ChannelStreams& streams = image.channels[c];
        if (streams.notes.count == 0)
            continue;  // such a channel's cursor is left as it was
        ChannelCursor& cursor = cursors[c];
        cursor.nextTick = NO_EVENT;
        rewind(streams.notes, cursor.notes, cursor.nextTick);
        rewind(streams.programs, cursor.programs, cursor.nextTick);
        rewind(streams.bends, cursor.bends, cursor.nextTick);
        for (int k = 0; k < CONTROLLER_STREAMS; ++k)
            rewind(streams.controllers[k], cursor.controllers[k], cursor.nextTick);
        if (cursor.nextTick < nextEventTick)
            nextEventTick = cursor.nextTick;
    }
    // 500000 microseconds per quarter until the first tempo event; sampleRate * 5000
    // exactly, not (sampleRate / 100) * 500000.
    tempoFactor = sampleRate * 5000u;
    numerator = 4;
    denominator = 4;
    signatureExtra = 8;
    remainderSum = 0;
}

inline void Sequencer::writeMessage(uint8_t status, const uint8_t* data, uint32_t count)
{
    uint32_t size = count + (status != lastStatus ? 1 : 0);
    // One byte stays free for the end marker.
    if (midiLength + size > MIDI_BUFFER_SIZE - 1) {
        midiOverflow = true;
        return;
    }
    if (status != lastStatus) {
        midiBuffer[midiLength++] = status;
        lastStatus = status;
    }
    for (uint32_t i = 0; i < count; ++i) {
        midiDataAbove127 |= data[i] > 127;
        midiBuffer[midiLength++] = data[i];
    }
}

uint32_t Sequencer::stepChannel(int c, const ChannelStreams& streams, ChannelCursor& cursor)
{
    uint32_t channelNextTick = NO_EVENT;

    // Program, controllers and bend send at most one event per step each, so that
    // several at one tick arrive in successive steps.
    if (due(streams.programs, cursor.programs)) {
        cursor.programs.take(streams.programs, 1);
        writeMessage(uint8_t(0xC0 + c), cursor.programs.values, 1);
    }
    lowerNextTick(streams.programs, cursor.programs, channelNextTick);

    for (int k = 0; k < CONTROLLER_STREAMS; ++k) {
        const EventStream& stream = streams.controllers[k];
        StreamDecoder& at = cursor.controllers[k];
        if (due(stream, at)) {
            at.take(stream, 1);
            const uint8_t data[2] = {uint8_t(k + 1), at.values[0]};
            writeMessage(uint8_t(0xB0 + c), data, 2);
        }
        lowerNextTick(stream, at, channelNextTick);
    }

    if (due(streams.bends, cursor.bends)) {
        cursor.bends.take(streams.bends, 2);
        // Copied first: the buffer's byte stores would have the decoder reloaded after each.
        const uint8_t data[2] = {cursor.bends.values[0], cursor.bends.values[1]};
        writeMessage(uint8_t(0xE0 + c), data, 2);
    }
    lowerNextTick(streams.bends, cursor.bends, channelNextTick);

    while (due(streams.notes, cursor.notes)) {
        cursor.notes.take(streams.notes, 2);
        const uint8_t data[2] = {cursor.notes.values[0], cursor.notes.values[1]};
        writeMessage(uint8_t(0x90 + c), data, 2);
    }
    lowerNextTick(streams.notes, cursor.notes, channelNextTick);
    return channelNextTick;
}

bool Sequencer::step()
{
    if (state != STATE_PLAYING)
        return false;
    const SongImage& image = *song;
    currentTick = nextEventTick;
    nextEventTick = NO_EVENT;
    midiLength = 0;
    midiOverflow = false;
    midiDataAbove127 = false;
    lastStatus = 0;

    const TempoStream& tempo = image.tempo;
    if (due(tempo, tempoCursor)) {
        // Tempo values are whole, not differences.
        const uint32_t i = tempoCursor.index;
        tempoFactor = (sampleRate / 100) * tempo.microsecondsPerQuarter(i);
        numerator = tempo.numerator(i);
        denominator = tempo.denominator(i);
        signatureExtra = tempo.signatureExtra(i);
        tempoCursor.take(tempo, 0);
    }
    if (tempoCursor.pending(tempo))
        nextEventTick = tempoCursor.tick;

    for (int c = 0; c < SONG_CHANNELS; ++c) {
        const ChannelStreams& streams = image.channels[c];
        if (streams.notes.count == 0)
            continue;
        ChannelCursor& cursor = cursors[c];
        // Every unfinished stream's next tick is at or after the current tick, the least of
        // them all: a channel whose earliest is later has nothing due and keeps its earliest.
        if (cursor.nextTick != currentTick) {
            if (cursor.nextTick < nextEventTick)
                nextEventTick = cursor.nextTick;
            continue;
        }
        const uint32_t channelNextTick = stepChannel(c, streams, cursor);
        cursor.nextTick = channelNextTick;
        if (channelNextTick < nextEventTick)
            nextEventTick = channelNextTick;
    }

    midiBuffer[midiLength++] = MIDI_END_MARKER;
    if (nextEventTick == NO_EVENT || nextEventTick > image.endTick)
        state = STATE_ENDED;
    return true;
}

uint32_t Sequencer::nextInterval()
{
    uint32_t ticks = nextEventTick - currentTick;
    uint64_t product = uint64_t(ticks) * tempoFactor;
    uint32_t frames = uint32_t(product / song->tickDivisor);
    uint32_t remainder = uint32_t(product % song->tickDivisor);
    uint32_t sum = remainderSum + remainder;
    // The carry comes only when the 32-bit sum wraps, not when it reaches the divisor.
    if (sum < remainderSum)
        ++frames;
    remainderSum = sum;
    return frames;
}

bool Sequencer::nextIntervalFits() const
{
    uint64_t product = uint64_t(nextEventTick - currentTick) * tempoFactor;
    // One more frame may come from the remainder carry.
    return product / song->tickDivisor < 0xFFFFFFFFu;
}
