// Names, defaults and the TOML reading and writing of the patch bank.
#include "tools/PatchBank.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include <toml++/toml.h>

#include "player/SongImage.h"
#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "synth/Patch.h"
#include "synth/voice/Voice.h"
#include "tools/WholeFile.h"

namespace {

using Names = std::vector<std::string>;

// A name list indexed by the mode constants themselves.
Names named(std::initializer_list<std::pair<int, const char*>> entries)
{
    Names names;
    for (const auto& [value, name] : entries) {
        if (names.size() <= size_t(value))
            names.resize(size_t(value) + 1);
        names[size_t(value)] = name;
    }
    return names;
}

const Names OSC_MODES = named({{OSC_OFF, "off"},
                               {OSC_TRISAW, "trisaw"},
                               {OSC_PULSE, "pulse"},
                               {OSC_SINE, "sine"},
                               {OSC_NOISE, "noise"},
                               {OSC_FM, "fm"},
                               {OSC_AUX_A, "aux_a"},
                               {OSC_AUX_B, "aux_b"}});
const Names FILTER_MODES = named({{FILTER_BYPASS, "bypass"},
                                  {FILTER_LOWPASS, "lowpass"},
                                  {FILTER_BANDPASS, "bandpass"},
                                  {FILTER_HIGHPASS, "highpass"},
                                  {FILTER_NOTCH, "notch"},
                                  {FILTER_PEAK, "peak"},
                                  {FILTER_LADDER_LOW, "ladder_low"},
                                  {FILTER_LADDER_HIGH, "ladder_high"}});
// The filter modes of the distortion unit run its filters in filter mode (mode - 4).
constexpr int DIST_FILTER_BASE = DIST_FILTER - FILTER_LOWPASS;
const Names DISTORTION_MODES = named({{DIST_OFF, "off"},
                                      {DIST_OVERDRIVE, "overdrive"},
                                      {DIST_CLIP, "clip"},
                                      {DIST_CRUSH, "crush"},
                                      {DIST_DECIMATE, "decimate"},
                                      {DIST_FILTER_BASE + FILTER_LOWPASS, "lowpass"},
                                      {DIST_FILTER_BASE + FILTER_BANDPASS, "bandpass"},
                                      {DIST_FILTER_BASE + FILTER_HIGHPASS, "highpass"},
                                      {DIST_FILTER_BASE + FILTER_NOTCH, "notch"},
                                      {DIST_FILTER_BASE + FILTER_PEAK, "peak"},
                                      {DIST_FILTER_BASE + FILTER_LADDER_LOW, "ladder_low"},
                                      {DIST_FILTER_BASE + FILTER_LADDER_HIGH, "ladder_high"}});
const Names LFO_MODES = named({{LFO_SAW, "saw"},
                               {LFO_TRIANGLE, "triangle"},
                               {LFO_SQUARE, "square"},
                               {LFO_SINE, "sine"},
                               {LFO_SAMPLE_HOLD, "sample_hold"}});
const Names POLARITIES = named({{LFO_POSITIVE, "positive"}, {LFO_NEGATIVE, "negative"}, {LFO_BIPOLAR, "bipolar"}});
const Names ROUTINGS = named({{ROUTING_SINGLE, "single"}, {ROUTING_SERIAL, "serial"}, {ROUTING_PARALLEL, "parallel"}});
const Names KEY_SYNCS = {"off", "phase", "full"};
const Names EFFECT_ORDERS = {"distortion_first", "chorus_first"};
const Names DETECTIONS = {"off", "peak", "rms"};

const Names MOD_SOURCES = named({{MOD_SRC_VELOCITY, "velocity"},
                                 {MOD_SRC_CONTROLLER + 0, "cc1"},
                                 {MOD_SRC_CONTROLLER + 1, "cc2"},
                                 {MOD_SRC_CONTROLLER + 2, "cc3"},
                                 {MOD_SRC_CONTROLLER + 3, "cc4"},
                                 {MOD_SRC_CONTROLLER + 4, "cc5"},
                                 {MOD_SRC_CONTROLLER + 5, "cc6"},
                                 {MOD_SRC_CONTROLLER + 6, "cc7"},
                                 {MOD_SRC_ENV1, "env1"},
                                 {MOD_SRC_ENV2, "env2"},
                                 {MOD_SRC_LFO1, "lfo1"},
                                 {MOD_SRC_LFO2, "lfo2"},
                                 {MOD_SRC_NOTE, "note"}});

struct Field {
    const char* name;
    uint8_t initial;
    ParamStyle style = ParamStyle::Number;
    const Names* names = nullptr;
};

Field flag(const char* name, uint8_t initial) { return {name, initial, ParamStyle::Flag}; }
Field choice(const char* name, uint8_t initial, const Names& names)
{
    return {name, initial, ParamStyle::Named, &names};
}

void add(std::vector<ParamInfo>& out, const std::string& group, int first, std::initializer_list<Field> fields)
{
    int index = first;
    for (const Field& f : fields)
        out.push_back({group.empty() ? f.name : group + "." + f.name, index++, f.initial, f.style, f.names});
}

std::vector<ParamInfo> makePatchParams()
{
    std::vector<ParamInfo> p;
    add(p, "", VOICE_PANNING, {{"panning", 64}, {"transpose", 64}});
    for (int i = 0; i < OSCILLATOR_COUNT; ++i)
        add(p, "osc" + std::to_string(i + 1), VOICE_OSCILLATORS + i * OSCILLATOR_PARAM_COUNT,
            {choice("mode", uint8_t(i == 0 ? OSC_TRISAW : OSC_OFF), OSC_MODES),
             flag("ring_mod", 0),
             {"transpose", 64},
             {"detune", 64},
             {"color", 64},
             {"gain", 127}});
    for (int i = 0; i < 2; ++i)
        add(p, "filter" + std::to_string(i + 1), VOICE_FILTERS + i * FILTER_PARAM_COUNT,
            {choice("mode", FILTER_BYPASS, FILTER_MODES), {"cutoff", 127}, {"resonance", 0}});
    add(p, "", VOICE_ROUTING, {choice("filter_routing", ROUTING_SINGLE, ROUTINGS), {"filter_balance", 64}});
    add(p, "distortion", VOICE_DISTORTION,
        {choice("mode", DIST_OFF, DISTORTION_MODES), {"input_gain", 32}, {"param1", 127}, {"param2", 64}});
    for (int i = 0; i < 2; ++i)
        add(p, "env" + std::to_string(i + 1), VOICE_ENVELOPES + i * ENVELOPE_PARAM_COUNT,
            {{"attack", 0}, {"decay", 64}, {"sustain", 127}, {"sustain_time", 64}, {"release", 48}, {"gain", 127}});
    for (int i = 0; i < 2; ++i)
        add(p, "lfo" + std::to_string(i + 1), VOICE_LFOS + i * LFO_PARAM_COUNT,
            {choice("mode", LFO_SINE, LFO_MODES),
             flag("key_sync", 0),
             flag("envelope_mode", 0),
             {"rate", 64},
             {"phase", 0},
             choice("polarity", LFO_POSITIVE, POLARITIES),
             {"amplify", 127}});
    add(p, "", VOICE_KEY_SYNC, {choice("key_sync", 0, KEY_SYNCS)});
    add(p, "channel", FIRST_CHANNEL_PARAM + CHANNEL_VOLUME,
        {{"volume", 0},
         {"aux_a_receive", 0},
         {"aux_b_receive", 0},
         {"aux_a_send", 0},
         {"aux_b_send", 0},
         {"reverb_send", 0},
         {"delay_send", 0},
         choice("effect_order", 0, EFFECT_ORDERS),
         {"bass_boost", 0}});
    add(p, "channel_distortion", FIRST_CHANNEL_PARAM + CHANNEL_DISTORTION,
        {choice("mode", DIST_OFF, DISTORTION_MODES), {"input_gain", 32}, {"param1", 127}, {"param2", 64}});
    add(p, "chorus", FIRST_CHANNEL_PARAM + CHANNEL_CHORUS,
        {{"amount", 64},
         {"feedback", 64},
         {"left_delay", 24},
         {"right_delay", 32},
         {"lfo_rate", 48},
         {"depth", 24},
         {"phase", 0}});
    add(p, "compressor", FIRST_CHANNEL_PARAM + CHANNEL_COMPRESSOR,
        {choice("detection", 0, DETECTIONS),
         flag("stereo", 0),
         flag("auto_gain", 0),
         {"look_ahead", 0},
         {"threshold", 64},
         {"ratio", 64},
         {"attack", 40},
         {"release", 60},
         {"output_gain", 64}});
    add(p, "", POLYPHONY_INDEX, {{"polyphony", 8}});
    return p;
}

std::vector<ParamInfo> makeGlobalParams()
{
    std::vector<ParamInfo> p;
    add(p, "reverb", GLOBAL_REVERB, {{"time", 80}, {"high_cut", 80}, {"low_cut", 16}, {"volume", 0}});
    add(p, "delay", GLOBAL_DELAY,
        {{"amount", 64},
         {"feedback", 64},
         {"left_delay", 32},
         {"right_delay", 48},
         {"lfo_rate", 0},
         {"depth", 0},
         {"phase", 64}});
    add(p, "master", GLOBAL_LOW_CUT, {{"low_cut", 0}});
    add(p, "master", GLOBAL_HIGH_CUT, {{"high_cut", 127}});
    add(p, "compressor", GLOBAL_COMPRESSOR,
        {choice("detection", 0, DETECTIONS),
         flag("stereo", 0),
         flag("auto_gain", 0),
         {"look_ahead", 0},
         {"threshold", 64},
         {"ratio", 64},
         {"attack", 40},
         {"release", 60},
         {"output_gain", 64}});
    return p;
}

struct Route {
    uint8_t source, amount, dest;
    bool operator==(const Route&) const = default;
};

const std::vector<Route> DEFAULT_ROUTES = {
    {uint8_t(MOD_SRC_CONTROLLER + 6), 127, uint8_t(FIRST_CHANNEL_PARAM + CHANNEL_VOLUME)}};

const ParamInfo* findParam(const std::vector<ParamInfo>& params, std::string_view key)
{
    for (const ParamInfo& p : params)
        if (p.key == key)
            return &p;
    return nullptr;
}

int findName(const Names& names, std::string_view name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty() && names[i] == name)
            return int(i);
    return -1;
}

std::string joinNames(const Names& names)
{
    std::string out;
    for (const std::string& n : names)
        if (!n.empty())
            out += (out.empty() ? "" : ", ") + n;
    return out;
}

// A basic TOML string in ASCII: other characters (the text is UTF-8, as the reader gives it)
// become \u or \U escapes.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    char escape[16];
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xF0)
            code = c & 0x07, length = 4;
        else if (c >= 0xE0)
            code = c & 0x0F, length = 3;
        else if (c >= 0xC0)
            code = c & 0x1F, length = 2;
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08X" : "\\u%04X", unsigned(code));
        out += escape;
        i += length;
    }
    return out + "\"";
}

// The packaged TOML parser reaches undefined behaviour on some non-ASCII characters outside
// strings and comments; a bank is therefore ASCII, and other characters are escaped.
bool isAscii(std::string_view text, const std::string& fileName, std::string& error)
{
    size_t line = 1, column = 1;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            error = fileName + ":" + std::to_string(line) + ":" + std::to_string(column) +
                    ": a bank is ASCII text; write other characters in strings as \\u escapes";
            return false;
        }
        if (c == '\n')
            ++line, column = 1;
        else
            ++column;
    }
    return true;
}

// One key of a table, flattened to its dotted path, with the place it was written.
struct Entry {
    std::string key;
    const toml::node* node;
    toml::source_position at;
};

bool before(const toml::source_position& a, const toml::source_position& b)
{
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// Keys in the order they were written, so that the first fault reported is the first in the file.
std::vector<Entry> entriesOf(const toml::table& table)
{
    std::vector<Entry> entries;
    for (auto&& [key, node] : table)
        entries.push_back({std::string(key.str()), &node, key.source().begin});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return before(a.at, b.at); });
    return entries;
}

class BankReader {
public:
    BankReader(const std::string& fileName, PatchBank& bank, std::string& error)
        : file_(fileName), bank_(bank), error_(error)
    {
    }

    bool read(const toml::table& root);

private:
    bool fail(const toml::source_position& at, const std::string& key, const std::string& message)
    {
        error_ = file_ + ":" + std::to_string(at.line) + ": " + key + ": " + message;
        return false;
    }
    bool fail(const toml::node& node, const std::string& key, const std::string& message)
    {
        return fail(node.source().begin, key, message);
    }

    bool params(const toml::table& table, const std::string& path, const std::string& prefix,
                const std::vector<ParamInfo>& known, uint8_t* bytes, const toml::table* patch);
    bool value(const toml::node& node, const std::string& path, const ParamInfo& param, uint8_t& out);
    bool smallInt(const toml::node& node, const std::string& path, int64_t limit, int& out);
    bool patch(const toml::table& table);
    bool routes(const toml::node& node, std::vector<Route>& out);
    bool speech(const toml::table& table);
    std::string unknownKey(const std::vector<ParamInfo>& known, const std::string& key) const;

    const std::string& file_;
    PatchBank& bank_;
    std::string& error_;
};

bool BankReader::read(const toml::table& root)
{
    for (const Entry& e : entriesOf(root)) {
        if (e.key == "globals") {
            if (!e.node->is_table())
                return fail(e.at, e.key, "must be a table: write [globals]");
            if (!params(*e.node->as_table(), "globals.", "", globalParams(), bank_.globals.data(), nullptr))
                return false;
        } else if (e.key == "speech") {
            if (!e.node->is_table())
                return fail(e.at, e.key, "must be a table: write [speech]");
            bank_.speechLine = int(e.at.line);
            if (!speech(*e.node->as_table()))
                return false;
        } else if (e.key == "patch") {
            const toml::array* patches = e.node->as_array();
            if (patches == nullptr || !patches->is_array_of_tables())
                return fail(e.at, e.key, "must be an array of tables: write [[patch]] above each patch");
            for (const toml::node& p : *patches)
                if (!patch(*p.as_table()))
                    return false;
        } else {
            return fail(e.at, e.key, "unknown table; a bank holds [globals], [speech] and [[patch]] tables");
        }
    }
    return true;
}

std::string BankReader::unknownKey(const std::vector<ParamInfo>& known, const std::string& key) const
{
    const size_t dot = key.rfind('.');
    if (dot == std::string::npos)
        return "unknown key";
    const std::string group = key.substr(0, dot + 1);
    std::string fields;
    for (const ParamInfo& p : known)
        if (p.key.compare(0, group.size(), group) == 0 && p.key.find('.', group.size()) == std::string::npos)
            fields += (fields.empty() ? "" : ", ") + p.key.substr(group.size());
    if (fields.empty())
        return "unknown key";
    return "unknown key; " + key.substr(0, dot) + " has " + fields;
}

// Walks nested tables (dotted keys, sub-tables, inline tables) down to the parameters.
bool BankReader::params(const toml::table& table, const std::string& path, const std::string& prefix,
                        const std::vector<ParamInfo>& known, uint8_t* bytes, const toml::table* patch)
{
    for (const Entry& e : entriesOf(table)) {
        const std::string key = prefix + e.key;
        if (&table == patch && (e.key == "program" || e.key == "name" || e.key == "routes"))
            continue;
        if (const toml::table* inner = e.node->as_table()) {
            if (!params(*inner, path, key + ".", known, bytes, patch))
                return false;
            continue;
        }
        const ParamInfo* param = findParam(known, key);
        if (param == nullptr)
            return fail(e.at, path + key, unknownKey(known, key));
        if (!value(*e.node, path + key, *param, bytes[param->index]))
            return false;
    }
    return true;
}

bool BankReader::value(const toml::node& node, const std::string& path, const ParamInfo& param, uint8_t& out)
{
    if (const auto* number = node.as_integer()) {
        const int64_t v = number->get();
        if (v < 0 || v > MAX_PARAM_VALUE)
            return fail(node, path, std::to_string(v) + " is outside 0..127");
        out = uint8_t(v);
        return true;
    }
    if (param.style == ParamStyle::Flag && node.is_boolean()) {
        out = node.as_boolean()->get() ? 1 : 0;
        return true;
    }
    if (param.style == ParamStyle::Named && node.is_string()) {
        const std::string& name = node.as_string()->get();
        const int v = findName(*param.names, name);
        if (v < 0)
            return fail(node, path, "unknown name " + quoted(name) + "; one of " + joinNames(*param.names));
        out = uint8_t(v);
        return true;
    }
    std::string expected = "a number from 0 to 127";
    if (param.style == ParamStyle::Flag)
        expected += ", true or false";
    if (param.style == ParamStyle::Named)
        expected += " or one of " + joinNames(*param.names);
    return fail(node, path, "expects " + expected);
}

bool BankReader::smallInt(const toml::node& node, const std::string& path, int64_t limit, int& out)
{
    const auto* number = node.as_integer();
    if (number == nullptr)
        return fail(node, path, "expects a number from 0 to " + std::to_string(limit));
    if (number->get() < 0 || number->get() > limit)
        return fail(node, path, std::to_string(number->get()) + " is outside 0.." + std::to_string(limit));
    out = int(number->get());
    return true;
}

bool BankReader::patch(const toml::table& table)
{
    BankPatch result;
    result.line = int(table.source().begin.line);
    result.bytes = initPatch();
    result.bytes.resize(PATCH_HEADER_SIZE);
    std::vector<Route> routeList = DEFAULT_ROUTES;

    const toml::node* program = table.get("program");
    if (program == nullptr)
        return fail(table.source().begin, "patch", "no program number: add program = 0..127");
    if (!smallInt(*program, "patch.program", MAX_PROGRAMS - 1, result.program))
        return false;
    for (const BankPatch& other : bank_.patches)
        if (other.program == result.program)
            return fail(*program, "patch.program",
                        "program " + std::to_string(result.program) + " is already the patch at line " +
                            std::to_string(other.line));
    if (const toml::node* name = table.get("name")) {
        if (!name->is_string())
            return fail(*name, "patch.name", "expects a string");
        result.name = name->as_string()->get();
    }
    if (!params(table, "patch.", "", patchParams(), result.bytes.data(), &table))
        return false;
    if (const toml::node* list = table.get("routes"))
        if (!routes(*list, routeList))
            return false;

    result.bytes[MOD_COUNT_INDEX] = uint8_t(routeList.size());
    for (const Route& r : routeList)
        result.bytes.insert(result.bytes.end(), {r.source, r.amount, r.dest});
    bank_.patches.push_back(std::move(result));
    return true;
}

bool BankReader::routes(const toml::node& node, std::vector<Route>& out)
{
    const toml::array* list = node.as_array();
    if (list == nullptr)
        return fail(node, "patch.routes", "expects a list of { source = ..., amount = ..., dest = ... }");
    if (list->size() > size_t(MAX_MOD_ROUTES))
        return fail(node, "patch.routes",
                    std::to_string(list->size()) + " routes; at most " + std::to_string(MAX_MOD_ROUTES) + " fit");
    out.clear();
    for (size_t i = 0; i < list->size(); ++i) {
        const toml::node& item = *list->get(i);
        const std::string path = "patch.routes[" + std::to_string(i) + "]";
        const toml::table* route = item.as_table();
        if (route == nullptr)
            return fail(item, path, "expects { source = ..., amount = ..., dest = ... }");
        for (const Entry& e : entriesOf(*route))
            if (e.key != "source" && e.key != "amount" && e.key != "dest")
                return fail(e.at, path + "." + e.key, "unknown key; a route has source, amount and dest");
        const toml::node* source = route->get("source");
        const toml::node* amount = route->get("amount");
        const toml::node* dest = route->get("dest");
        const std::pair<const toml::node*, const char*> fields[] = {
            {source, "source"}, {amount, "amount"}, {dest, "dest"}};
        for (const auto& [field, name] : fields)
            if (field == nullptr)
                return fail(item, path, std::string("no ") + name);
        Route r{};
        if (!source->is_string())
            return fail(*source, path + ".source", "expects one of " + joinNames(MOD_SOURCES));
        const int s = findName(MOD_SOURCES, source->as_string()->get());
        if (s < 0)
            return fail(*source, path + ".source",
                        "unknown source " + quoted(source->as_string()->get()) + "; one of " + joinNames(MOD_SOURCES));
        r.source = uint8_t(s);
        int a = 0;
        if (!smallInt(*amount, path + ".amount", MAX_PARAM_VALUE, a))
            return false;
        r.amount = uint8_t(a);
        if (!dest->is_string())
            return fail(*dest, path + ".dest", "expects a parameter name such as \"filter1.cutoff\"");
        const std::string& destName = dest->as_string()->get();
        const ParamInfo* param = findParam(patchParams(), destName);
        if (param == nullptr)
            return fail(*dest, path + ".dest", "unknown parameter " + quoted(destName));
        if (param->index == int(POLYPHONY_INDEX))
            return fail(*dest, path + ".dest", "polyphony cannot be modulated");
        r.dest = uint8_t(param->index);
        out.push_back(r);
    }
    return true;
}

bool BankReader::speech(const toml::table& table)
{
    for (const Entry& e : entriesOf(table)) {
        if (e.key != "texts")
            return fail(e.at, "speech." + e.key, "unknown key; [speech] holds texts");
        const toml::array* texts = e.node->as_array();
        if (texts == nullptr)
            return fail(*e.node, "speech.texts", "expects a list of strings");
        if (texts->size() > size_t(SPEECH_TEXT_SLOTS))
            return fail(*e.node, "speech.texts",
                        std::to_string(texts->size()) + " texts; at most " + std::to_string(SPEECH_TEXT_SLOTS) + " fit");
        for (size_t i = 0; i < texts->size(); ++i) {
            const toml::node& text = *texts->get(i);
            const std::string path = "speech.texts[" + std::to_string(i) + "]";
            if (!text.is_string())
                return fail(text, path, "expects a string");
            if (!isSpeechText(text.as_string()->get()))
                return fail(text, path, "a phonetic text holds printable ASCII characters only");
            bank_.speechTexts.push_back(text.as_string()->get());
        }
    }
    return true;
}

std::string valueText(const ParamInfo& param, uint8_t value)
{
    if (param.style == ParamStyle::Flag && value <= 1)
        return value ? "true" : "false";
    if (param.style == ParamStyle::Named && value < param.names->size() && !(*param.names)[value].empty())
        return quoted((*param.names)[value]);
    return std::to_string(value);
}

const ParamInfo* paramAt(int index)
{
    for (const ParamInfo& p : patchParams())
        if (p.index == index)
            return &p;
    return nullptr;
}

bool writeParams(std::string& out, const std::vector<ParamInfo>& params, const uint8_t* bytes,
                 const std::string& owner, std::string& error)
{
    for (const ParamInfo& p : params) {
        const uint8_t v = bytes[p.index];
        if (v > MAX_PARAM_VALUE) {
            error = owner + ": " + p.key + " holds " + std::to_string(v) + "; a bank holds 0 to 127";
            return false;
        }
        if (v != p.initial)
            out += p.key + " = " + valueText(p, v) + "\n";
    }
    return true;
}

} // namespace

const std::vector<ParamInfo>& patchParams()
{
    static const std::vector<ParamInfo> params = makePatchParams();
    return params;
}

const std::vector<ParamInfo>& globalParams()
{
    static const std::vector<ParamInfo> params = makeGlobalParams();
    return params;
}

const std::vector<std::string>& modSourceNames() { return MOD_SOURCES; }

std::vector<uint8_t> initPatch()
{
    std::vector<uint8_t> bytes(PATCH_HEADER_SIZE, 0);
    for (const ParamInfo& p : patchParams())
        bytes[p.index] = p.initial;
    bytes[MOD_COUNT_INDEX] = uint8_t(DEFAULT_ROUTES.size());
    for (const Route& r : DEFAULT_ROUTES)
        bytes.insert(bytes.end(), {r.source, r.amount, r.dest});
    return bytes;
}

std::vector<uint8_t> initGlobals()
{
    std::vector<uint8_t> bytes(GLOBAL_PARAM_COUNT, 0);
    for (const ParamInfo& p : globalParams())
        bytes[p.index] = p.initial;
    return bytes;
}

std::vector<std::vector<uint8_t>> PatchBank::patchMap() const
{
    int count = 1;
    for (const BankPatch& p : patches)
        count = std::max(count, p.program + 1);
    std::vector<std::vector<uint8_t>> map(size_t(count), initPatch());
    for (const BankPatch& p : patches)
        map[size_t(p.program)] = p.bytes;
    return map;
}

bool isSpeechText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool readPatchBank(std::string_view text, const std::string& fileName, PatchBank& bank, std::string& error)
{
    bank = PatchBank{};
    if (!isAscii(text, fileName, error))
        return false;
    toml::table root;
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& e) {
        error = fileName + ":" + std::to_string(e.source().begin.line) + ":" + std::to_string(e.source().begin.column) +
                ": " + std::string(e.description());
        return false;
    }
    BankReader reader(fileName, bank, error);
    return reader.read(root);
}

bool writePatchBank(const PatchBank& bank, std::string& text, std::string& error)
{
    std::string out;
    std::string globals;
    if (bank.globals.size() < GLOBAL_PARAM_COUNT) {
        error = "the global block holds " + std::to_string(bank.globals.size()) + " bytes, not " +
                std::to_string(GLOBAL_PARAM_COUNT);
        return false;
    }
    if (!writeParams(globals, globalParams(), bank.globals.data(), "globals", error))
        return false;
    if (!globals.empty())
        out += "[globals]\n" + globals;

    if (!bank.speechTexts.empty()) {
        out += std::string(out.empty() ? "" : "\n") + "[speech]\ntexts = [\n";
        for (size_t i = 0; i < bank.speechTexts.size(); ++i) {
            if (!isSpeechText(bank.speechTexts[i])) {
                error = "speech text " + std::to_string(i) + " holds a character that is not printable ASCII";
                return false;
            }
            out += "    " + quoted(bank.speechTexts[i]) + ",\n";
        }
        out += "]\n";
    }

    for (const BankPatch& p : bank.patches) {
        const std::string owner = "program " + std::to_string(p.program);
        if (p.bytes.size() < PATCH_HEADER_SIZE ||
            p.bytes.size() != PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(p.bytes[MOD_COUNT_INDEX])) {
            error = owner + ": " + std::to_string(p.bytes.size()) + " bytes are no whole patch";
            return false;
        }
        out += std::string(out.empty() ? "" : "\n") + "[[patch]]\nprogram = " + std::to_string(p.program) + "\n";
        if (!p.name.empty())
            out += "name = " + quoted(p.name) + "\n";
        if (!writeParams(out, patchParams(), p.bytes.data(), owner, error))
            return false;

        std::vector<Route> routeList;
        for (size_t at = PATCH_HEADER_SIZE; at < p.bytes.size(); at += MOD_ROUTE_SIZE)
            routeList.push_back({p.bytes[at], p.bytes[at + 1], p.bytes[at + 2]});
        if (routeList == DEFAULT_ROUTES)
            continue;
        out += routeList.empty() ? "routes = []\n" : "routes = [\n";
        for (size_t i = 0; i < routeList.size(); ++i) {
            const Route& r = routeList[i];
            const std::string where = owner + ": route " + std::to_string(i) + ": ";
            const ParamInfo* dest = paramAt(r.dest);
            if (r.source >= MOD_SOURCES.size()) {
                error = where + "source " + std::to_string(r.source) + " has no name";
                return false;
            }
            if (r.amount > MAX_PARAM_VALUE) {
                error = where + "amount " + std::to_string(r.amount) + " is outside 0..127";
                return false;
            }
            if (dest == nullptr || r.dest == POLYPHONY_INDEX) {
                error = where + "destination " + std::to_string(r.dest) + " is no parameter a route can change";
                return false;
            }
            out += "    { source = " + quoted(MOD_SOURCES[r.source]) + ", amount = " + std::to_string(r.amount) +
                   ", dest = " + quoted(dest->key) + " },\n";
        }
        if (!routeList.empty())
            out += "]\n";
    }
    text = std::move(out);
    return true;
}

bool readBankProgram(const std::string& bankPath, int program, std::vector<uint8_t>& patch,
                     std::vector<uint8_t>& globals, std::string& error)
{
    std::string text;
    PatchBank bank;
    if (!readWholeFile(bankPath, MAX_BANK_FILE, text, error) || !readPatchBank(text, bankPath, bank, error))
        return false;
    for (const BankPatch& p : bank.patches)
        if (p.program == program) {
            patch = p.bytes;
            globals = bank.globals;
            return true;
        }
    error = bankPath + ": no [[patch]] has program " + std::to_string(program);
    return false;
}
