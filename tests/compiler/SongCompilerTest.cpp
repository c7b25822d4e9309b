// The song compiler: a MIDI file written by another program plays as that program's own reader
// sees it, images survive the way out and back byte for byte, and each fault names its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/MidiFile.h"
#include "compiler/PatchBank.h"
#include "compiler/SongCompiler.h"
#include "compiler/SongDecompiler.h"
#include "data/DemoSong.h"
#include "player/ImageBuilder.h"
#include "player/SongLoader.h"
#include "player/SongPlayer.h"
#include "player/StreamDecoder.h"
#include "player/StepTrace.h"
#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "synth/voice/Voice.h"
#include "tests/TestFiles.h"
#include "tools/Commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string DATA = COMPILER_TEST_DATA;

MidiFile readMidi(const std::string& bytes)
{
    MidiFile midi;
    const MidiReadResult read = readMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), midi);
    EXPECT_TRUE(read.ok) << read.describe();
    return midi;
}

// The complete example bank of the documentation.
PatchBank exampleBank()
{
    const std::string doc = readFile(COMPILER_DOC);
    const size_t begin = doc.find("```toml\n[globals]") + 8;
    PatchBank bank;
    std::string error;
    EXPECT_TRUE(readPatchBank(doc.substr(begin, doc.find("```\n", begin) - begin), "example.toml", bank, error))
        << error;
    return bank;
}

CompileResult compile(const MidiFile& midi, const PatchBank& bank)
{
    return compileSong(midi, "song.mid", bank, "bank.toml", bank.speechTexts, "bank.toml");
}

using Note = std::tuple<uint32_t, uint32_t, int, int, int>;  // on tick, off tick, channel from 1, pitch, velocity

// The notes the sequencer sends, paired on and off, from its trace.
std::vector<Note> playedNotes(const SongImage& song)
{
    std::vector<Note> notes;
    std::vector<Note> open;
    for (const std::string& line : traceSong(song, 44100)) {
        const uint32_t tick = uint32_t(std::stoul(line.substr(5)));
        std::istringstream hex(line.substr(line.find("midi=") + 5));
        Bytes bytes;
        for (std::string b; hex >> b;)
            bytes.push_back(uint8_t(std::stoul(b, nullptr, 16)));
        uint8_t status = 0;
        for (size_t i = 0; i < bytes.size() && bytes[i] != 0xFD;) {
            if (bytes[i] & 0x80)
                status = bytes[i++];
            const int length = (status & 0xF0) == 0xC0 ? 1 : 2;
            if ((status & 0xF0) == 0x90) {
                const int channel = (status & 15) + 1, pitch = bytes[i], velocity = bytes[i + 1];
                if (velocity > 0) {
                    open.emplace_back(tick, 0, channel, pitch, velocity);
                } else {
                    auto it = std::find_if(open.begin(), open.end(), [&](const Note& n) {
                        return std::get<2>(n) == channel && std::get<3>(n) == pitch;
                    });
                    EXPECT_NE(it, open.end()) << line;
                    std::get<1>(*it) = tick;
                    notes.push_back(*it);
                    open.erase(it);
                }
            }
            i += size_t(length);
        }
    }
    EXPECT_EQ(open.size(), 0u) << "notes that never end";
    std::sort(notes.begin(), notes.end());
    return notes;
}

// "on off track channel pitch velocity" lines of midi2abc -midigram.
std::vector<Note> midigramNotes(const std::string& path)
{
    std::vector<Note> notes;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        uint32_t on, off;
        int track, channel, pitch, velocity;
        std::string rest;
        if (fields >> on >> off >> track >> channel >> pitch >> velocity && !(fields >> rest))
            notes.emplace_back(on, off, channel, pitch, velocity);
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

TEST(SongCompiler, BuildsAMidiFileWrittenByAnotherProgramIntoAnImageThatPlays)
{
    const MidiFile midi = readMidi(readFile(DATA + "/tune.mid"));
    const CompileResult result = compile(midi, exampleBank());
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0],
              "song.mid: controller 10 dropped (2 events, the first at track 0, tick 0 (byte 75)): only controllers 1 to "
              "7 reach the synthesizer");

    SongImage song;
    ASSERT_TRUE(loadSongImage(result.image.data(), result.image.size(), 44100, song).ok);
    EXPECT_EQ(song.timeDivision, 480u);
    EXPECT_EQ(song.endTick, 13946u);
    const std::vector<Note> notes = playedNotes(song);
    EXPECT_EQ(notes.size(), 40u);
    EXPECT_EQ(notes, midigramNotes(DATA + "/tune.midigram"));

    // The tempo and the signatures of two tracks merge into one stream: 132 bpm in 3/4, then
    // 2/4 one tick before 110 bpm.
    struct Tempo {
        uint32_t tick, microseconds, numerator, denominator, extra;
        bool operator==(const Tempo&) const = default;
    };
    std::vector<Tempo> tempos;
    StreamDecoder at;
    at.rewind(song.tempo);
    while (at.pending(song.tempo)) {
        const uint32_t i = at.index, tick = at.tick;
        at.take(song.tempo, 0);
        tempos.push_back({tick, song.tempo.microsecondsPerQuarter(i), song.tempo.numerator(i),
                          song.tempo.denominator(i), song.tempo.signatureExtra(i)});
    }
    EXPECT_EQ(tempos, (std::vector<Tempo>{{0, 454545, 3, 4, 8}, {12959, 454545, 2, 4, 8}, {12960, 545454, 2, 4, 8}}));
    EXPECT_EQ(song.channels[0].bends.count, 2u);
    EXPECT_EQ(song.channels[0].controllers[6].count, 2u);  // volume, from two tracks
    EXPECT_EQ(song.channels[1].controllers[0].count, 1u);  // modulation wheel
    EXPECT_EQ(song.channels[1].programs.count, 1u);

    auto player = std::make_unique<SongPlayer>();
    ASSERT_TRUE(player->open(result.image.data(), 44100));
    player->play(0);
    std::vector<float> samples(2 * 44100);
    player->render(samples.data(), 44100, 0);
    float peak = 0;
    for (float s : samples) {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 1.0f);
}

ImageBuilder everyStream()
{
    ImageBuilder b;
    b.timeDivision = 192;
    b.endTick = 5000;  // beyond the last event
    b.tempo(0, 500000, 6, 8, 8).tempo(0, 400000, 6, 8, 8).tempo(700, 600000, 5, 16, 24);
    b.program(0, 0, 1).program(0, 0, 2).program(0, 960, 0);  // two at one tick arrive in order
    for (int k = 1; k <= CONTROLLER_STREAMS; ++k)
        b.controller(0, k, uint32_t(10 * k), uint8_t(20 + k)).controller(0, k, 900, 127);
    b.bend(0, 0, 0, 64).bend(0, 480, 127, 127);
    b.note(0, 0, 60, 100).note(0, 0, 64, 90).note(0, 480, 60, 0).note(0, 480, 64, 0).note(0, 480, 60, 1);
    b.note(0, 4000, 60, 0);
    b.note(15, 100, 48, 127).note(15, 200, 48, 0).controller(15, 4, 100, 1);
    b.globals = initGlobals();
    b.globals[GLOBAL_REVERB + 3] = 127;
    b.globals[GLOBAL_HIGH_CUT] = 0;
    std::vector<uint8_t> odd = makePatch({MOD_SRC_ENV2, 0, VOICE_FILTERS + 1, MOD_SRC_VELOCITY, 127,
                                          FIRST_CHANNEL_PARAM + CHANNEL_COMPRESSOR + 8},
                                         100);
    odd[POLYPHONY_INDEX] = 3;
    b.patches = {initPatch(), odd, makePatch()};
    b.speechTexts = {"hh eh l ow _", "", "!w er l d"};
    return b;
}

ImageBuilder oneNote(uint32_t offTick, uint32_t endTick)
{
    ImageBuilder b;
    b.endTick = endTick;
    b.note(3, 0, 60, 1).note(3, offTick, 60, 0);
    return b;
}

TEST(SongCompiler, ExportedPairsRebuildImagesByteForByte)
{
    struct Case {
        const char* name;
        Bytes image;
        bool identical;
        const char* warning;  // a part of the first warning, when one is due
        bool samePlay = true;
    };
    const Case cases[] = {
        {"the compiled tune", compile(readMidi(readFile(DATA + "/tune.mid")), exampleBank()).image, true, nullptr},
        {"every stream, stacked events, texts and odd patches", everyStream().build(), true, nullptr},
        {"an image that plays nothing", ImageBuilder{}.build(), true, nullptr},
        {"an end more than 28 bits of ticks after the last event", oneNote(10, 0x30000000).build(), true, nullptr},
        {"the demo song, whose global block is a byte longer", buildDemoSong(), false,
         "the global block holds 23 bytes"},
        {"an event after the end tick", oneNote(200, 100).build(), false,
         "1 event after the end tick 100, which the player never sends, go into the MIDI file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongImage song;
        ASSERT_TRUE(loadSongImage(c.image.data(), c.image.size(), 44100, song).ok);
        const Decompiled parts = decompileSong(song, c.image);
        ASSERT_EQ(parts.midiError, "");
        ASSERT_EQ(parts.bankError, "");
        EXPECT_EQ(parts.roundTrip.empty(), c.identical) << parts.roundTrip;
        std::vector<std::string> warnings = parts.midiWarnings;
        warnings.insert(warnings.end(), parts.bankWarnings.begin(), parts.bankWarnings.end());
        ASSERT_EQ(warnings.size(), c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr) {
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }

        const MidiFile midi = readMidi(std::string(parts.midiFile.begin(), parts.midiFile.end()));
        PatchBank bank;
        std::string error;
        ASSERT_TRUE(readPatchBank(parts.bankText, "bank.toml", bank, error)) << error;
        const CompileResult rebuilt = compile(midi, bank);
        ASSERT_TRUE(rebuilt.ok) << rebuilt.error;
        EXPECT_EQ(rebuilt.image == c.image, c.identical);
        SongImage again;
        ASSERT_TRUE(loadSongImage(rebuilt.image.data(), rebuilt.image.size(), 44100, again).ok);
        EXPECT_EQ(traceSong(song, 44100) == traceSong(again, 44100), c.samePlay);
    }
}

// The player's clock wraps at 32 bits and a tempo of 0 lets such a song load; a MIDI file
// cannot hold the wrapped ticks.
TEST(SongCompiler, ExportRefusesTicksBeyond32Bits)
{
    const uint32_t longest = 0xFFFFFF;
    struct Case {
        const char* name;
        bool tempoStream;  // else channel 1's note stream
        const char* error;
    };
    const Case cases[] = {
        {"notes", false, "channel 1 has an event beyond 32 bits of ticks"},
        {"tempo events", true, "tempo event 257 (tick 4311744255) lies beyond 32 bits of ticks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b;
        b.endTick = 0xFFFFFFFFu;
        // 256 longest gaps up to 2^32 - 256, one more tick, and that last gap made the longest.
        const uint32_t events = 258;
        for (uint32_t k = 0; k < events; ++k) {
            const uint32_t tick = k <= 256 ? k * longest : 256 * longest + 1;
            if (c.tempoStream)
                b.tempo(tick, 0);
            else
                b.note(0, tick, 60, 0);
        }
        if (c.tempoStream)
            b.note(0, 0, 60, 0);
        else
            b.tempo(0, 0);
        Bytes image = b.build();
        const size_t stream = c.tempoStream ? 12 : 12 + 10 + 4;
        for (size_t plane = 0; plane < 3; ++plane)
            image[stream + plane * events + events - 1] = 0xFF;

        SongImage song;
        const LoadResult loaded = loadSongImage(image.data(), image.size(), 44100, song);
        ASSERT_TRUE(loaded.ok) << loaded.describe();
        EXPECT_EQ(decompileSong(song, image).midiError, c.error);
    }
}

MidiTrack trackOf(std::vector<MidiEvent> events, uint32_t end)
{
    events.push_back(metaEvent(end, META_END_OF_TRACK, {}));
    return MidiTrack{0, std::move(events)};
}

MidiEvent tempoEvent(uint32_t tick, uint32_t microseconds)
{
    return metaEvent(tick, META_TEMPO, {uint8_t(microseconds >> 16), uint8_t(microseconds >> 8), uint8_t(microseconds)});
}

// `count` events of one kind at one tick, walking up the note numbers.
std::vector<MidiEvent> chordOf(int count, uint32_t tick, uint8_t status, uint8_t velocity)
{
    std::vector<MidiEvent> chord;
    for (int i = 0; i < count; ++i)
        chord.push_back(channelEvent(tick, status, uint8_t(i & 127), velocity));
    return chord;
}

PatchBank programTwoOnly()
{
    PatchBank bank;
    bank.patches = {BankPatch{2, "", initPatch()}};
    return bank;
}

const MidiEvent NOTE = channelEvent(0, 0x90, 60, 100);

TEST(SongCompiler, FaultsNameTheMidiTrackTickAndByte)
{
    struct Case {
        const char* name;
        std::vector<MidiTrack> tracks;
        std::string error;
        uint16_t ticksPerQuarter = 96;
        std::vector<std::string> texts = {};
    };
    // Made in code, the events have no file offsets; a fault shows byte 0.
    const Case cases[] = {
        {"a program the bank lacks",
         {trackOf({NOTE}, 0), trackOf({channelEvent(0, 0x92, 61, 1), channelEvent(96, 0xC2, 9)}, 96)},
         "song.mid: track 1, tick 96 (byte 0): program change to 9 on channel 3, but bank.toml holds programs 0 to 2"},
        {"a gap beyond 24 bits", {trackOf({NOTE, channelEvent(16777216, 0x90, 60, 0)}, 16777216)},
         "song.mid: track 0, tick 16777216 (byte 0): channel 1 note event comes 16777216 ticks after the stream's "
         "previous one (at tick 0); the format holds gaps of at most 16777215"},
        {"a tempo too slow for the format", {trackOf({NOTE, tempoEvent(5, 9739155)}, 5)},
         "song.mid: track 0, tick 5 (byte 0): a tempo of 9739155 microseconds per quarter note is slower than the "
         "format plays at 44100 Hz (at most 9739154)"},
        {"a tempo of 0", {trackOf({tempoEvent(0, 0), NOTE}, 5)},
         "song.mid: track 0, tick 0 (byte 0): a tempo of 0 microseconds per quarter note"},
        {"a denominator of 2^8", {trackOf({metaEvent(7, META_TIME_SIGNATURE, {4, 8, 24, 8}), NOTE}, 7)},
         "song.mid: track 0, tick 7 (byte 0): a time signature denominator of 2^8 does not fit a byte (at most 2^7)"},
        {"too many notes at one tick", {trackOf({NOTE}, 0), trackOf(chordOf(2048, 480, 0x93, 100), 480)},
         "song.mid: track 1, tick 480 (byte 0): too many events at tick 480: they need 4098 bytes of MIDI buffer, "
         "more than 4096"},
        {"an interval longer than 32 bits of frames",
         {trackOf({tempoEvent(0, 9739154), NOTE, channelEvent(16777215, 0x90, 60, 0)}, 16777215)},
         "song.mid: the compiled image is rejected: the interval from tick 0 to tick 16777215 does not fit 32 bits of "
         "frames",
         1},
        {"speech texts beyond the block", {trackOf({NOTE}, 0)},
         "texts.txt: the speech texts take 8206 bytes; the speech block holds 8191", 96,
         std::vector<std::string>(2, std::string(4096, 'a'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile midi;
        midi.ticksPerQuarter = c.ticksPerQuarter;
        midi.tracks = c.tracks;
        const CompileResult result =
            compileSong(midi, "song.mid", programTwoOnly(), "bank.toml", c.texts, "texts.txt");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.image.empty());
    }
}

TEST(SongCompiler, TracksMergeByTickAndWhatCannotBeCarriedIsDropped)
{
    // One note fewer than above fits the MIDI buffer exactly.
    std::vector<MidiEvent> chord = chordOf(2047, 480, 0x93, 100);
    chord.insert(chord.begin(), channelEvent(0, 0xB0, 7, 20));
    chord.push_back(channelEvent(480, 0xA3, 60, 5));
    for (const MidiEvent& off : chordOf(2047, 481, 0x83, 0))
        chord.push_back(off);
    MidiFile midi;
    midi.tracks = {trackOf({NOTE, channelEvent(0, 0xB0, 7, 10), channelEvent(9, 0xB5, 7, 3), channelEvent(9, 0xC5, 1),
                            channelEvent(9, 0x80, 60, 64)},
                           9),
                   trackOf(chord, 481)};
    const CompileResult result = compileSong(midi, "song.mid", programTwoOnly(), "bank.toml", {}, "bank.toml");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "song.mid: polyphonic key pressure dropped (1 event, the first at track 1, tick 480 (byte 0))",
                  "song.mid: channel 6 has no notes, and the format carries programs, bends and controllers only "
                  "beside notes: 2 events dropped",
                  "bank.toml: no program 0, so a channel without a program change plays the init patch"}));

    SongImage song;
    ASSERT_TRUE(loadSongImage(result.image.data(), result.image.size(), 44100, song).ok);
    EXPECT_EQ(playedNotes(song)[0], Note(0, 9, 1, 60, 100));  // a note-off with a release velocity ends the note
    // Volume 10 from track 0, then 20 from track 1, both at tick 0: the lower track comes first.
    const EventStream& volume = song.channels[0].controllers[6];
    ASSERT_EQ(volume.count, 2u);
    EXPECT_EQ(volume.value(0, 0), 10);
    EXPECT_EQ(volume.value(0, 1), 20 - 10);
}

int songtool(std::vector<std::string> args, std::string& log)
{
    CLI::App app;
    app.require_subcommand(1);
    CommandSet commands;
    addBuildCommand(app, commands);
    addExportMidiCommand(app, commands);
    addPatchesCommand(app, commands);
    args.insert(args.begin(), "songtool");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        log = e.what();
        return 2;
    }
    std::ostringstream out;
    EXPECT_TRUE(commands.chosen());
    const int status = commands.run(out);
    log = out.str();
    return status;
}

TEST(SongCompiler, BuildWarnsOnceOfRunningStatusAfterAMetaEvent)
{
    ScratchDirectory dir("songcompiler-runon");
    // Note on, a text event, then two data bytes running on the note-on status: a note-off.
    const unsigned char file[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                  'M', 'T', 'r', 'k', 0, 0, 0, 15,
                                  0x00, 0x90, 0x3C, 0x64, 0x60, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00,
                                  0x00, 0xFF, 0x2F, 0x00};
    writeFile(dir / "runon.mid", std::string_view(reinterpret_cast<const char*>(file), sizeof file));
    std::string log;
    ASSERT_EQ(songtool({"build", dir / "runon.mid", "-o", dir / "runon.song"}, log), 0) << log;
    const std::string warning = "songtool: warning: " + (dir / "runon.mid") + ": track 0, byte 31: a data byte after";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
}

TEST(SongCompiler, CommandsWriteWholeFilesOrNone)
{
    ScratchDirectory dir("songcompiler");
    const std::string bankText = readFile(COMPILER_DOC).substr(readFile(COMPILER_DOC).find("```toml\n[globals]") + 8);
    writeFile(dir / "bank.toml", bankText.substr(0, bankText.find("```\n")));
    writeFile(dir / "texts.txt", "!s ih ng\r\n!ah l ow ng\n");
    const std::string tune = DATA + "/tune.mid";
    std::string log;

    ASSERT_EQ(songtool({"build", tune, "--strict", "--patches", dir / "bank.toml", "-o", dir / "tune.song"}, log), 0) << log;
    const std::string image = readFile(dir / "tune.song");
    EXPECT_EQ(Bytes(image.begin(), image.end()), compile(readMidi(readFile(tune)), exampleBank()).image);
    EXPECT_NE(log.find("songtool: warning: " + tune + ": controller 10 dropped"), std::string::npos) << log;

    // A failing build keeps the old image and leaves no temporary file.
    writeFile(dir / "broken.toml", "[[patch]]\nprogram = 0\nosc1.gain = 200\n");
    EXPECT_EQ(songtool({"build", tune, "--patches", dir / "broken.toml", "-o", dir / "tune.song"}, log), 1);
    EXPECT_EQ(log, "songtool: " + (dir / "broken.toml") + ":3: patch.osc1.gain: 200 is outside 0..127\n");
    EXPECT_EQ(readFile(dir / "tune.song"), image);
    EXPECT_EQ(songtool({"build", dir / "bank.toml", "--patches", dir / "bank.toml", "-o", dir / "x.song"}, log), 1);
    EXPECT_EQ(log, "songtool: " + (dir / "bank.toml") + ": byte 0: not a standard MIDI file: it does not begin with "
                   "\"MThd\"\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bank.toml", "broken.toml", "texts.txt", "tune.song"}));

    // Texts from a file replace the bank's.
    ASSERT_EQ(songtool({"build", tune, "--patches", dir / "bank.toml", "--speech", dir / "texts.txt", "-o",
                        dir / "sung.song"},
                       log),
              0)
        << log;
    const std::string sung = readFile(dir / "sung.song");
    SongImage song;
    ASSERT_TRUE(loadSongImage(reinterpret_cast<const uint8_t*>(sung.data()), sung.size(), 44100, song).ok);
    EXPECT_EQ(std::vector<std::string>(song.speechTexts, song.speechTexts + song.speechTextCount),
              (std::vector<std::string>{"!s ih ng", "!ah l ow ng"}));

    // Out and back through the commands.
    ASSERT_EQ(songtool({"export-midi", dir / "sung.song", "-o", dir / "out.mid"}, log), 0) << log;
    EXPECT_EQ(log, "");
    ASSERT_EQ(songtool({"patches", dir / "sung.song", "-o", dir / "out.toml"}, log), 0) << log;
    EXPECT_EQ(log, "");
    ASSERT_EQ(songtool({"build", dir / "out.mid", "--patches", dir / "out.toml", "-o", dir / "again.song"}, log), 0)
        << log;
    EXPECT_EQ(readFile(dir / "again.song"), sung);

    // One program of a bank, for a command that plays a single patch.
    std::vector<uint8_t> patch, globals;
    std::string error;
    ASSERT_TRUE(readBankProgram(dir / "bank.toml", 1, patch, globals, error)) << error;
    EXPECT_EQ(patch, exampleBank().patches[1].bytes);
    EXPECT_EQ(globals, exampleBank().globals);
    EXPECT_FALSE(readBankProgram(dir / "bank.toml", 7, patch, globals, error));
    EXPECT_EQ(error.rfind((dir / "bank.toml") + ": no [[patch]] has program 7; the bank holds programs 0 to ", 0), 0u)
        << error;
    // An empty bank still has program 0, the init patch, as in a build.
    writeFile(dir / "empty.toml", "");
    ASSERT_TRUE(readBankProgram(dir / "empty.toml", 0, patch, globals, error)) << error;
    EXPECT_EQ(patch, initPatch());
    EXPECT_FALSE(readBankProgram(dir / "empty.toml", 1, patch, globals, error));

    EXPECT_EQ(songtool({"patches", dir / "missing.song", "-o", dir / "out.toml"}, log), 1);
    EXPECT_NE(log.find("cannot open"), std::string::npos) << log;
    // Without a bank the General MIDI bank plays the song; a strict build needs one.
    EXPECT_EQ(songtool({"build", tune, "-o", dir / "y.song"}, log), 0) << log;
    EXPECT_EQ(songtool({"build", tune, "--strict", "-o", dir / "z.song"}, log), 1);
    EXPECT_EQ(log, "songtool: --strict needs --patches: without them the General MIDI bank plays the song\n");
}

} // namespace
