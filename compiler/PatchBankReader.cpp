// Reads a patch bank from TOML, naming the file, line and key of the first fault.
#include "compiler/PatchBankReader.h"

#include <algorithm>
#include <utility>

#include <toml++/toml.h>

#include "compiler/WholeFile.h"
#include "player/SongImage.h"
#include "synth/Patch.h"

namespace tallisk {

namespace {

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

// The parser, and the reader's walk of nested tables, recurse once per part of a dotted
// key and per level of nested lists and inline tables; a hostile bank could exhaust the
// stack. A bank needs a few of each, so the text is measured before it is parsed.
constexpr int MAX_KEY_PARTS = 8;
constexpr size_t MAX_KEY_LENGTH = 256;
constexpr int MAX_NESTING = 8;

// A lexical pass over the text, outside strings and comments: the parts and length of every
// key and table header, and how deeply brackets and braces nest.
bool withinBounds(std::string_view text, const std::string& fileName, std::string& error)
{
    size_t line = 1;
    const auto fail = [&](const std::string& message) {
        error = fileName + ":" + std::to_string(line) + ": " + message;
        return false;
    };
    int depth = 0;
    int parts = 1;          // of the key or value being read
    size_t length = 0;      // its characters, strings included
    bool header = false;    // inside [table] or [[table]]
    bool lineStart = true;  // nothing but blanks so far on this line
    const auto endOfKey = [&]() {
        const std::string what = header ? "a table header of " : "a key of ";
        if (parts > MAX_KEY_PARTS)
            return fail(what + std::to_string(parts) + " dotted parts; a bank's keys have at most " +
                        std::to_string(MAX_KEY_PARTS));
        if (length > MAX_KEY_LENGTH)
            return fail(what + std::to_string(length) + " characters; a bank's keys have at most " +
                        std::to_string(MAX_KEY_LENGTH));
        return true;
    };
    const auto restart = [&]() { parts = 1, length = 0; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            header = false;  // a header ends on its line; the parser reports one left open
            restart();
            continue;
        }
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool multiline = text.compare(i, 3, std::string(3, c)) == 0;
            const size_t start = i;
            i += multiline ? 3 : 1;
            for (; i < text.size(); ++i) {
                if (text[i] == '\n')
                    ++line;
                if (c == '"' && text[i] == '\\') {
                    if (i + 1 < text.size() && text[i + 1] == '\n')
                        ++line;
                    ++i;
                } else if (text[i] == c && (!multiline || text.compare(i, 3, std::string(3, c)) == 0)) {
                    break;
                }
            }
            if (multiline && i < text.size())
                i += 2;
            length += i - start;
            lineStart = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r')
            continue;
        const bool opensHeader = c == '[' && depth == 0 && lineStart;
        lineStart = false;
        if (opensHeader) {
            header = true;
            if (i + 1 < text.size() && text[i + 1] == '[')
                ++i;
            restart();
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_NESTING)
                return fail("lists and inline tables nested " + std::to_string(depth) +
                            " deep; a bank nests them at most " + std::to_string(MAX_NESTING) + " deep");
            restart();
        } else if (c == ']' && header) {
            if (!endOfKey())
                return false;
            header = false;
            if (i + 1 < text.size() && text[i + 1] == ']')
                ++i;
            restart();
        } else if (c == ']' || c == '}') {
            depth = std::max(depth - 1, 0);
            restart();
        } else if (c == '=') {
            if (!endOfKey())
                return false;
            restart();
        } else if (c == ',') {
            restart();
        } else if (c == '.') {
            ++parts, ++length;
        } else {
            ++length;
        }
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
    bool routes(const toml::node& node, std::vector<BankRoute>& out);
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
    std::vector<BankRoute> routeList = defaultRoutes();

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
    for (const BankRoute& r : routeList)
        result.bytes.insert(result.bytes.end(), {r.source, r.amount, r.dest});
    bank_.patches.push_back(std::move(result));
    return true;
}

bool BankReader::routes(const toml::node& node, std::vector<BankRoute>& out)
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
        BankRoute r{};
        if (!source->is_string())
            return fail(*source, path + ".source", "expects one of " + joinNames(modSourceNames()));
        const int s = findName(modSourceNames(), source->as_string()->get());
        if (s < 0)
            return fail(*source, path + ".source",
                        "unknown source " + quoted(source->as_string()->get()) + "; one of " + joinNames(modSourceNames()));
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

} // namespace

bool readPatchBank(std::string_view text, const std::string& fileName, PatchBank& bank, std::string& error)
{
    bank = PatchBank{};
    if (!isAscii(text, fileName, error) || !withinBounds(text, fileName, error))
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

bool readBankProgram(const std::string& bankPath, int program, std::vector<uint8_t>& patch,
                     std::vector<uint8_t>& globals, std::string& error)
{
    std::string text;
    PatchBank bank;
    if (!readWholeFile(bankPath, MAX_BANK_FILE, text, error) || !readPatchBank(text, bankPath, bank, error))
        return false;
    int highest = 0;
    for (const BankPatch& p : bank.patches) {
        if (p.program == program) {
            patch = p.bytes;
            globals = bank.globals;
            return true;
        }
        highest = std::max(highest, p.program);
    }
    // As in a build: a program up to the bank's highest that no table names is the init patch.
    if (program <= highest) {
        patch = initPatch();
        globals = bank.globals;
        return true;
    }
    error = bankPath + ": no [[patch]] has program " + std::to_string(program) + "; the bank holds programs 0 to " +
            std::to_string(highest);
    return false;
}

}  // namespace tallisk
