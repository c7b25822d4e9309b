// The LV2 instrument in a real host on lilv: the song played from its MIDI file sounds as
// the song renders, whatever the host's block size; banks load off the audio thread, a bad
// one changes nothing, and the chosen bank comes back with the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <lilv/lilv.h>

#include "data/EmbeddedSong.h"
#include "player/RateConverter.h"
#include "player/SongPlayer.h"
#include "plugin/SynthPlugin.h"
#include "synth/PatchLayout.h"
#include "tests/TestFiles.h"
#include "tests/player/AllocationCounter.h"
#include "tests/plugin/PluginHost.h"

using namespace tallisk;

namespace {

std::string workDir()
{
    static const std::string dir = [] {
        const std::string d = std::string(PLUGIN_TEST_WORK) + "/";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

void runSongtool(const std::string& args)
{
    const std::string command = std::string(SONGTOOL) + " " + args;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// The song's files, made once for every test program by the plugin_song_files test; a
// program run on its own makes those that are missing.
std::string songFile(const std::string& name, const std::string& songtoolArgs)
{
    const std::string path = std::string(PLUGIN_SONG_FILES) + "/" + name;
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(PLUGIN_SONG_FILES);
        runSongtool(songtoolArgs + " -o " + path);
    }
    return path;
}

// The song's MIDI file and bank.
struct Song {
    std::vector<TimedMidi> events;  // at 44100 Hz
    uint64_t frames = 0;
    std::string midiPath;
    std::string bankPath;
};

const Song& song()
{
    static const Song s = [] {
        Song out;
        out.midiPath = songFile("song.mid", "export-midi");
        out.bankPath = songFile("song-bank.toml", "patches");
        out.events = sequencedMidi(readFile<std::vector<uint8_t>>(out.midiPath), DEFAULT_SAMPLE_RATE, &out.frames);
        return out;
    }();
    return s;
}

// The song's float render, interleaved.
const std::vector<float>& songRender()
{
    static const std::vector<float> samples = [] {
        const std::string wav = songFile("song.wav", "render --threads 1 --float --tail 0 --quiet");
        const std::vector<uint8_t> file = readFile<std::vector<uint8_t>>(wav);
        constexpr size_t FLOAT_HEADER = 58;
        std::vector<float> out((file.size() - FLOAT_HEADER) / sizeof(float));
        std::memcpy(out.data(), file.data() + FLOAT_HEADER, out.size() * sizeof(float));
        return out;
    }();
    return samples;
}

LilvHostWorld& world()
{
    static LilvHostWorld w;
    return w;
}

// The events of the first `frames` frames, moved onto a host rate's frames.
std::vector<TimedMidi> eventsAt(double rate, uint64_t frames)
{
    std::vector<TimedMidi> out;
    for (const TimedMidi& e : song().events) {
        if (e.frame >= frames)
            break;
        out.push_back({uint64_t(std::llround(double(e.frame) * rate / DEFAULT_SAMPLE_RATE)), e.bytes});
    }
    return out;
}

// Loads the bank through the worker as a host does, then starts the stream afresh.
void chooseBank(PluginHost& host, const std::string& path)
{
    host.setBank(path);
    host.render(1, 1, {});
    host.runWorker();
    host.render(1, 1, {});  // takes the reply, frees the old bank, reports the new one
    host.runWorker();
}

// The index of the first differing float, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

// Sets the host_rate port and lets the worker make the change, then starts afresh.
void renderAtHostRate(PluginHost& host, bool on)
{
    host.renderAtHostRate(on);
    host.render(0, 1, {});  // the plugin sees the port and asks its worker
    host.runWorker();
    host.render(0, 1, {});  // the new rate takes over
    host.runWorker();
    host.restart();
    host.render(0, 1, {});
}

// The embedded song as its player renders it at `rate`, the first `frames` frames.
std::vector<float> playerRender(uint32_t rate, uint64_t frames)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    if (!player->open(embeddedSongImage(), rate, error))
        throw std::runtime_error(error);
    player->play(0);
    std::vector<float> out(2 * frames);
    for (uint64_t done = 0; done < frames;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(4096, frames - done));
        player->render(out.data() + 2 * done, k, 0);
        done += k;
    }
    return out;
}

class SynthPluginTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(world().plugin, nullptr) << "LV2_PATH does not lead to " SYNTH_PLUGIN_URI; }
};

TEST_F(SynthPluginTest, TheSongsMidiSoundsExactlyAsTheSongRenders)
{
    const Song& s = song();
    const std::vector<float>& render = songRender();
    ASSERT_EQ(render.size(), 2 * s.frames) << "the event timing does not end where the render does";
    PluginHost host(world(), DEFAULT_SAMPLE_RATE);
    ASSERT_TRUE(host.ok());
    chooseBank(host, s.bankPath);
    ASSERT_EQ(host.reportedBanks().back(), s.bankPath);
    host.restart();
    EXPECT_EQ(host.latency(), 0.0f);
    const std::vector<float> out = host.render(s.frames, 1024, s.events);
    EXPECT_EQ(firstDifference(out, render), -1);
}

TEST_F(SynthPluginTest, OutputDoesNotDependOnTheHostsBlockSize)
{
    struct Case {
        double rate;
        bool atHostRate;
    };
    for (const Case c : {Case{44100, false}, Case{48000, false}, Case{48000, true}}) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.atHostRate ? " at the host's rate" : " converted"));
        const double rate = c.rate;
        const uint64_t frames = uint64_t(rate) * 4;
        const std::vector<TimedMidi> events = eventsAt(rate, DEFAULT_SAMPLE_RATE * 4);
        std::vector<float> reference;
        for (const uint32_t block : {4096u, 1u, 64u, 256u, 1000u}) {
            SCOPED_TRACE(block);
            PluginHost host(world(), rate);
            ASSERT_TRUE(host.ok());
            if (c.atHostRate)
                renderAtHostRate(host, true);
            const std::vector<float> out = host.render(frames, block, events);
            if (reference.empty())
                reference = out;
            else
                EXPECT_EQ(firstDifference(out, reference), -1);
        }
    }
}

// At another rate the song's stream is converted and output later by the reported
// latency; with events that map exactly onto the stream's frames, that is the song's render
// converted.
TEST_F(SynthPluginTest, AtAnotherRateItIsTheSongsRenderConvertedAndDelayed)
{
    constexpr uint64_t STREAM_FRAMES = DEFAULT_SAMPLE_RATE * 20;
    for (const double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        PluginHost host(world(), rate);
        ASSERT_TRUE(host.ok());
        chooseBank(host, song().bankPath);  // the song renders with its own bank
        host.restart();
        host.render(0, 1, {});  // hosts learn the latency from a first, empty run
        const uint64_t latency = uint64_t(host.latency());
        EXPECT_GT(latency, 0u);
        EXPECT_LT(latency, uint64_t(rate) / 20) << "more than 50 ms";
        const uint64_t converted = STREAM_FRAMES * uint64_t(rate) / DEFAULT_SAMPLE_RATE;
        const std::vector<float> out = host.render(latency + converted, 700, eventsAt(rate, STREAM_FRAMES + DEFAULT_SAMPLE_RATE));

        std::vector<float> expected(2 * (latency + converted), 0.0f);
        RateConverter converter;
        std::string error;
        ASSERT_TRUE(converter.open(DEFAULT_SAMPLE_RATE, rate, 4096, error)) << error;
        uint64_t in = 0;
        uint64_t made = 0;
        // The render goes on beyond the stretch compared, as the plugin's stream does.
        const std::vector<float>& render = songRender();
        const uint64_t available = render.size() / 2;
        while (made < converted && in < available) {
            const RateConverter::Result r =
                converter.process(render.data() + 2 * in, uint32_t(std::min<uint64_t>(4096, available - in)),
                                  expected.data() + 2 * (latency + made), uint32_t(std::min<uint64_t>(4096, converted - made)));
            in += r.consumed;
            made += r.written;
        }
        ASSERT_EQ(made, converted);
        EXPECT_EQ(firstDifference(out, expected), -1);
    }
}

// Messages the synthesizer has no use for, or that are not whole, are dropped before they
// reach it: they must not disturb what plays.
TEST_F(SynthPluginTest, MessagesTheSynthesizerDoesNotTakeChangeNothing)
{
    constexpr uint64_t FRAMES = DEFAULT_SAMPLE_RATE * 2;
    const std::vector<TimedMidi> events = eventsAt(DEFAULT_SAMPLE_RATE, FRAMES);
    PluginHost plain(world(), DEFAULT_SAMPLE_RATE);
    const std::vector<float> expected = plain.render(FRAMES, 512, events);
    const std::vector<std::vector<uint8_t>> strays = {
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // system exclusive
        {0xF8},                                // clock
        {0xFD},                                // the synthesizer's own end marker
        {0x90, 0x3C},                          // a note-on cut short
        {0x90, 0x3C, 0x90},                    // a status byte where data belongs
        {0xB0, 0x78},                          // all sound off, cut short
        {0x3C, 0x40},                          // data bytes with no status
    };
    std::vector<TimedMidi> disturbed = events;
    for (size_t i = 0; i < strays.size(); ++i)
        disturbed.push_back({DEFAULT_SAMPLE_RATE / 2 + 1000 * i, strays[i]});
    std::stable_sort(disturbed.begin(), disturbed.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    PluginHost host(world(), DEFAULT_SAMPLE_RATE);
    EXPECT_EQ(firstDifference(host.render(FRAMES, 512, disturbed), expected), -1);
}

// System Reset starts the synthesizer afresh on its frame, as a new instance would start.
TEST_F(SynthPluginTest, SystemResetStartsTheSynthesizerAfreshOnItsFrame)
{
    constexpr uint64_t RESET = DEFAULT_SAMPLE_RATE + 77;
    constexpr uint64_t FRAMES = DEFAULT_SAMPLE_RATE * 3;
    const std::vector<TimedMidi> all = eventsAt(DEFAULT_SAMPLE_RATE, FRAMES);
    std::vector<TimedMidi> withReset;
    std::vector<TimedMidi> afterReset;
    for (const TimedMidi& e : all)
        if (e.frame < RESET)
            withReset.push_back(e);
    withReset.push_back({RESET, {0xFF}});
    for (const TimedMidi& e : all)
        if (e.frame >= RESET) {
            withReset.push_back(e);
            afterReset.push_back({e.frame - RESET, e.bytes});
        }
    PluginHost host(world(), DEFAULT_SAMPLE_RATE);
    const std::vector<float> out = host.render(FRAMES, 300, withReset);
    PluginHost fresh(world(), DEFAULT_SAMPLE_RATE);
    const std::vector<float> expected = fresh.render(FRAMES - RESET, 300, afterReset);
    EXPECT_EQ(firstDifference(std::vector<float>(out.begin() + 2 * RESET, out.end()), expected), -1);
}

// Rendering at the host's rate is the song's player at that rate, with no latency; back
// off, the stream is converted again.
TEST_F(SynthPluginTest, AtTheHostsRateItIsThePlayerAtThatRate)
{
    constexpr uint32_t RATE = 48000;
    const uint64_t frames = uint64_t(RATE) * 20;
    const std::vector<TimedMidi> events = sequencedMidi(readFile<std::vector<uint8_t>>(song().midiPath), RATE, nullptr);
    PluginHost host(world(), RATE);
    ASSERT_TRUE(host.ok());
    chooseBank(host, song().bankPath);  // the player plays the song's own bank
    host.restart();
    host.render(0, 1, {});
    const float converting = host.latency();
    host.countAllocations = allocationsCounted();
    renderAtHostRate(host, true);
    EXPECT_EQ(host.allocationsInRun, 0u) << "the change of rate allocated on the audio thread";
    EXPECT_EQ(host.latency(), 0.0f);
    EXPECT_EQ(firstDifference(host.render(frames, 777, events), playerRender(RATE, frames)), -1);
    EXPECT_TRUE(host.log().empty()) << host.log().front();

    renderAtHostRate(host, false);
    EXPECT_EQ(host.latency(), converting);
    PluginHost fresh(world(), RATE);
    chooseBank(fresh, song().bankPath);
    fresh.restart();
    const std::vector<TimedMidi> converted = eventsAt(RATE, DEFAULT_SAMPLE_RATE * 2);
    EXPECT_EQ(firstDifference(host.render(RATE * 2, 512, converted), fresh.render(RATE * 2, 512, converted)), -1);
}

// A preset sets channel 1's program once, when chosen, ahead of the block's own MIDI.
TEST_F(SynthPluginTest, APresetsProgramPlaysOnChannelOneUntilTheMidiChangesIt)
{
    constexpr uint64_t FRAMES = DEFAULT_SAMPLE_RATE / 2;
    const std::vector<TimedMidi> notes = {{100, {0x90, 60, 100}}, {9000, {0x80, 60, 0}}, {12000, {0x90, 64, 90}}};
    std::vector<TimedMidi> violin = notes;
    violin.insert(violin.begin(), {0, {0xC0, 40}});
    PluginHost plain(world(), DEFAULT_SAMPLE_RATE);
    const std::vector<float> piano = plain.render(FRAMES, 256, notes);
    PluginHost reference(world(), DEFAULT_SAMPLE_RATE);
    const std::vector<float> expected = reference.render(FRAMES, 256, violin);
    ASSERT_NE(firstDifference(piano, expected), -1);

    PluginHost host(world(), DEFAULT_SAMPLE_RATE);
    host.setProgramPort(41);
    EXPECT_EQ(firstDifference(host.render(FRAMES, 256, notes), expected), -1);
    // The MIDI's own program change wins over the preset, which is not sent again.
    host.restart();
    host.setProgramPort(41);
    std::vector<TimedMidi> back = notes;
    back.insert(back.begin(), {0, {0xC0, 0}});
    EXPECT_EQ(firstDifference(host.render(FRAMES, 256, back), piano), -1);
}

TEST_F(SynthPluginTest, TheRateStaysWhileAnotherInstanceRendersAtIt)
{
    PluginHost other(world(), 48000);
    PluginHost host(world(), 48000);
    host.render(0, 1, {});
    const float latency = host.latency();
    renderAtHostRate(host, true);
    EXPECT_EQ(host.latency(), latency);
    ASSERT_FALSE(host.log().empty());
    EXPECT_NE(host.log().back().find("cannot change to 48000 Hz"), std::string::npos) << host.log().back();
}

TEST_F(SynthPluginTest, ABadBankIsLoggedAndThePreviousOneGoesOnPlaying)
{
    struct Case {
        const char* name;
        const char* text;  // null: no such file
        const char* logged;
    };
    const Case cases[] = {
        {"missing.toml", nullptr, "missing.toml"},
        {"syntax.toml", "[globals\nreverb.time = 3\n", "syntax.toml:1"},
        {"unknown.toml", "[globals]\nreverb.tiem = 3\n", "syntax.toml"},
        {"range.toml", "[[patch]]\nprogram = 0\nosc1 = { gain = 300 }\n", "range.toml:3"},
    };
    constexpr uint64_t FRAMES = DEFAULT_SAMPLE_RATE * 3;
    const std::vector<TimedMidi> events = eventsAt(DEFAULT_SAMPLE_RATE, FRAMES);
    PluginHost plain(world(), DEFAULT_SAMPLE_RATE);
    const std::vector<float> expected = plain.render(FRAMES, 512, events);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = workDir() + c.name;
        std::remove(path.c_str());
        if (c.text != nullptr)
            writeFile(path, c.text);
        PluginHost host(world(), DEFAULT_SAMPLE_RATE);
        std::vector<float> out = host.render(FRAMES / 2, 512, events);
        host.setBank(path);
        std::vector<float> rest = host.render(512, 512, events);
        host.runWorker();
        const std::vector<float> after = host.render(FRAMES - FRAMES / 2 - 512, 512, events);
        rest.insert(rest.end(), after.begin(), after.end());
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(firstDifference(out, expected), -1);
        ASSERT_FALSE(host.log().empty()) << "nothing was logged";
        EXPECT_NE(host.log().back().find(path), std::string::npos) << host.log().back();
        EXPECT_NE(host.log().back().find("previous one plays on"), std::string::npos) << host.log().back();
        EXPECT_EQ(host.reportedBanks().back(), "");
    }
}

TEST_F(SynthPluginTest, ANewBankTakesOverWithoutAllocatingOnTheAudioThread)
{
    const std::string other = workDir() + "empty-bank.toml";
    writeFile(other, "# the init patch on every program\n");
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const uint64_t frames = uint64_t(rate) * 2;
        const std::vector<TimedMidi> events = eventsAt(rate, DEFAULT_SAMPLE_RATE * 2);
        PluginHost plain(world(), rate);
        const std::vector<float> expected = plain.render(frames, 256, events);

        PluginHost host(world(), rate);
        host.countAllocations = allocationsCounted();
        std::vector<float> out = host.render(frames / 2, 256, events);
        host.askBank();
        host.setBank(other);
        std::vector<float> rest = host.render(256, 256, events);
        host.runWorker();  // the load, off the audio thread
        const std::vector<float> after = host.render(frames - frames / 2 - 256, 256, events);
        rest.insert(rest.end(), after.begin(), after.end());
        out.insert(out.end(), rest.begin(), rest.end());
        host.runWorker();  // frees the old bank
        EXPECT_EQ(host.allocationsInRun, 0u);

        const long differs = firstDifference(out, expected);
        EXPECT_GE(differs, long(frames / 2 + 256) * 2) << "the old bank played until the new one was ready";
        EXPECT_NE(differs, -1) << "the new bank changed nothing";
        ASSERT_FALSE(host.reportedBanks().empty());
        EXPECT_EQ(host.reportedBanks().back(), other);
        EXPECT_TRUE(host.log().empty()) << host.log().front();
    }
}

// The session the designer's window works on, as the window reaches it.
DesignerSession* designerOf(PluginHost& host)
{
    const auto* access = static_cast<const Lv2DesignerAccess*>(
        lilv_instance_get_extension_data(host.instance(), SYNTH_DESIGNER_ACCESS_URI));
    return access != nullptr ? &access->session(lilv_instance_get_handle(host.instance())) : nullptr;
}

// What the window changes in the document in the middle of a control frame sounds as the
// same change made at the next frame's start, and a macro port the host moves plays over its
// byte as that change does, without writing it into the bank; nothing is allocated on the
// audio thread.
TEST_F(SynthPluginTest, AnEditInTheWindowAndAMacroPortAreHeardFromTheNextControlFrame)
{
    constexpr uint64_t FRAMES = 8192, FRAME_START = 1024;
    constexpr uint8_t EDITED = 20;
    const int cutoff = patchParamIndex("filter1.cutoff");
    const std::vector<TimedMidi> note = {{0, {0x90, 0x3c, 0x64}}};
    // Renders with the byte changed at `at`, in the document or (`macro`) by the host's port.
    const auto changedAt = [&](uint64_t at, bool macro) {
        PluginHost host(world(), DEFAULT_SAMPLE_RATE);
        host.countAllocations = allocationsCounted();
        DesignerSession* session = designerOf(host);
        if (session == nullptr) {
            ADD_FAILURE() << "the instance offers its window no session";
            return std::vector<float>();
        }
        uint8_t before = 0;
        if (macro) {
            std::lock_guard<std::mutex> hold(session->lock());
            before = session->document().patch(0)[size_t(cutoff)];
            session->assignMacro(0, {false, 0, cutoff});
            host.setMacroPort(0, float(before));  // as the window tells the host
        }
        std::vector<float> out = host.render(at, 500, note);
        if (macro) {
            host.setMacroPort(0, EDITED);
        } else {
            std::lock_guard<std::mutex> hold(session->lock());
            EXPECT_TRUE(session->document().setPatchByte(0, cutoff, EDITED));
            session->publish();
            session->changedByUser();
        }
        const std::vector<float> rest = host.render(FRAMES - at, 500, note);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(host.allocationsInRun, 0u);
        // The macro's assignment is the user's change; the host's automation is not.
        EXPECT_EQ(host.stateChanges(), 1) << "the host heard of the change not once but " << host.stateChanges();
        if (macro) {
            std::lock_guard<std::mutex> hold(session->lock());
            EXPECT_EQ(session->document().patch(0)[size_t(cutoff)], before) << "the macro wrote into the bank";
        }
        return out;
    };
    const std::vector<float> atTheFrame = changedAt(FRAME_START, false);
    EXPECT_EQ(firstDifference(changedAt(FRAME_START - 24, false), atTheFrame), -1);
    EXPECT_EQ(firstDifference(changedAt(FRAME_START, true), atTheFrame), -1);
    EXPECT_NE(firstDifference(atTheFrame, changedAt(FRAMES, false)), -1) << "the edit changed nothing";
}

TEST_F(SynthPluginTest, TheChosenBankIsSavedAndRestoredWithTheSession)
{
    const std::string bank = workDir() + "session-bank.toml";
    writeFile(bank, "[globals]\nreverb.volume = 0\n[[patch]]\nprogram = 2\nosc1 = { mode = \"pulse\" }\n");
    constexpr uint64_t FRAMES = DEFAULT_SAMPLE_RATE * 2;
    const std::vector<TimedMidi> events = eventsAt(DEFAULT_SAMPLE_RATE, FRAMES);
    const std::string sessionDir = workDir() + "session.lv2";

    PluginHost first(world(), DEFAULT_SAMPLE_RATE);
    chooseBank(first, bank);
    for (const std::string& line : first.log())
        ADD_FAILURE() << line;
    first.restart();
    const std::vector<float> expected = first.render(FRAMES, 512, events);
    // As jalv saves: files outside the session are linked from its folder.
    const char* dir = sessionDir.c_str();
    LilvState* state = lilv_state_new_from_instance(world().plugin, first.instance(), &world().map, nullptr, dir, dir,
                                                    dir, nullptr, nullptr, 0, first.features());
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(lilv_state_save(world().world, &world().map, &world().unmap, state, nullptr, sessionDir.c_str(),
                              "state.ttl"), 0);
    lilv_state_free(state);

    // A new session: the host reads the state from its folder before it runs the plugin.
    PluginHost second(world(), DEFAULT_SAMPLE_RATE);
    LilvState* saved = lilv_state_new_from_file(world().world, &world().map, nullptr, (sessionDir + "/state.ttl").c_str());
    ASSERT_NE(saved, nullptr);
    lilv_state_restore(saved, second.instance(), nullptr, nullptr, 0, second.features());
    lilv_state_free(saved);
    second.restart();
    for (const std::string& line : second.log())
        ADD_FAILURE() << line;
    EXPECT_EQ(firstDifference(second.render(FRAMES, 512, events), expected), -1);
    EXPECT_EQ(second.stateChanges(), 0) << "a restored state told the host it changed";
    ASSERT_FALSE(second.reportedBanks().empty());
    // The host may hand back its own link to the file.
    EXPECT_TRUE(std::filesystem::equivalent(second.reportedBanks().back(), bank)) << second.reportedBanks().back();

    // A state saved with the default bank brings the default back.
    PluginHost plain(world(), DEFAULT_SAMPLE_RATE);
    LilvState* none = lilv_state_new_from_instance(world().plugin, plain.instance(), &world().map, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, 0, plain.features());
    lilv_state_restore(none, first.instance(), nullptr, nullptr, 0, first.features());
    lilv_state_free(none);
    first.restart();
    const std::vector<float> back = first.render(FRAMES, 512, events);
    EXPECT_EQ(firstDifference(back, plain.render(FRAMES, 512, events)), -1);
}

}  // namespace

namespace {

// What a host shows of the plugin, read as hosts read it: beside the system's LV2 bundles,
// which define the classes.
TEST(SynthPluginDescription, HostsSeeAnInstrumentWithItsLicenceMaintainerAndPrograms)
{
    LilvWorld* w = lilv_world_new();
    const std::string path = std::string(std::getenv("LV2_PATH")) + ":/usr/lib/lv2";
    LilvNode* pathNode = lilv_new_string(w, path.c_str());
    lilv_world_set_option(w, LILV_OPTION_LV2_PATH, pathNode);
    lilv_node_free(pathNode);
    lilv_world_load_all(w);
    LilvNode* uri = lilv_new_uri(w, SYNTH_PLUGIN_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(lilv_node_as_string(lilv_plugin_class_get_label(lilv_plugin_get_class(plugin))), "Instrument Plugin");

    auto value = [&](const char* predicate) {
        LilvNode* p = lilv_new_uri(w, predicate);
        LilvNodes* found = lilv_plugin_get_value(plugin, p);
        lilv_node_free(p);
        std::string text = found != nullptr && lilv_nodes_size(found) > 0
                               ? lilv_node_as_string(lilv_nodes_get_first(found)) : "";
        lilv_nodes_free(found);
        return text;
    };
    EXPECT_EQ(value("http://usefulinc.com/ns/doap#license"), "https://spdx.org/licenses/MIT");
    EXPECT_EQ(value("http://usefulinc.com/ns/doap#homepage").rfind("https://", 0), 0u);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr) << "no maintainer";
    EXPECT_STREQ(lilv_node_as_string(author), "Quelvane");
    lilv_node_free(author);

    LilvNode* presetClass = lilv_new_uri(w, "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    EXPECT_EQ(lilv_nodes_size(presets), 128u);
    LilvNode* label = lilv_new_uri(w, "http://www.w3.org/2000/01/rdf-schema#label");
    std::vector<std::string> names;
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w, preset);
        LilvNodes* labels = lilv_world_find_nodes(w, preset, label, nullptr);
        if (labels != nullptr && lilv_nodes_size(labels) > 0)
            names.push_back(lilv_node_as_string(lilv_nodes_get_first(labels)));
        lilv_nodes_free(labels);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "1 acoustic grand piano"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "128 gunshot"), names.end());

    // The designer's window: an X11 UI whose binary is in the bundle.
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    LilvNode* uiUri = lilv_new_uri(w, SYNTH_UI_URI);
    const LilvUI* ui = lilv_uis_get_by_uri(uis, uiUri);
    ASSERT_NE(ui, nullptr) << "no " SYNTH_UI_URI;
    LilvNode* x11 = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_TRUE(lilv_ui_is_a(ui, x11));
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    EXPECT_TRUE(std::filesystem::exists(binary)) << binary;
    lilv_free(binary);
    lilv_node_free(x11);
    lilv_node_free(uiUri);
    lilv_uis_free(uis);
    lilv_node_free(label);
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    lilv_node_free(uri);
    lilv_world_free(w);
}

}  // namespace
