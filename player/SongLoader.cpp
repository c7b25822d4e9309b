// Checks an outside song image field by field, then walks it once as the player would.
#include "player/SongLoader.h"

#include <cstring>
#include <string>

#include "player/ByteReader.h"
#include "player/Sequencer.h"
#include "player/StreamDecoder.h"
#include "synth/PatchMap.h"

namespace {

constexpr uint32_t MAX_SPEECH_TEXTS = uint32_t(SPEECH_TEXT_SLOTS);
constexpr uint32_t MAX_TIME_DIVISION = 0xFFFFFFFFu / 10000u;

struct Fault {
    std::string message;
    size_t offset = NO_OFFSET;
};

// The highest program a channel's stream decodes to, and where.
struct ProgramUse {
    int value = -1;
    size_t offset = NO_OFFSET;
};

class Checker {
public:
    Checker(const uint8_t* data, size_t size, uint32_t rate) : data_(data), in_(data, size), rate_(rate) {}

    bool run();
    Fault fault;

private:
    bool fail(std::string message, size_t offset)
    {
        fault = {std::move(message), offset};
        return false;
    }
    size_t offsetOf(const uint8_t* p) const { return size_t(p - data_); }

    bool header();
    bool tempo();
    bool channel(int c);
    bool stream(const std::string& name, uint32_t eventSize, int valuePlanes, const char* const* valueNames,
                ProgramUse* programs);
    bool globals();
    bool patchMap();
    bool speech();

    const uint8_t* data_;
    ByteReader in_;
    uint32_t rate_;
    ProgramUse programs_[SONG_CHANNELS];
    bool anyNotes_ = false;
};

bool Checker::run()
{
    if (rate_ == 0)
        return fail("sample rate 0 Hz", NO_OFFSET);
    if (uint64_t(rate_) * 5000u > 0xFFFFFFFFu)
        return fail("sample rate " + std::to_string(rate_) + " Hz is too high for the tick arithmetic", NO_OFFSET);
    if (!header() || !tempo())
        return false;
    for (int c = 0; c < SONG_CHANNELS; ++c)
        if (!channel(c))
            return false;
    if (!globals() || !patchMap() || !speech())
        return false;
    if (in_.remaining() != 0)
        return fail(std::to_string(in_.remaining()) + " bytes after the end of the speech block", in_.offset());
    return true;
}

bool Checker::header()
{
    uint32_t timeDivision = 0, endTick = 0, count = 0;
    if (!in_.readU32(timeDivision) || !in_.readU32(endTick) || !in_.readU32(count))
        return fail("truncated header: 12 bytes needed", 0);
    if (timeDivision == 0)
        return fail("timeDivision is 0", 0);
    if (timeDivision > MAX_TIME_DIVISION)
        return fail("timeDivision " + std::to_string(timeDivision) + " overflows 32 bits when multiplied by 10000",
                    0);
    return true;
}

bool Checker::tempo()
{
    uint32_t count = readLe32(data_ + 8);
    const uint8_t* base = in_.here();
    size_t start = in_.offset();
    if (!in_.skip(uint64_t(count) * TEMPO_EVENT_SIZE))
        return fail("tempo stream of " + std::to_string(count) + " events runs past the end of the image", start);
    TempoStream stream;
    stream.count = count;
    stream.data = base;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t factor = uint64_t(rate_ / 100) * stream.microsecondsPerQuarter(i);
        if (factor > 0xFFFFFFFFu)
            return fail("tempo event " + std::to_string(i) + ": " + std::to_string(stream.microsecondsPerQuarter(i)) +
                            " microseconds per quarter overflow the tempo factor at " + std::to_string(rate_) + " Hz",
                        start + size_t(TEMPO_VALUE_PLANE) * count + size_t(4) * i);
    }
    return true;
}

bool Checker::stream(const std::string& name, uint32_t eventSize, int valuePlanes, const char* const* valueNames,
                     ProgramUse* programs)
{
    size_t countAt = in_.offset();
    uint32_t count = 0;
    if (!in_.readU32(count))
        return fail("truncated " + name + ": count missing", countAt);
    const EventStream events{count, in_.here()};
    if (!in_.skip(uint64_t(count) * eventSize))
        return fail(name + " of " + std::to_string(count) + " events runs past the end of the image", countAt);
    // Decoded values go out as MIDI data bytes. Plane by plane, so that the fault named
    // first is the one nearest the image's start.
    for (int v = 0; v < valuePlanes; ++v) {
        StreamDecoder decoder;
        decoder.rewind(events);
        while (decoder.pending(events)) {
            const uint32_t i = decoder.index;
            decoder.take(events, valuePlanes);
            const uint8_t value = decoder.values[v];
            const size_t at = offsetOf(events.data) + size_t(DELTA_PLANES + v) * count + i;
            if (value > 127)
                return fail(name + " event " + std::to_string(i) + ": " + valueNames[v] + " decodes to " +
                                std::to_string(value) + ", above 127",
                            at);
            if (programs != nullptr && int(value) > programs->value)
                *programs = {value, at};
        }
    }
    return true;
}

bool Checker::channel(int c)
{
    // Numbered from 1, as info and the compiler show channels.
    std::string prefix = "channel " + std::to_string(c + 1) + " ";
    uint32_t notes = 0;
    if (in_.remaining() >= 4)
        notes = readLe32(in_.here());
    for (int s = 0; s < CHANNEL_STREAMS; ++s) {
        const StreamLayout& layout = CHANNEL_STREAM_LAYOUT[s];
        if (!stream(prefix + layout.name, layout.eventSize(), layout.valuePlanes, layout.valueNames,
                    s == PROGRAM_STREAM ? &programs_[c] : nullptr))
            return false;
        if (notes == 0)
            return true;
        anyNotes_ = true;
    }
    return true;
}

bool Checker::globals()
{
    size_t at = in_.offset();
    uint32_t size = 0;
    if (!in_.readU32(size))
        return fail("truncated global block: size missing", at);
    if (size > MAX_GLOBAL_BLOCK)
        return fail("global block of " + std::to_string(size) + " bytes exceeds " + std::to_string(MAX_GLOBAL_BLOCK),
                    at);
    // The synthesizer always reads the first 22 bytes.
    if (size < GLOBAL_PARAM_COUNT)
        return fail("global block of " + std::to_string(size) + " bytes is shorter than the " +
                        std::to_string(GLOBAL_PARAM_COUNT) + " the synthesizer reads",
                    at);
    const uint8_t* block = in_.here();
    if (!in_.skip(size))
        return fail("global block of " + std::to_string(size) + " bytes runs past the end of the image", at);
    // Parameters are 7-bit: a larger byte would reach the effects unclamped.
    for (uint32_t i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        if (block[i] > 127)
            return fail("global parameter " + std::to_string(i) + " is " + std::to_string(block[i]) + ", above 127",
                        at + 4 + i);
    return true;
}

bool Checker::patchMap()
{
    size_t at = in_.offset();
    uint32_t size = 0;
    if (!in_.readU32(size))
        return fail("truncated patch map: size missing", at);
    if (size > MAX_PATCH_MAP)
        return fail("patch map of " + std::to_string(size) + " bytes exceeds " + std::to_string(MAX_PATCH_MAP), at);
    const uint8_t* map = in_.here();
    size_t start = in_.offset();
    if (!in_.skip(size))
        return fail("patch map of " + std::to_string(size) + " bytes runs past the end of the image", at);

    // Every channel starts on program 0 and the synthesizer reads its patch every frame.
    if (size < 4)
        return fail("patch map holds no patches; program 0 is always used", start);
    const PatchMap patches{map};
    uint32_t first = patches.offset(0);
    if (first == 0 || first % 4 != 0 || first > size)
        return fail("patch map's first offset " + std::to_string(first) +
                        " is not a table length inside the block (a non-zero multiple of 4)",
                    start);
    uint32_t count = patches.patchCount();
    for (uint32_t p = 0; p < count; ++p) {
        uint32_t offset = patches.offset(p);
        size_t entry = start + 4 * p;
        std::string name = "patch " + std::to_string(p);
        if (uint64_t(offset) + PATCH_HEADER_SIZE > size)
            return fail(name + " at block offset " + std::to_string(offset) + " runs past the end of the patch map",
                        entry);
        const Patch patch = patches.patch(p);
        if (uint64_t(offset) + patch.size() > size)
            return fail(name + " with " + std::to_string(patch.routeCount()) +
                            " modulation routes runs past the end of the patch map",
                        start + offset + MOD_COUNT_INDEX);
        // An unmodulated parameter reaches its module unclamped, and past 127 the modules'
        // conversions leave the ranges they are made for.
        for (uint32_t k = 0; k < POLYPHONY_INDEX; ++k)
            if (patch[k] > 127)
                return fail(name + " parameter " + std::to_string(k) + " is " + std::to_string(patch[k]) +
                                ", above 127",
                            start + offset + k);
    }
    for (int c = 0; c < SONG_CHANNELS; ++c)
        if (programs_[c].value >= int(count))
            return fail("channel " + std::to_string(c + 1) + " selects program " + std::to_string(programs_[c].value) +
                            " but the patch map holds " + std::to_string(count) + " patches",
                        programs_[c].offset);
    return true;
}

bool Checker::speech()
{
    size_t at = in_.offset();
    uint32_t size = 0;
    if (!in_.readU32(size))
        return fail("truncated speech block: size missing", at);
    const uint8_t* block = in_.here();
    size_t start = in_.offset();
    if (!in_.skip(size))
        return fail("speech block of " + std::to_string(size) + " bytes runs past the end of the image", at);
    if (size == 0 || size > MAX_SPEECH_BLOCK)
        return true;  // the default text applies; the block is not read
    if (size < 4)
        return fail("speech block of " + std::to_string(size) + " bytes has no room for its text count", start);
    uint32_t count = readLe32(block);
    if (count > MAX_SPEECH_TEXTS)
        return fail("speech block holds " + std::to_string(count) + " texts, more than " +
                        std::to_string(MAX_SPEECH_TEXTS),
                    start);
    if (4 + uint64_t(count) * 4 > size)
        return fail("speech block's table of " + std::to_string(count) + " offsets runs past its end", start);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = readLe32(block + 4 + 4 * i);
        size_t entry = start + 4 + 4 * i;
        if (offset >= size || std::memchr(block + offset, 0, size - offset) == nullptr)
            return fail("speech text " + std::to_string(i) + " at block offset " + std::to_string(offset) +
                            " is not zero-terminated inside the block",
                        entry);
    }
    return true;
}

// A full walk: no step may overflow the MIDI buffer, no interval or total length 32 bits.
bool walk(const SongImage& song, uint32_t rate, uint64_t& total, Fault& fault)
{
    Sequencer seq;
    seq.sampleRate = rate;
    seq.reset(song);
    seq.state = STATE_PLAYING;
    total = 0;
    while (seq.state == STATE_PLAYING) {
        seq.step();
        if (seq.midiOverflow) {
            fault = {"the events of tick " + std::to_string(seq.currentTick) + " need more than " +
                         std::to_string(MIDI_BUFFER_SIZE) + " bytes of MIDI buffer",
                     NO_OFFSET};
            return false;
        }
        if (seq.state != STATE_PLAYING)
            break;
        if (!seq.nextIntervalFits()) {
            fault = {"the interval from tick " + std::to_string(seq.currentTick) + " to tick " +
                         std::to_string(seq.nextEventTick) + " does not fit 32 bits of frames",
                     NO_OFFSET};
            return false;
        }
        total += seq.nextInterval();
        if (total > 0xFFFFFFFFu) {
            fault = {"the song is longer than 2^32 - 1 frames at " + std::to_string(rate) + " Hz (reached at tick " +
                         std::to_string(seq.nextEventTick) + ")",
                     NO_OFFSET};
            return false;
        }
    }
    return true;
}

} // namespace

std::string LoadResult::describe() const
{
    if (offset == NO_OFFSET)
        return error;
    return error + " (at byte " + std::to_string(offset) + ")";
}

LoadResult loadSongImage(const uint8_t* data, size_t size, uint32_t sampleRate, SongImage& song)
{
    LoadResult result;
    Checker checker(data, size, sampleRate);
    Fault fault;
    if (!checker.run()) {
        fault = checker.fault;
    } else {
        SongImage parsed = song;  // keeps the text slots an earlier parse filled
        parsed.parse(data);
        uint64_t total = 0;
        if (walk(parsed, sampleRate, total, fault)) {
            song = parsed;
            result.ok = true;
            result.lengthFrames = total;
            return result;
        }
    }
    result.error = fault.message;
    result.offset = fault.offset;
    return result;
}
