// Reads and writes standard MIDI files; the reader trusts no length it has not checked.
#include "compiler/MidiFile.h"

#include <algorithm>
#include <stdexcept>

namespace tallisk {

namespace {

constexpr uint32_t HEADER_DATA_SIZE = 6;

int dataBytesOf(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return kind == MIDI_PROGRAM_CHANGE || kind == MIDI_CHANNEL_PRESSURE ? 1 : 2;
}

std::string hexByte(uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[value >> 4] + digits[value & 15];
}

// A bounded big-endian reader; every failure records what and where.
class Reader {
public:
    Reader(const uint8_t* data, size_t size, MidiReadNotes& notes, std::string& what)
        : data_(data), end_(size), notes_(notes), what_(what)
    {
    }

    size_t offset() const { return pos_; }
    size_t remaining() const { return end_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

    bool fail(const std::string& message, size_t at)
    {
        what_ = message;
        notes_.offset = at;
        return false;
    }

    // Reads inside [pos, limit): a track's chunk or the whole file.
    void setLimit(size_t limit) { end_ = limit; }
    void seek(size_t offset) { pos_ = offset; }

    bool byte(uint8_t& value, const char* what)
    {
        if (remaining() < 1)
            return fail(std::string("truncated: ") + what + " missing", pos_);
        value = data_[pos_++];
        return true;
    }

    bool u16(uint16_t& value, const char* what)
    {
        if (remaining() < 2)
            return fail(std::string("truncated: ") + what + " missing", pos_);
        value = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }

    bool u32(uint32_t& value, const char* what)
    {
        if (remaining() < 4)
            return fail(std::string("truncated: ") + what + " missing", pos_);
        value = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 | uint32_t(data_[pos_ + 2]) << 8 |
                data_[pos_ + 3];
        pos_ += 4;
        return true;
    }

    // A variable-length quantity of at most four bytes.
    bool variable(uint32_t& value, const char* what)
    {
        const size_t start = pos_;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!byte(b, what))
                return false;
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                return true;
        }
        return fail(std::string(what) + " runs over more than four bytes", start);
    }

    bool bytes(std::vector<uint8_t>& out, uint32_t count, const char* what, bool store)
    {
        if (count > remaining())
            return fail(std::string(what) + " of " + std::to_string(count) + " bytes runs past the end of the track (" +
                            std::to_string(remaining()) + " remain)",
                        pos_);
        if (store)
            out.assign(here(), here() + count);
        pos_ += count;
        return true;
    }

    bool skip(size_t count)
    {
        if (count > remaining())
            return false;
        pos_ += count;
        return true;
    }

private:
    const uint8_t* data_;
    size_t end_;
    size_t pos_ = 0;
    MidiReadNotes& notes_;
    std::string& what_;
};

struct RunOn {
    size_t count = 0;
    size_t first = 0;
    uint8_t status = 0;
};

// With `store` false, only checks the events and counts them, so that the second pass can
// reserve exactly what the track needs.
// A data byte after a meta or system exclusive event runs on the channel status before it,
// as players take it; `resumed` counts those places and keeps the first.
bool readEvents(Reader& in, MidiTrack& track, bool store, size_t& count, RunOn& resumed)
{
    count = 0;
    uint64_t tick = 0;
    uint8_t runningStatus = 0;
    uint8_t channelStatus = 0;
    while (in.remaining() > 0) {
        MidiEvent event;
        event.offset = uint32_t(in.offset());
        uint32_t delta = 0;
        if (!in.variable(delta, "delta time"))
            return false;
        tick += delta;
        if (tick > MAX_MIDI_TICK)
            return in.fail("tick " + std::to_string(tick) + " does not fit 32 bits", event.offset);
        event.tick = uint32_t(tick);

        const size_t statusAt = in.offset();
        uint8_t first = 0;
        if (!in.byte(first, "event"))
            return false;
        if (first < 0x80) {
            if (runningStatus == 0 && channelStatus != 0) {
                if (resumed.count++ == 0) {
                    resumed.first = statusAt;
                    resumed.status = channelStatus;
                }
                runningStatus = channelStatus;
            }
            if (runningStatus == 0)
                return in.fail("data byte " + hexByte(first) + " without a status byte to run on", statusAt);
            event.status = runningStatus;
            event.data1 = first;
        } else if (first < MIDI_SYSEX) {
            event.status = first;
            runningStatus = first;
            channelStatus = first;
            if (!in.byte(event.data1, "data byte"))
                return false;
        } else {
            event.status = first;
            runningStatus = 0;
        }

        if (event.isChannel()) {
            if (event.data1 >= 0x80)
                return in.fail("data byte " + hexByte(event.data1) + " of a " + hexByte(event.status) +
                                   " message has its top bit set",
                               in.offset() - 1);
            if (dataBytesOf(event.status) == 2) {
                if (!in.byte(event.data2, "data byte"))
                    return false;
                if (event.data2 >= 0x80)
                    return in.fail("data byte " + hexByte(event.data2) + " of a " + hexByte(event.status) +
                                       " message has its top bit set",
                                   in.offset() - 1);
            }
        } else if (event.status == MIDI_META) {
            if (!in.byte(event.data1, "meta event type"))
                return false;
            if (event.data1 >= 0x80)
                return in.fail("meta event type " + hexByte(event.data1) + " has its top bit set", in.offset() - 1);
            uint32_t length = 0;
            if (!in.variable(length, "meta event length") || !in.bytes(event.payload, length, "meta event", store))
                return false;
            const auto expect = [&](uint32_t size, const char* name) {
                return length == size ||
                       in.fail(std::string(name) + " event of " + std::to_string(length) + " bytes; it has " +
                                   std::to_string(size),
                               statusAt);
            };
            if ((event.data1 == META_TEMPO && !expect(3, "tempo")) ||
                (event.data1 == META_TIME_SIGNATURE && !expect(4, "time signature")) ||
                (event.data1 == META_END_OF_TRACK && !expect(0, "end-of-track")))
                return false;
        } else if (event.status == MIDI_SYSEX || event.status == MIDI_SYSEX_ESCAPE) {
            uint32_t length = 0;
            if (!in.variable(length, "system exclusive length") ||
                !in.bytes(event.payload, length, "system exclusive event", store))
                return false;
        } else {
            return in.fail("status " + hexByte(first) + " is a real-time or common system message, not a file event",
                           statusAt);
        }

        const bool end = event.isMeta(META_END_OF_TRACK);
        ++count;
        if (store)
            track.events.push_back(std::move(event));
        if (end) {
            if (in.remaining() > 0)
                return in.fail("data after the end-of-track event (" + std::to_string(in.remaining()) + " bytes)",
                               in.offset());
            return true;
        }
    }
    return in.fail("the track ends without an end-of-track event", in.offset());
}

void putU16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void putU32(std::vector<uint8_t>& out, uint32_t value)
{
    putU16(out, value >> 16);
    putU16(out, value);
}

void putVariable(std::vector<uint8_t>& out, uint32_t value)
{
    if (value > MAX_VARIABLE_LENGTH)
        throw std::invalid_argument("variable-length value " + std::to_string(value) + " needs more than 28 bits");
    uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back(uint8_t(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

// The reader itself: `what` is the fault without its place.
bool readWhole(const uint8_t* data, size_t size, MidiFile& file, MidiReadNotes& notes, std::string& what)
{
    Reader in(data, size, notes, what);
    file = MidiFile{};
    if (size > MAX_MIDI_FILE_SIZE) {
        in.fail("a file of " + std::to_string(size) + " bytes; a MIDI file is read up to 4 GiB", 0);
        return false;
    }

    uint32_t magic = 0, length = 0;
    if (!in.u32(magic, "file header"))
        return false;
    if (magic != 0x4D546864u) {  // "MThd"
        in.fail("not a standard MIDI file: it does not begin with \"MThd\"", 0);
        return false;
    }
    uint16_t trackCount = 0, division = 0;
    if (!in.u32(length, "header length"))
        return false;
    if (length < HEADER_DATA_SIZE) {
        in.fail("header of " + std::to_string(length) + " bytes; it needs 6", 4);
        return false;
    }
    if (!in.u16(file.format, "format") || !in.u16(trackCount, "track count") || !in.u16(division, "time division"))
        return false;
    // A longer header may carry fields of a later revision of the format.
    if (!in.skip(length - HEADER_DATA_SIZE)) {
        in.fail("header of " + std::to_string(length) + " bytes runs past the end of the file", 4);
        return false;
    }
    if (file.format == 2) {
        in.fail("format 2 (independent sequences) is not supported; formats 0 and 1 are", 8);
        return false;
    }
    if (file.format > 2) {
        in.fail("unknown format " + std::to_string(file.format), 8);
        return false;
    }
    if (trackCount == 0) {
        in.fail("the file holds no tracks", 10);
        return false;
    }
    if (file.format == 0 && trackCount != 1) {
        in.fail("format 0 with " + std::to_string(trackCount) + " tracks; it holds exactly one", 10);
        return false;
    }
    if (division & 0x8000) {
        in.fail("SMPTE time division (" + std::to_string(256 - (division >> 8)) + " frames per second, " +
                    std::to_string(division & 0xFF) + " ticks per frame) is not supported; only ticks per quarter note",
                12);
        return false;
    }
    if (division == 0) {
        in.fail("time division of 0 ticks per quarter note", 12);
        return false;
    }
    file.ticksPerQuarter = division;
    RunOn runOn;
    int runOnTrack = NO_TRACK;

    while (in.remaining() > 0) {
        const size_t chunkAt = in.offset();
        uint32_t type = 0, chunkLength = 0;
        if (!in.u32(type, "chunk type") || !in.u32(chunkLength, "chunk length"))
            return false;
        if (chunkLength > in.remaining()) {
            if (type == 0x4D54726Bu)
                notes.track = int(file.tracks.size());
            in.fail("chunk of " + std::to_string(chunkLength) + " bytes runs past the end of the file (" +
                        std::to_string(in.remaining()) + " remain)",
                    chunkAt + 4);
            return false;
        }
        if (type != 0x4D54726Bu) {  // not "MTrk": a chunk of some other kind, skipped
            in.skip(chunkLength);
            continue;
        }
        if (file.tracks.size() == trackCount) {
            notes.track = int(file.tracks.size());
            in.fail("more track chunks than the " + std::to_string(trackCount) + " the header announces", chunkAt);
            return false;
        }
        const size_t end = in.offset() + chunkLength;
        MidiTrack& track = file.tracks.emplace_back();
        track.offset = chunkAt;
        in.setLimit(end);
        const size_t eventsAt = in.offset();
        size_t count = 0;
        RunOn checked, resumed;
        if (!readEvents(in, track, false, count, checked)) {
            notes.track = int(file.tracks.size() - 1);
            return false;
        }
        in.seek(eventsAt);
        track.events.reserve(count);
        readEvents(in, track, true, count, resumed);
        if (resumed.count > 0 && runOn.count == 0) {
            runOn = resumed;
            runOnTrack = int(file.tracks.size() - 1);
        } else {
            runOn.count += resumed.count;
        }
        in.setLimit(size);
    }
    if (file.tracks.size() != trackCount) {
        in.fail("truncated: the header announces " + std::to_string(trackCount) + " tracks, the file holds " +
                    std::to_string(file.tracks.size()),
                size);
        return false;
    }
    if (runOn.count > 0)
        notes.warnings.push_back("track " + std::to_string(runOnTrack) + ", byte " + std::to_string(runOn.first) +
                                  ": a data byte after a meta or system exclusive event, taken as running status " +
                                  hexByte(runOn.status) + " as players take it (" + std::to_string(runOn.count) +
                                  (runOn.count == 1 ? " place" : " places") + " in the file)");
    return true;
}

} // namespace

bool readMidiFile(const uint8_t* data, size_t size, MidiFile& file, MidiReadNotes& notes, std::string& error)
{
    notes = {};
    std::string what;
    if (readWhole(data, size, file, notes, what))
        return true;
    std::string place = "byte " + std::to_string(notes.offset);
    if (notes.track != NO_TRACK)
        place = "track " + std::to_string(notes.track) + ", " + place;
    error = place + ": " + what;
    return false;
}

std::vector<uint8_t> writeMidiFile(const MidiFile& file)
{
    if (file.ticksPerQuarter == 0 || file.ticksPerQuarter > MAX_TICKS_PER_QUARTER)
        throw std::invalid_argument(std::to_string(file.ticksPerQuarter) + " ticks per quarter note do not fit 15 bits");
    std::vector<uint8_t> out;
    putU32(out, 0x4D546864u);
    putU32(out, HEADER_DATA_SIZE);
    putU16(out, file.format);
    putU16(out, uint32_t(file.tracks.size()));
    putU16(out, file.ticksPerQuarter);
    for (size_t t = 0; t < file.tracks.size(); ++t) {
        const std::vector<MidiEvent>& events = file.tracks[t].events;
        if (events.empty() || !events.back().isMeta(META_END_OF_TRACK))
            throw std::invalid_argument("track " + std::to_string(t) + " does not end with an end-of-track event");
        putU32(out, 0x4D54726Bu);
        const size_t lengthAt = out.size();
        putU32(out, 0);
        uint32_t tick = 0;
        uint8_t runningStatus = 0;
        for (const MidiEvent& e : events) {
            if (e.tick < tick)
                throw std::invalid_argument("track " + std::to_string(t) + " goes back from tick " +
                                            std::to_string(tick) + " to " + std::to_string(e.tick));
            putVariable(out, e.tick - tick);
            tick = e.tick;
            if (e.isChannel()) {
                if (e.status != runningStatus)
                    out.push_back(e.status);
                runningStatus = e.status;
                out.push_back(e.data1);
                if (dataBytesOf(e.status) == 2)
                    out.push_back(e.data2);
                continue;
            }
            runningStatus = 0;
            out.push_back(e.status);
            if (e.status == MIDI_META)
                out.push_back(e.data1);
            putVariable(out, uint32_t(e.payload.size()));
            out.insert(out.end(), e.payload.begin(), e.payload.end());
        }
        const size_t length = out.size() - lengthAt - 4;
        for (int i = 0; i < 4; ++i)
            out[lengthAt + size_t(i)] = uint8_t(length >> (24 - 8 * i));
    }
    return out;
}

MidiEvent channelEvent(uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2)
{
    MidiEvent e;
    e.tick = tick;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

MidiEvent metaEvent(uint32_t tick, uint8_t type, std::vector<uint8_t> payload)
{
    MidiEvent e;
    e.tick = tick;
    e.status = MIDI_META;
    e.data1 = type;
    e.payload = std::move(payload);
    return e;
}

std::vector<TrackedEvent> mergedByTick(const MidiFile& midi)
{
    std::vector<TrackedEvent> merged;
    for (size_t t = 0; t < midi.tracks.size(); ++t)
        for (const MidiEvent& e : midi.tracks[t].events)
            merged.push_back({&e, int(t)});
    std::stable_sort(merged.begin(), merged.end(), [](const TrackedEvent& a, const TrackedEvent& b) {
        return a.event->tick != b.event->tick ? a.event->tick < b.event->tick : a.track < b.track;
    });
    return merged;
}

}  // namespace tallisk
