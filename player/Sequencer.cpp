// Tick walking and the exact tick-to-frame conversion.
#include "player/Sequencer.h"

#include "synth/Synth.h"

namespace {

void rewind(const EventStream& stream, StreamCursor& cursor, uint32_t& channelNextTick)
{
    cursor.index = 0;
    cursor.nextTick = 0;
    if (stream.count == 0)
        return;
    cursor.nextTick = stream.delta(0);
    if (cursor.nextTick < channelNextTick)
        channelNextTick = cursor.nextTick;
}

} // namespace

void Sequencer::reset(const SongImage& image)
{
    song = &image;
    currentTick = 0;
    nextEventTick = NO_EVENT;
    tempoIndex = 0;
    if (image.tempo.count != 0) {
        nextTempoTick = image.tempo.delta(0);
        nextEventTick = nextTempoTick;
    }
    for (int c = 0; c < NUM_CHANNELS; ++c) {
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
        cursor.lastNote = cursor.lastVelocity = cursor.lastProgram = 0;
        cursor.lastBendLow = cursor.lastBendHigh = 0;
        for (uint8_t& value : cursor.lastController)
            value = 0;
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

inline void Sequencer::advance(const EventStream& stream, StreamCursor& cursor)
{
    ++cursor.index;
    if (cursor.index < stream.count)
        cursor.nextTick = currentTick + stream.delta(cursor.index);
}

inline void Sequencer::lowerNextTick(const EventStream& stream, const StreamCursor& cursor, uint32_t& tick)
{
    if (cursor.index < stream.count && cursor.nextTick < tick)
        tick = cursor.nextTick;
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
    if (tempoIndex < tempo.count && currentTick == nextTempoTick) {
        tempoFactor = (sampleRate / 100) * tempo.microsecondsPerQuarter(tempoIndex);
        numerator = tempo.numerator(tempoIndex);
        denominator = tempo.denominator(tempoIndex);
        signatureExtra = tempo.signatureExtra(tempoIndex);
        ++tempoIndex;
        if (tempoIndex < tempo.count)
            nextTempoTick = currentTick + tempo.delta(tempoIndex);
    }
    if (tempoIndex < tempo.count)
        nextEventTick = nextTempoTick;

    for (int c = 0; c < NUM_CHANNELS; ++c) {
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
        uint32_t channelNextTick = NO_EVENT;

        // Program, controllers and bend send at most one event per step each, so that
        // several at one tick arrive in successive steps.
        if (due(streams.programs, cursor.programs)) {
            cursor.lastProgram = uint8_t(cursor.lastProgram + streams.programs.value(0, cursor.programs.index));
            writeMessage(uint8_t(0xC0 + c), &cursor.lastProgram, 1);
            advance(streams.programs, cursor.programs);
        }
        lowerNextTick(streams.programs, cursor.programs, channelNextTick);

        for (int k = 0; k < CONTROLLER_STREAMS; ++k) {
            const EventStream& stream = streams.controllers[k];
            StreamCursor& at = cursor.controllers[k];
            if (due(stream, at)) {
                cursor.lastController[k] = uint8_t(cursor.lastController[k] + stream.value(0, at.index));
                const uint8_t data[2] = {uint8_t(k + 1), cursor.lastController[k]};
                writeMessage(uint8_t(0xB0 + c), data, 2);
                advance(stream, at);
            }
            lowerNextTick(stream, at, channelNextTick);
        }

        if (due(streams.bends, cursor.bends)) {
            cursor.lastBendLow = uint8_t(cursor.lastBendLow + streams.bends.value(0, cursor.bends.index));
            cursor.lastBendHigh = uint8_t(cursor.lastBendHigh + streams.bends.value(1, cursor.bends.index));
            const uint8_t data[2] = {cursor.lastBendLow, cursor.lastBendHigh};
            writeMessage(uint8_t(0xE0 + c), data, 2);
            advance(streams.bends, cursor.bends);
        }
        lowerNextTick(streams.bends, cursor.bends, channelNextTick);

        while (due(streams.notes, cursor.notes)) {
            cursor.lastNote = uint8_t(cursor.lastNote + streams.notes.value(0, cursor.notes.index));
            cursor.lastVelocity = uint8_t(cursor.lastVelocity + streams.notes.value(1, cursor.notes.index));
            const uint8_t data[2] = {cursor.lastNote, cursor.lastVelocity};
            writeMessage(uint8_t(0x90 + c), data, 2);
            advance(streams.notes, cursor.notes);
        }
        lowerNextTick(streams.notes, cursor.notes, channelNextTick);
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
