// The MIDI file reader on small hand-made files, and the writer's exact bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compiler/MidiFile.h"
#include "tests/compiler/HeapBytes.h"

using namespace tallisk;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes header(uint16_t format, uint16_t tracks, uint16_t division)
{
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8),
            uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)};
}

Bytes chunk(const char* type, const Bytes& body, size_t claimed)
{
    Bytes out{uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3]), uint8_t(claimed >> 24),
              uint8_t(claimed >> 16), uint8_t(claimed >> 8), uint8_t(claimed)};
    return out + body;
}

Bytes track(const Bytes& body) { return chunk("MTrk", body, body.size()); }

const Bytes END = {0x00, 0xFF, 0x2F, 0x00};

// Empty system exclusive events, each 2^28 - 1 ticks after the one before.
Bytes longestDeltas(int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
        out = out + Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0xF0, 0x00};
    return out;
}

// One line per event: "track tick: bytes", meta and system exclusive payloads in brackets.
std::string dump(const MidiFile& file)
{
    std::string out;
    char text[16];
    for (size_t t = 0; t < file.tracks.size(); ++t)
        for (const MidiEvent& e : file.tracks[t].events) {
            out += std::to_string(t) + " " + std::to_string(e.tick) + ":";
            std::snprintf(text, sizeof text, " %02X %02X", e.status, e.data1);
            out += text;
            if (e.isChannel() && e.kind() != MIDI_PROGRAM_CHANGE && e.kind() != MIDI_CHANNEL_PRESSURE) {
                std::snprintf(text, sizeof text, " %02X", e.data2);
                out += text;
            }
            if (!e.isChannel()) {
                out += " [";
                for (uint8_t b : e.payload) {
                    std::snprintf(text, sizeof text, "%02X", b);
                    out += text;
                }
                out += "]";
            }
            out += "\n";
        }
    return out;
}

struct Case {
    const char* name;
    Bytes file;
    const char* events;  // the dump when the file is read, else null
    const char* error = nullptr;
    int track = NO_TRACK;
    size_t offset = 0;
    const char* warning = nullptr;  // the one warning of a file read leniently
};

TEST(MidiFile, ReadsHandMadeFilesAndNamesEveryFault)
{
    // Events of the first track start at byte 22.
    const Case cases[] = {
        {"format 0, running status and meta events",
         header(0, 1, 96) + track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000
                                   0x00, 0x90, 0x3C, 0x64,                    // note on
                                   0x60, 0x3E, 0x64,                          // running status
                                   0x00, 0x3C, 0x00,                          // running status, velocity 0
                                   0x81, 0x00, 0x80, 0x3E, 0x40,              // a two-byte delta
                                   0x00, 0xFF, 0x2F, 0x00}),
         "0 0: FF 51 [07A120]\n"
         "0 0: 90 3C 64\n"
         "0 96: 90 3E 64\n"
         "0 96: 90 3C 00\n"
         "0 224: 80 3E 40\n"
         "0 224: FF 2F []\n"},
        {"format 1, tracks of unequal length, system exclusive and text",
         header(1, 2, 480) + track(Bytes{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08} + END) +
             track({0x00, 0xC1, 0x05,                          // program change, one data byte
                    0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,        // system exclusive
                    0x00, 0xFF, 0x01, 0x02, 'h', 'i',          // text
                    0x83, 0x60, 0x91, 0x40, 0x50,              // 480 ticks later
                    0x83, 0x60, 0x40, 0x00,                    // running status
                    0x00, 0xFF, 0x2F, 0x00}),
         "0 0: FF 58 [03021808]\n"
         "0 0: FF 2F []\n"
         "1 0: C1 05\n"
         "1 0: F0 00 [7E7FF7]\n"
         "1 0: FF 01 [6869]\n"
         "1 480: 91 40 50\n"
         "1 960: 91 40 00\n"
         "1 960: FF 2F []\n"},
        {"chunks of other kinds and a longer header are skipped",
         chunk("MThd", {0, 0, 0, 1, 0, 96, 0xAA, 0xBB}, 8) + chunk("XFIH", {1, 2, 3}, 3) +
             track(Bytes{0x00, 0xB0, 0x07, 0x64} + END),
         "0 0: B0 07 64\n"
         "0 0: FF 2F []\n"},
        {"SMPTE time division", header(1, 1, 0xE728) + track(END), nullptr,
         "SMPTE time division (25 frames per second, 40 ticks per frame) is not supported; only ticks per quarter note",
         NO_TRACK, 12},
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}, nullptr,
         "not a standard MIDI file: it does not begin with \"MThd\"", NO_TRACK, 0},
        {"truncated header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, nullptr, "truncated: track count missing",
         NO_TRACK, 10},
        {"format 2", header(2, 1, 96) + track(END), nullptr,
         "format 2 (independent sequences) is not supported; formats 0 and 1 are", NO_TRACK, 8},
        {"format 0 with two tracks", header(0, 2, 96) + track(END) + track(END), nullptr,
         "format 0 with 2 tracks; it holds exactly one", NO_TRACK, 10},
        {"a file cut inside a track", header(0, 1, 96) + chunk("MTrk", {0x00, 0x90, 0x3C}, 8), nullptr,
         "chunk of 8 bytes runs past the end of the file (3 remain)", 0, 18},
        {"a message cut short by its chunk", header(0, 1, 96) + track({0x00, 0x90, 0x3C}), nullptr,
         "truncated: data byte missing", 0, 25},
        {"fewer tracks than announced", header(1, 2, 96) + track(END), nullptr,
         "truncated: the header announces 2 tracks, the file holds 1", NO_TRACK, 26},
        {"a data byte with no status", header(0, 1, 96) + track(Bytes{0x00, 0x3C, 0x64} + END), nullptr,
         "data byte 0x3C without a status byte to run on", 0, 23},
        {.name = "running status resumed after a meta and a system exclusive event",
         .file = header(0, 1, 96) + track(Bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00,
                                                0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3E, 0x64} +
                                          END),
         .events = "0 0: 90 3C 64\n"
                   "0 0: FF 01 []\n"
                   "0 0: 90 3C 00\n"
                   "0 0: F0 00 [F7]\n"
                   "0 0: 90 3E 64\n"
                   "0 0: FF 2F []\n",
         .warning = "track 0, byte 31: a data byte after a meta or system exclusive event, taken as running status "
                    "0x90 as players take it (2 places in the file)"},
        {"a data byte after a meta event with no channel message before it",
         header(0, 1, 96) + track(Bytes{0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00} + END), nullptr,
         "data byte 0x3C without a status byte to run on", 0, 27},
        {"a status byte in place of data", header(0, 1, 96) + track(Bytes{0x00, 0x90, 0x3C, 0x80} + END), nullptr,
         "data byte 0x80 of a 0x90 message has its top bit set", 0, 25},
        {"a delta of five bytes", header(0, 1, 96) + track(Bytes{0x81, 0x81, 0x81, 0x81, 0x00, 0x90} + END), nullptr,
         "delta time runs over more than four bytes", 0, 22},
        {"a tempo of two bytes", header(0, 1, 96) + track(Bytes{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1} + END), nullptr,
         "tempo event of 2 bytes; it has 3", 0, 23},
        {"a meta event longer than its track", header(0, 1, 96) + track({0x00, 0xFF, 0x01, 0x10, 'a'}), nullptr,
         "meta event of 16 bytes runs past the end of the track (1 remain)", 0, 26},
        {"a real-time message", header(0, 1, 96) + track(Bytes{0x00, 0xF8} + END), nullptr,
         "status 0xF8 is a real-time or common system message, not a file event", 0, 23},
        {"no end of track", header(0, 1, 96) + track({0x00, 0x90, 0x3C, 0x64}), nullptr,
         "the track ends without an end-of-track event", 0, 26},
        {"bytes after the end of track", header(0, 1, 96) + track(END + Bytes{0x00, 0x90, 0x3C, 0x64}), nullptr,
         "data after the end-of-track event (4 bytes)", 0, 26},
        {"a tick beyond 32 bits", header(0, 1, 96) + track(longestDeltas(17) + END), nullptr,
         "tick 4563402735 does not fit 32 bits", 0, 22 + 16 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile file;
        MidiReadNotes notes;
        std::string error;
        const bool read = readMidiFile(c.file.data(), c.file.size(), file, notes, error);
        if (c.events != nullptr) {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(dump(file), c.events);
            EXPECT_EQ(notes.warnings, c.warning != nullptr ? std::vector<std::string>{c.warning}
                                                           : std::vector<std::string>{});
            continue;
        }
        ASSERT_FALSE(read);
        const std::string place = c.track != NO_TRACK ? "track " + std::to_string(c.track) + ", " : "";
        EXPECT_EQ(error, place + "byte " + std::to_string(c.offset) + ": " + c.error);
        EXPECT_EQ(notes.track, c.track);
        EXPECT_EQ(notes.offset, c.offset);
    }
}

TEST(MidiFile, WriterUsesRunningStatusAndShortestDeltas)
{
    MidiFile file;
    file.format = 1;
    file.ticksPerQuarter = 96;
    MidiTrack& t = file.tracks.emplace_back();
    t.events = {channelEvent(0, 0x90, 0x3C, 0x64),
                channelEvent(127, 0x90, 0x3C, 0x00),
                channelEvent(255, 0xB0, 0x07, 0x64),
                metaEvent(16638, 0x01, {'h', 'i'}),
                channelEvent(33022, 0xB0, 0x07, 0x00),
                metaEvent(33022 + 0x0FFFFFFF, META_END_OF_TRACK, {})};
    const Bytes expected = header(1, 1, 96) + track({0x00, 0x90, 0x3C, 0x64,            //
                                                     0x7F, 0x3C, 0x00,                  // running status
                                                     0x81, 0x00, 0xB0, 0x07, 0x64,      // delta 128
                                                     0xFF, 0x7F, 0xFF, 0x01, 0x02, 'h', 'i',  // delta 16383
                                                     0x81, 0x80, 0x00, 0xB0, 0x07, 0x00,      // status again
                                                     0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00});
    const Bytes written = writeMidiFile(file);
    EXPECT_EQ(written, expected);

    MidiFile reread;
    MidiReadNotes notes;
    std::string error;
    ASSERT_TRUE(readMidiFile(written.data(), written.size(), reread, notes, error)) << error;
    EXPECT_EQ(dump(reread), dump(file));

    file.tracks[0].events.pop_back();
    EXPECT_THROW(writeMidiFile(file), std::invalid_argument);
}

// Every allocation of this test program is counted (HeapBytes), so that the reader's peak can
// be measured. The densest files there are, made here: 2 bytes per event (running status, one data
// byte) and, apart, 4 bytes per event with a payload.
TEST(MidiFile, ReadersMemoryIsASmallMultipleOfItsInput)
{
    const size_t events = size_t(1) << 21;
    Bytes dense = {0x00, 0xC0, 0x05};
    dense.reserve(2 * events + 8);
    for (size_t i = 1; i < events; ++i)
        dense.insert(dense.end(), {0x00, 0x05});
    Bytes payloads;
    for (size_t i = 0; i < events / 2; ++i)
        payloads.insert(payloads.end(), {0x00, 0xF0, 0x01, 0xF7});
    const Bytes files[] = {header(0, 1, 96) + track(dense + END), header(0, 1, 96) + track(payloads + END)};
    for (const Bytes& file : files) {
        MidiFile midi;
        const size_t before = heapBytesInUse();
        resetHeapPeak();
        MidiReadNotes notes;
        std::string error;
        ASSERT_TRUE(readMidiFile(file.data(), file.size(), midi, notes, error)) << error;
        EXPECT_LE(heapPeakBytes() - before, MIDI_MEMORY_PER_BYTE * file.size());
        EXPECT_GT(midi.tracks[0].events.size(), events / 2);
    }
}

} // namespace
