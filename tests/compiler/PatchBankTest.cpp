// The patch bank: the documented names and defaults are the code's, every mistake names its
// line and key, and what the writer writes reads back the same.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "compiler/PatchBank.h"
#include "synth/Modulation.h"
#include "synth/Patch.h"
#include "synth/PatchLayout.h"
#include "synth/voice/Voice.h"
#include "tests/TestFiles.h"

using namespace tallisk;

namespace {

// A byte by the bank's name for it.
size_t patchByte(std::string_view key)
{
    const int index = patchParamIndex(key);
    EXPECT_GE(index, 0) << key;
    return size_t(index);
}

size_t globalByte(std::string_view key)
{
    const int index = globalParamIndex(key);
    EXPECT_GE(index, 0) << key;
    return size_t(index);
}

std::string section(const std::string& text, const std::string& from, const std::string& to)
{
    const size_t begin = text.find(from);
    const size_t end = text.find(to, begin);
    EXPECT_NE(begin, std::string::npos) << from;
    EXPECT_NE(end, std::string::npos) << to;
    return text.substr(begin, end - begin);
}

struct Row {
    std::string key;
    int index;
    int initial;
};

// The rows "| `key` | byte | default | ..." of a table in the documentation.
std::vector<Row> documentedRows(const std::string& text)
{
    std::vector<Row> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("| `", 0) != 0)
            continue;
        const size_t keyEnd = line.find('`', 3);
        Row row{line.substr(3, keyEnd - 3), 0, 0};
        std::istringstream cells(line.substr(line.find('|', keyEnd) + 1));
        char bar;
        cells >> row.index >> bar >> row.initial;
        rows.push_back(row);
    }
    return rows;
}

// The documented table against the bank's keys and against the synthesizer's layout.
void expectDocumented(const std::vector<Row>& rows, const std::vector<ParamInfo>& params,
                      int (*layoutIndex)(std::string_view))
{
    ASSERT_EQ(rows.size(), params.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].key, params[i].key);
        EXPECT_EQ(rows[i].index, params[i].index) << rows[i].key;
        EXPECT_EQ(layoutIndex(rows[i].key), rows[i].index) << rows[i].key;
        EXPECT_EQ(rows[i].initial, params[i].initial) << rows[i].key;
    }
}

TEST(PatchBank, DocumentationAgreesWithTheCodeAndItsExampleReads)
{
    const std::string doc = readFile(COMPILER_DOC);
    expectDocumented(documentedRows(section(doc, "### Patch parameters", "### Global parameters")), patchParams(),
                     patchParamIndex);
    expectDocumented(documentedRows(section(doc, "### Global parameters", "## A complete example")), globalParams(),
                     globalParamIndex);
    for (const char* unknown : {"filter3.cutoff", "osc1", "osc1.", "channel", "chorus.amount.x", "reverb.time"})
        EXPECT_EQ(patchParamIndex(unknown), -1) << unknown;
    ASSERT_EQ(patchParams().size(), size_t(POLYPHONY_INDEX) + 1);  // every header byte but the route count

    std::string example = section(doc, "```toml\n[globals]", "```\n");
    example.erase(0, 8);
    PatchBank bank;
    std::string error;
    ASSERT_TRUE(readPatchBank(example, "example.toml", bank, error)) << error;
    EXPECT_EQ(bank.globals[globalByte("master.low_cut")], 14);
    EXPECT_EQ(bank.globals[globalByte("compressor.detection")], 1);  // "peak"
    EXPECT_EQ(bank.speechTexts, std::vector<std::string>{"!hh eh !l ow _"});
    ASSERT_EQ(bank.patches.size(), 3u);

    const BankPatch& lead = bank.patches[0];
    EXPECT_EQ(lead.name, "lead");
    EXPECT_EQ(lead.bytes[patchByte("osc1.mode")], OSC_PULSE);
    EXPECT_EQ(lead.bytes[patchByte("lfo2.polarity")], LFO_BIPOLAR);
    ASSERT_EQ(lead.bytes[MOD_COUNT_INDEX], 4);
    const std::vector<uint8_t> secondRoute(lead.bytes.begin() + PATCH_HEADER_SIZE + 3,
                                           lead.bytes.begin() + PATCH_HEADER_SIZE + 6);
    EXPECT_EQ(secondRoute, (std::vector<uint8_t>{MOD_SRC_LFO2, 127, uint8_t(patchByte("osc1.detune"))}));
    // The inline table of the bass sets the same bytes as dotted keys would.
    const BankPatch& bass = bank.patches[1];
    EXPECT_EQ(bass.bytes[patchByte("compressor.detection")], 2);  // "rms"
    EXPECT_EQ(bass.bytes[patchByte("compressor.threshold")], 56);
    EXPECT_EQ(bass.bytes[patchByte("polyphony")], 1);
    // A parameter left out keeps its default; no routes key keeps the default route.
    const BankPatch& singer = bank.patches[2];
    std::vector<uint8_t> expected = initPatch();
    expected[patchByte("transpose")] = 76;
    expected[patchByte("osc1.color")] = 4;
    expected[patchByte("osc2.mode")] = OSC_PULSE;
    expected[patchByte("osc2.color")] = 48;
    expected[patchByte("osc2.gain")] = 90;
    expected[patchByte("env1.release")] = 64;
    expected[patchByte("polyphony")] = 1;
    EXPECT_EQ(singer.bytes, expected);
    EXPECT_EQ(bank.patchMap().size(), 3u);
}

TEST(PatchBank, EveryMistakeNamesTheFileTheLineAndTheKey)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // the whole message, or its beginning when `prefix`
        bool prefix = false;
    };
    std::string manyRoutes = "[[patch]]\nprogram = 0\nroutes = [\n";
    for (int i = 0; i < MAX_MOD_ROUTES + 1; ++i)
        manyRoutes += "{ source = \"lfo1\", amount = 70, dest = \"panning\" },\n";
    manyRoutes += "]\n";
    const Case cases[] = {
        {"unknown key in a group", "[[patch]]\nprogram = 0\nosc1.colour = 3\n",
         "bank.toml:3: patch.osc1.colour: unknown key; osc1 has mode, ring_mod, transpose, detune, color, gain"},
        {"unknown key", "[globals]\nreverb.time = 3\nloudness = 9\n", "bank.toml:3: globals.loudness: unknown key"},
        {"value above 127", "[[patch]]\nprogram = 0\n\nfilter1.cutoff = 128\n",
         "bank.toml:4: patch.filter1.cutoff: 128 is outside 0..127"},
        {"negative value", "[globals]\nmaster = { low_cut = -1 }\n",
         "bank.toml:2: globals.master.low_cut: -1 is outside 0..127"},
        {"unknown name", "[[patch]]\nprogram = 0\nosc1.mode = \"sinus\"\n",
         "bank.toml:3: patch.osc1.mode: unknown name \"sinus\"; one of off, trisaw, pulse, sine, noise, fm, aux_a, "
         "aux_b"},
        {"a name where only numbers go", "[[patch]]\nprogram = 0\nenv1.attack = \"fast\"\n",
         "bank.toml:3: patch.env1.attack: expects a number from 0 to 127"},
        {"a float for a switch", "[[patch]]\nprogram = 0\nlfo1.key_sync = 1.0\n",
         "bank.toml:3: patch.lfo1.key_sync: expects a number from 0 to 127, true or false"},
        {"too many routes", manyRoutes, "bank.toml:3: patch.routes: 256 routes; at most 255 fit"},
        {"unknown route source",
         "[[patch]]\nprogram = 0\nroutes = [\n  { source = \"cc8\", amount = 127, dest = \"channel.volume\" },\n]\n",
         "bank.toml:4: patch.routes[0].source: unknown source \"cc8\"; one of velocity, cc1, cc2, cc3, cc4, cc5, cc6, "
         "cc7, env1, env2, lfo1, lfo2, note"},
        {"route to polyphony",
         "[[patch]]\nprogram = 0\nroutes = [\n  { source = \"cc1\", amount = 127, dest = \"channel.volume\" },\n"
         "  { source = \"cc1\", amount = 127, dest = \"polyphony\" },\n]\n",
         "bank.toml:5: patch.routes[1].dest: polyphony cannot be modulated"},
        {"route without an amount", "[[patch]]\nprogram = 0\nroutes = [ { source = \"cc1\", dest = \"panning\" } ]\n",
         "bank.toml:3: patch.routes[0]: no amount"},
        {"unknown key in a route",
         "[[patch]]\nprogram = 0\nroutes = [ { source = \"cc1\", amount = 1, dest = \"panning\", depth = 3 } ]\n",
         "bank.toml:3: patch.routes[0].depth: unknown key; a route has source, amount and dest"},
        {"no program", "[[patch]]\nname = \"lost\"\n", "bank.toml:1: patch: no program number: add program = 0..127"},
        {"program twice", "[[patch]]\nprogram = 5\n\n[[patch]]\nprogram = 5\n",
         "bank.toml:5: patch.program: program 5 is already the patch at line 1"},
        {"program 128", "[[patch]]\nprogram = 128\n", "bank.toml:2: patch.program: 128 is outside 0..127"},
        {"a single patch table", "[patch]\nprogram = 1\n",
         "bank.toml:1: patch: must be an array of tables: write [[patch]] above each patch"},
        {"unknown table", "[global]\nreverb.time = 3\n",
         "bank.toml:1: global: unknown table; a bank holds [globals], [speech] and [[patch]] tables"},
        {"speech text with a tab", "[speech]\ntexts = [\n  \"hh eh\",\n  \"l\\tow\",\n]\n",
         "bank.toml:4: speech.texts[1]: a phonetic text holds printable ASCII characters only"},
        {"a character beyond ASCII", "[[patch]]\nprogram = 0\nname = \"Caf\xC3\xA9\"\n",
         "bank.toml:3:12: a bank is ASCII text; write other characters in strings as \\u escapes"},
        {"syntax error", "[globals]\nreverb.time = = 3\n", "bank.toml:2:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatchBank bank;
        std::string error;
        ASSERT_FALSE(readPatchBank(c.text, "bank.toml", bank, error));
        if (c.prefix)
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        else
            EXPECT_EQ(error, c.error);
    }
}

TEST(PatchBank, WhatIsWrittenReadsBackTheSame)
{
    PatchBank bank;
    bank.globals[globalByte("reverb.volume")] = 40;
    bank.globals[globalByte("compressor.auto_gain")] = 1;  // a switch
    bank.speechTexts = {"hh eh l ow _", "\"q\" \\"};
    BankPatch lead{3, "lead \"one\" caf\xC3\xA9 \xF0\x9F\x8E\xB5", initPatch()};
    lead.bytes[patchByte("osc1.mode")] = 9;  // a mode beyond the names
    lead.bytes[patchByte("osc2.mode")] = OSC_FM;
    lead.bytes[patchByte("lfo1.key_sync")] = 2;  // a switch beyond true
    lead.bytes[patchByte("channel.volume")] = 100;
    lead.bytes.insert(lead.bytes.end(), {MOD_SRC_NOTE, 0, uint8_t(patchByte("chorus.amount"))});
    lead.bytes[MOD_COUNT_INDEX] = 2;
    std::vector<uint8_t> bare = initPatch();
    bare.resize(PATCH_HEADER_SIZE);
    bare[MOD_COUNT_INDEX] = 0;
    bank.patches = {lead, BankPatch{0, "", bare}, BankPatch{1, "", initPatch()}};

    std::string text, error;
    ASSERT_TRUE(writePatchBank(bank, text, error)) << error;
    EXPECT_EQ(text,
              "[globals]\n"
              "reverb.volume = 40\n"
              "compressor.auto_gain = true\n"
              "\n"
              "[speech]\n"
              "texts = [\n"
              "    \"hh eh l ow _\",\n"
              "    \"\\\"q\\\" \\\\\",\n"
              "]\n"
              "\n"
              "[[patch]]\n"
              "program = 3\n"
              "name = \"lead \\\"one\\\" caf\\u00E9 \\U0001F3B5\"\n"
              "osc1.mode = 9\n"
              "osc2.mode = \"fm\"\n"
              "lfo1.key_sync = 2\n"
              "channel.volume = 100\n"
              "routes = [\n"
              "    { source = \"cc7\", amount = 127, dest = \"channel.volume\" },\n"
              "    { source = \"note\", amount = 0, dest = \"chorus.amount\" },\n"
              "]\n"
              "\n"
              "[[patch]]\n"
              "program = 0\n"
              "routes = []\n"
              "\n"
              "[[patch]]\n"
              "program = 1\n");

    PatchBank reread;
    ASSERT_TRUE(readPatchBank(text, "bank.toml", reread, error)) << error;
    EXPECT_EQ(reread.globals, bank.globals);
    EXPECT_EQ(reread.speechTexts, bank.speechTexts);
    ASSERT_EQ(reread.patches.size(), bank.patches.size());
    for (size_t i = 0; i < bank.patches.size(); ++i) {
        EXPECT_EQ(reread.patches[i].program, bank.patches[i].program);
        EXPECT_EQ(reread.patches[i].name, bank.patches[i].name);
        EXPECT_EQ(reread.patches[i].bytes, bank.patches[i].bytes) << i;
    }
    // Program 2 is named by no table: the init patch fills the gap.
    const std::vector<std::vector<uint8_t>> map = reread.patchMap();
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[2], initPatch());
    EXPECT_EQ(map[0], bare);

    bank.patches[0].bytes[patchByte("panning")] = 128;
    EXPECT_FALSE(writePatchBank(bank, text, error));
    EXPECT_EQ(error, "program 3: panning holds 128; a bank holds 0 to 127");
}

} // namespace

// Text that would exhaust the stack of the parser or of the reader's walk is refused by its
// measure first, naming the line; dots, brackets and newlines inside strings and comments
// are not counted.
TEST(PatchBank, KeysAndNestingAreBoundedBeforeTheTextIsParsed)
{
    const auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const std::string strings = "[[patch]]\nprogram = 0\nname = '''\n{{{{{{{{{ a.b.c.d.e.f.g.h.i\n'''  "
                                "# [[[[[[[[[ a.b.c.d.e.f.g.h.i\n[speech]\ntexts = [\"a.b.c.d.e.f.g.h.i [[[[[[[[[\", "
                                "\"\"\"x\\\n.y.\"\"\"]\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"a long dotted key", strings + "[globals]\na" + repeat(".a", 18000) + " = 1\n",
         "bank.toml:10: a key of 18001 dotted parts; a bank's keys have at most 8"},
        {"a long table header", "[" + repeat("a.", 199999) + "a]\n",
         "bank.toml:1: a table header of 200000 dotted parts; a bank's keys have at most 8"},
        {"an array of tables' header", "[[patch" + repeat(".x", 8) + "]]\n",
         "bank.toml:1: a table header of 9 dotted parts; a bank's keys have at most 8"},
        {"quoted parts count too", "[globals]\n" + repeat("\"q\".", 8) + "x = 1\n",
         "bank.toml:2: a key of 9 dotted parts; a bank's keys have at most 8"},
        {"a key in an inline table", "[globals]\nreverb = { " + repeat("a.", 9) + "b = 1 }\n",
         "bank.toml:2: a key of 10 dotted parts; a bank's keys have at most 8"},
        {"a long key", "[globals]\n" + std::string(257, 'k') + " = 1\n",
         "bank.toml:2: a key of 257 characters; a bank's keys have at most 256"},
        {"nested lists", strings + "x = " + repeat("[", 100000) + "\n",
         "bank.toml:9: lists and inline tables nested 9 deep; a bank nests them at most 8 deep"},
        {"nested inline tables", "[globals]\nx = " + repeat("{y = ", 100000) + "\n",
         "bank.toml:2: lists and inline tables nested 9 deep; a bank nests them at most 8 deep"},
        // Within the bounds the reader itself judges the key.
        {"eight parts", "[globals]\nreverb" + repeat(".a", 7) + " = 1\n",
         "bank.toml:2: globals.reverb.a.a.a.a.a.a.a: unknown key"},
        {"eight levels", "[globals]\nx = " + repeat("[", 8) + repeat("]", 8) + "\n",
         "bank.toml:2: globals.x: unknown key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatchBank bank;
        std::string error;
        EXPECT_FALSE(readPatchBank(c.text, "bank.toml", bank, error));
        EXPECT_EQ(error, c.error);
    }
    PatchBank bank;
    std::string error;
    EXPECT_TRUE(readPatchBank(strings, "bank.toml", bank, error)) << error;
    EXPECT_EQ(bank.speechTexts, (std::vector<std::string>{"a.b.c.d.e.f.g.h.i [[[[[[[[[", "x.y."}));
}
