// The patch designer without its window: the bank document and its undo, the values in
// musicians' units, the pages, and an edited bank taking over at a control frame.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin/BankDocument.h"
#include "plugin/DesignerPages.h"
#include "plugin/DesignerSession.h"
#include "plugin/ParamText.h"
#include "plugin/SynthCore.h"
#include "synth/Patch.h"
#include "tests/TestFiles.h"
#include "compiler/GmBank.h"

using namespace tallisk;

namespace {

const int CUTOFF = patchParamIndex("filter1.cutoff");
const int REVERB_TIME = globalParamIndex("reverb.time");

TEST(BankDocument, EditsAndTheirUndoKeepTheBankAsTheFileWouldHoldIt)
{
    BankDocument doc;
    const PatchBank gm = generalMidiBank();
    const uint8_t before = doc.patch(0)[size_t(CUTOFF)];
    EXPECT_FALSE(doc.setPatchByte(0, CUTOFF, before)) << "an unchanged byte is no edit";
    EXPECT_FALSE(doc.setPatchByte(0, int(MOD_COUNT_INDEX), 0)) << "the route count follows the routes";
    ASSERT_TRUE(doc.setPatchByte(0, CUTOFF, 90));
    ASSERT_TRUE(doc.setPatchByte(0, CUTOFF, 91));
    ASSERT_TRUE(doc.setGlobal(REVERB_TIME, 10));
    EXPECT_TRUE(doc.edited());
    EXPECT_EQ(doc.patch(0)[size_t(CUTOFF)], 91);

    // The global edit goes first; the two steps of one byte are one edit.
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.bank().globals, gm.globals);
    EXPECT_EQ(doc.patch(0)[size_t(CUTOFF)], 91);
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.patch(0), gm.patches[0].bytes);
    EXPECT_FALSE(doc.undo());

    // Routes: one added is neutral (amount 64) and one removed takes its bytes with it.
    const int routes = doc.routeCount(5);
    doc.addRoute(5);
    EXPECT_EQ(doc.routeCount(5), routes + 1);
    EXPECT_EQ(doc.patch(5).size(), PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(routes + 1));
    EXPECT_EQ(doc.patch(5)[PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(routes) + 1], 64);
    doc.removeRoute(5, 0);
    ASSERT_TRUE(doc.undo());
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.patch(5), gm.patches[5].bytes);
}

TEST(BankDocument, AProgramWithoutATableGetsOneThatUndoTakesAway)
{
    BankDocument doc;
    std::string error;
    ASSERT_TRUE(doc.openText("[[patch]]\nprogram = 3\nname = \"three\"\n", "bank.toml", error)) << error;
    EXPECT_EQ(doc.patch(1), initPatch());
    ASSERT_TRUE(doc.setPatchByte(1, CUTOFF, 20));
    ASSERT_EQ(doc.bank().patches.size(), 2u);
    EXPECT_EQ(doc.bank().patches[0].program, 1) << "tables stay in program order";
    ASSERT_TRUE(doc.undo());
    ASSERT_EQ(doc.bank().patches.size(), 1u);
    EXPECT_EQ(doc.programName(3), "three");
}

TEST(BankDocument, SavingWritesWhatTheCompilerReadsAndFailuresLeaveAllAsItWas)
{
    ScratchDirectory dir("designer");
    const std::string path = dir.path + "/bank.toml";
    const std::string file = "# my bank\n[globals]\nreverb.time = 50  # long\n\n"
                             "[[patch]]\nprogram = 0\nfilter1.cutoff = 40 # dark\n\n"
                             "# the second\n[[patch]]\nprogram = 1\nname = \"two\"\n";
    writeFile(path, file);
    BankDocument doc;
    std::string error;
    ASSERT_TRUE(doc.open(path, error)) << error;
    ASSERT_TRUE(doc.setPatchByte(0, CUTOFF, 41));
    ASSERT_TRUE(doc.setPatchByte(1, patchParamIndex("filter1.resonance"), 7));
    ASSERT_TRUE(doc.setGlobal(REVERB_TIME, 51));

    EXPECT_FALSE(doc.saveAs(dir.path, error)) << "a directory is no bank file";
    EXPECT_NE(error.find(dir.path), std::string::npos) << error;
    EXPECT_TRUE(doc.edited());
    EXPECT_EQ(doc.path(), path);

    // Values change in place, a key the table lacks joins it; comments and order stay.
    EXPECT_FALSE(doc.losesLayout());
    ASSERT_TRUE(doc.saveAs(path, error)) << error;
    EXPECT_FALSE(doc.edited());
    EXPECT_EQ(readFile(path), "# my bank\n[globals]\nreverb.time = 51  # long\n\n"
                              "[[patch]]\nprogram = 0\nfilter1.cutoff = 41 # dark\n\n"
                              "# the second\n[[patch]]\nprogram = 1\nname = \"two\"\nfilter1.resonance = 7\n");

    // A route is more than a value: the bank is written afresh, and says it loses the comments.
    doc.addRoute(0);
    EXPECT_TRUE(doc.losesLayout());
    ASSERT_TRUE(doc.saveAs(path, error)) << error;
    PatchBank reread;
    ASSERT_TRUE(readPatchBank(readFile(path), path, reread, error)) << error;
    EXPECT_EQ(reread.patchMap(), doc.bank().patchMap());
    EXPECT_EQ(reread.globals, doc.bank().globals);
    EXPECT_EQ(readFile(path).find('#'), std::string::npos);

    BankDocument other;
    writeFile(path, "[[patch]]\nprogram = 0\nfilter1.cutof = 40\n");
    EXPECT_FALSE(other.open(path, error));
    EXPECT_NE(error.find("bank.toml:3"), std::string::npos) << error;
    EXPECT_TRUE(other.path().empty()) << "a bank that does not read leaves the document as it was";
}

// What a session saved of the macros comes back; what is not a target is no target. The
// host hears of the user's assignments, not of its own loading.
TEST(DesignerSession, MacroTargetsComeBackFromTheSessionAndNonsenseIsNone)
{
    DesignerSession session(nullptr);
    int told = 0;
    session.setChangedNotice([&] { ++told; });
    session.assignMacro(0, {false, 5, CUTOFF});
    session.assignMacro(2, {true, 0, REVERB_TIME});
    session.assignMacro(3, {false, 5, int(MOD_COUNT_INDEX)});
    EXPECT_EQ(session.macroValue(0), float(generalMidiBank().patches[5].bytes[size_t(CUTOFF)]))
        << "a macro starts at the bank's value";
    session.assignMacro(1, {false, 5, CUTOFF});
    EXPECT_EQ(session.macroOf({false, 5, CUTOFF}), 1) << "one byte, one macro";

    EXPECT_EQ(told, 4);

    DesignerSession restored(nullptr);
    restored.setChangedNotice([&] { ++told; });
    restored.restoreMacros(session.macrosText());
    EXPECT_EQ(told, 4) << "restoring the session changes nothing the host must save";
    for (int m = 0; m < DesignerSession::MACROS; ++m)
        EXPECT_EQ(restored.macroTarget(m), session.macroTarget(m)) << "macro " << m + 1;
    EXPECT_EQ(restored.macroTarget(1), (MacroTarget{false, 5, CUTOFF}));
    EXPECT_EQ(restored.macroTarget(2), (MacroTarget{true, 0, REVERB_TIME}));

    restored.restoreMacros("program 500 21\nglobal\nprogram 3 89\nglobal 99\n");
    for (int m = 0; m < DesignerSession::MACROS; ++m)
        EXPECT_LT(restored.macroTarget(m).index, 0) << "macro " << m + 1;
}

TEST(ParamText, ValuesReadInTheUnitsMusiciansUse)
{
    struct Case {
        const char* key;
        uint8_t value;
        const char* text;
    };
    const Case cases[] = {
        {"filter1.cutoff", 64, "440 Hz"},      {"filter2.cutoff", 80, "1.05 kHz"},
        {"env1.attack", 0, "0 ms"},            {"env2.attack", 64, "184 ms"},
        {"env1.decay", 64, "130 ms"},          {"env1.release", 112, "2.29 s"},
        {"env1.sustain", 64, "-6.0 dB"},       {"env1.sustain", 0, "-inf dB"},
        {"lfo1.rate", 64, "2.7 Hz"},           {"osc2.transpose", 76, "+12 st"},
        {"transpose", 52, "-12 st"},           {"osc1.detune", 32, "-25 ct"},
        {"channel.volume", 128 / 2, "-10.5 dB"}, {"panning", 64, "centre"},
        {"panning", 40, "L 24"},               {"chorus.left_delay", 24, "4.35 ms"},
        {"delay.left_delay", 40, "225 ms"},    {"polyphony", 1, "1 voice"},
        {"osc1.mode", 3, "sine"},              {"osc1.ring_mod", 1, "on"},
        {"filter1.resonance", 20, "20"},
    };
    for (const Case& c : cases) {
        const ParamInfo* p = findParam(patchParams(), c.key);
        if (p == nullptr)
            p = findParam(globalParams(), c.key);
        ASSERT_NE(p, nullptr) << c.key;
        EXPECT_EQ(paramText(c.key, *p, c.value), c.text) << c.key << " = " << int(c.value);
    }
    EXPECT_EQ(routeAmountText(127), "+98 %");
    EXPECT_EQ(routeAmountText(0), "-100 %");
}

TEST(DesignerPages, EveryParameterHasOneControlInTheOrderOfTheSound)
{
    std::set<int> patchBytes, globalBytes;
    std::vector<std::string> titles;
    for (const DesignerPage& page : designerPages())
        for (const DesignerPanel& panel : page.panels) {
            titles.push_back(panel.title);
            for (const ParamInfo* p : panel.params) {
                EXPECT_TRUE((page.global ? globalBytes : patchBytes).insert(p->index).second) << p->key;
                EXPECT_EQ(panel.title + "." + controlLabel(panel, *p) == p->key,
                          p->key.find('.') != std::string::npos) << p->key;
            }
        }
    EXPECT_EQ(patchBytes.size(), patchParams().size());
    EXPECT_EQ(globalBytes.size(), globalParams().size());
    const std::vector<std::string> order = {"voice", "osc1", "osc2", "osc3", "filter1", "filter2", "filter routing",
                                            "distortion", "env1", "env2", "lfo1", "lfo2", "key sync", "channel",
                                            "channel_distortion", "chorus", "compressor", "polyphony", "reverb",
                                            "delay", "master", "compressor"};
    EXPECT_EQ(titles, order);
}

// A bank queued in the middle of a control frame sounds from the next frame's start, and
// the one it replaced comes back to be freed off the audio thread.
TEST(SynthCore, AnEditedBankTakesOverAtTheNextControlFrame)
{
    std::string error;
    const uint8_t noteOn[3] = {0x90, 60, 100};
    BankDocument doc;
    ASSERT_TRUE(doc.setPatchByte(0, CUTOFF, 30));
    constexpr uint32_t FRAMES = 2048, QUEUED_AT = 200, FRAME_START = 256;

    auto renderWith = [&](uint32_t switchAt, bool queued, std::vector<float>& out) {
        auto core = SynthCore::create(DEFAULT_SAMPLE_RATE, error);
        ASSERT_NE(core, nullptr) << error;
        out.assign(2 * FRAMES, 0.0f);
        core->queueMidi(0, noteOn, 3);
        core->render(out.data(), out.data() + FRAMES, switchAt);
        PluginBank* edited = compilePluginBank(doc.bank(), "");
        if (queued) {
            ASSERT_FALSE(core->bankPending());
            core->queueBank(edited);
        } else {
            delete core->useBank(edited);
        }
        core->render(out.data() + switchAt, out.data() + FRAMES + switchAt, FRAMES - switchAt);
        if (queued) {
            PluginBank* old = core->takeReplacedBank();
            EXPECT_NE(old, nullptr) << "the bank it replaced comes back";
            delete old;
            EXPECT_FALSE(core->bankPending());
        }
    };
    std::vector<float> queued, atFrame, unedited;
    renderWith(QUEUED_AT, true, queued);
    renderWith(FRAME_START, false, atFrame);
    renderWith(FRAMES, false, unedited);
    EXPECT_EQ(0, std::memcmp(queued.data(), atFrame.data(), queued.size() * sizeof(float)));
    EXPECT_NE(0, std::memcmp(queued.data(), unedited.data(), queued.size() * sizeof(float)));
}

}  // namespace
