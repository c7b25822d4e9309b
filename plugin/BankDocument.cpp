// Editing a bank in place, with the steps to take edits back.
#include "plugin/BankDocument.h"

#include <algorithm>

#include "synth/Patch.h"
#include "compiler/GmBank.h"
#include "compiler/WholeFile.h"

namespace {

const std::vector<uint8_t>& neutralPatch()
{
    static const std::vector<uint8_t> patch = initPatch();
    return patch;
}

// A '#' outside of strings starts a comment; a rough look is enough for a warning.
bool hasComment(std::string_view text)
{
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && inString)
            ++i;
        else if (c == '"')
            inString = !inString;
        else if (c == '\n')
            inString = false;
        else if (c == '#' && !inString)
            return true;
    }
    return false;
}

}  // namespace

BankDocument::BankDocument()
    : bank_(generalMidiBank())
{
}

bool BankDocument::open(const std::string& path, std::string& error)
{
    std::string text;
    if (!readWholeFile(path, MAX_BANK_FILE, text, error))
        return false;
    return openText(text, path, error);
}

bool BankDocument::openText(std::string_view text, const std::string& path, std::string& error)
{
    PatchBank bank;
    if (!readPatchBank(text, path, bank, error))
        return false;
    fileBank_ = bank;
    bank_ = std::move(bank);
    path_ = path;
    edited_ = false;
    hadComments_ = hasComment(text);
    fileText_ = text;
    undo_.clear();
    return true;
}

bool BankDocument::restoreEdited(std::string_view text, std::string& error)
{
    PatchBank bank;
    if (!readPatchBank(text, path_.empty() ? "the session" : path_, bank, error))
        return false;
    bank_ = std::move(bank);
    edited_ = true;
    undo_.clear();
    return true;
}

bool BankDocument::losesLayout() const
{
    std::string unused;
    return hadComments_ && !keepLayout(unused);
}

namespace {

std::string trimmed(std::string_view line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return "";
    const size_t last = line.find_last_not_of(" \t\r");
    return std::string(line.substr(first, last - first + 1));
}

// `key = ...` on this line, as the bank's own writer and most people write it.
bool assigns(std::string_view line, const std::string& key)
{
    const std::string t = trimmed(line);
    if (t.compare(0, key.size(), key) != 0)
        return false;
    const size_t at = t.find_first_not_of(" \t", key.size());
    return at != std::string::npos && t[at] == '=';
}

// The comment after a value, with the space before it; empty when there is none.
std::string trailingComment(std::string_view line)
{
    bool inString = false;
    for (size_t i = line.find('='); i != std::string_view::npos && i < line.size(); ++i) {
        if (line[i] == '\\' && inString)
            ++i;
        else if (line[i] == '"')
            inString = !inString;
        else if (line[i] == '#' && !inString) {
            const size_t start = line.find_last_not_of(" \t", i - 1);
            return std::string(line.substr(start + 1));
        }
    }
    return "";
}

struct ValueEdit {
    size_t header;  // the table's header line, from 0
    std::string key, value;
};

void changedParams(const std::vector<ParamInfo>& params, const std::vector<uint8_t>& before,
                   const std::vector<uint8_t>& after, size_t header, std::vector<ValueEdit>& edits)
{
    for (const ParamInfo& p : params)
        if (before[size_t(p.index)] != after[size_t(p.index)])
            edits.push_back({header, p.key, paramValueText(p, after[size_t(p.index)])});
}

}  // namespace

// The file's text with the changed values put in place (or added to their tables), checked
// by reading it back; false where the edits change more than values.
bool BankDocument::keepLayout(std::string& out) const
{
    if (fileText_.empty() || fileBank_.patches.size() != bank_.patches.size() ||
        fileBank_.speechTexts != bank_.speechTexts)
        return false;
    std::vector<std::string> lines;
    for (size_t at = 0; at <= fileText_.size();) {
        const size_t end = std::min(fileText_.find('\n', at), fileText_.size());
        lines.emplace_back(fileText_.substr(at, end - at));
        at = end + 1;
    }
    std::vector<ValueEdit> edits;
    for (size_t i = 0; i < bank_.patches.size(); ++i) {
        const BankPatch& was = fileBank_.patches[i];
        const BankPatch& now = bank_.patches[i];
        if (was.program != now.program || was.name != now.name || was.bytes.size() != now.bytes.size() ||
            was.line <= 0 || size_t(was.line) > lines.size() ||
            !std::equal(was.bytes.begin() + PATCH_HEADER_SIZE, was.bytes.end(), now.bytes.begin() + PATCH_HEADER_SIZE))
            return false;
        changedParams(patchParams(), was.bytes, now.bytes, size_t(was.line - 1), edits);
    }
    if (fileBank_.globals != bank_.globals) {
        auto globals = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return trimmed(l) == "[globals]"; });
        if (globals == lines.end())
            return false;
        changedParams(globalParams(), fileBank_.globals, bank_.globals, size_t(globals - lines.begin()), edits);
    }
    // From the end of the file, so that an added line moves none still to be found.
    std::stable_sort(edits.begin(), edits.end(), [](const ValueEdit& a, const ValueEdit& b) { return a.header > b.header; });
    for (const ValueEdit& e : edits) {
        size_t end = e.header + 1;
        while (end < lines.size() && trimmed(lines[end]).compare(0, 1, "[") != 0)
            ++end;
        size_t last = e.header;
        bool replaced = false;
        for (size_t i = e.header + 1; i < end && !replaced; ++i) {
            const std::string t = trimmed(lines[i]);
            if (assigns(lines[i], e.key)) {
                const std::string indent = lines[i].substr(0, lines[i].find_first_not_of(" \t"));
                lines[i] = indent + e.key + " = " + e.value + trailingComment(lines[i]);
                replaced = true;
            } else if (!t.empty() && t[0] != '#') {
                last = i;
            }
        }
        if (!replaced)
            lines.insert(lines.begin() + std::ptrdiff_t(last + 1), e.key + " = " + e.value);
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    PatchBank reread;
    std::string error;
    if (!readPatchBank(text, path_, reread, error) || reread.patchMap() != bank_.patchMap() ||
        reread.globals != bank_.globals || reread.speechTexts != bank_.speechTexts)
        return false;
    out = std::move(text);
    return true;
}

const BankPatch* BankDocument::find(int program) const
{
    for (const BankPatch& p : bank_.patches)
        if (p.program == program)
            return &p;
    return nullptr;
}

const std::vector<uint8_t>& BankDocument::patch(int program) const
{
    const BankPatch* p = find(program);
    return p != nullptr ? p->bytes : neutralPatch();
}

std::string BankDocument::programName(int program) const
{
    const BankPatch* p = find(program);
    return p != nullptr ? p->name : std::string();
}

int BankDocument::routeCount(int program) const { return patch(program)[MOD_COUNT_INDEX]; }

// A program the bank has no table for gets one, in program order, from the neutral patch.
BankPatch& BankDocument::patchForEdit(int program, bool& created)
{
    for (BankPatch& p : bank_.patches)
        if (p.program == program) {
            created = false;
            return p;
        }
    created = true;
    auto at = std::find_if(bank_.patches.begin(), bank_.patches.end(),
                           [&](const BankPatch& p) { return p.program > program; });
    BankPatch fresh;
    fresh.program = program;
    fresh.bytes = neutralPatch();
    return *bank_.patches.insert(at, fresh);
}

void BankDocument::remember(Step step)
{
    edited_ = true;
    if (!undo_.empty()) {
        const Step& last = undo_.back();
        if (step.index >= 0 && last.global == step.global && last.program == step.program && last.index == step.index)
            return;
    }
    if (undo_.size() == UNDO_DEPTH)
        undo_.erase(undo_.begin());
    undo_.push_back(std::move(step));
}

bool BankDocument::setPatchByte(int program, int index, uint8_t value)
{
    const std::vector<uint8_t>& current = patch(program);
    if (index < 0 || size_t(index) >= current.size() || index == int(MOD_COUNT_INDEX) || current[size_t(index)] == value)
        return false;
    bool created = false;
    BankPatch& p = patchForEdit(program, created);
    Step step{false, program, index, !created, p.bytes};
    p.bytes[size_t(index)] = value;
    remember(std::move(step));
    return true;
}

bool BankDocument::setGlobal(int index, uint8_t value)
{
    if (index < 0 || size_t(index) >= bank_.globals.size() || bank_.globals[size_t(index)] == value)
        return false;
    Step step{true, 0, index, true, bank_.globals};
    bank_.globals[size_t(index)] = value;
    remember(std::move(step));
    return true;
}

// A new route adds nothing until it is given an amount: 64 is a factor of zero.
void BankDocument::addRoute(int program)
{
    if (routeCount(program) >= MAX_MOD_ROUTES)
        return;
    bool created = false;
    BankPatch& p = patchForEdit(program, created);
    Step step{false, program, -1, !created, p.bytes};
    const uint8_t route[MOD_ROUTE_SIZE] = {0, 64, uint8_t(patchParamIndex("filter1.cutoff"))};
    p.bytes.insert(p.bytes.end(), route, route + MOD_ROUTE_SIZE);
    ++p.bytes[MOD_COUNT_INDEX];
    remember(std::move(step));
}

void BankDocument::removeRoute(int program, int route)
{
    if (route < 0 || route >= routeCount(program))
        return;
    bool created = false;
    BankPatch& p = patchForEdit(program, created);
    Step step{false, program, -1, !created, p.bytes};
    const auto first = p.bytes.begin() + PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(route);
    p.bytes.erase(first, first + MOD_ROUTE_SIZE);
    --p.bytes[MOD_COUNT_INDEX];
    remember(std::move(step));
}

bool BankDocument::undo()
{
    if (undo_.empty())
        return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    if (step.global) {
        bank_.globals = std::move(step.before);
    } else if (step.hadPatch) {
        bool created = false;
        patchForEdit(step.program, created).bytes = std::move(step.before);
    } else {
        std::erase_if(bank_.patches, [&](const BankPatch& p) { return p.program == step.program; });
    }
    edited_ = true;
    return true;
}

bool BankDocument::text(std::string& out, std::string& error) const
{
    return keepLayout(out) || writePatchBank(bank_, out, error);
}

bool BankDocument::saveAs(const std::string& path, std::string& error)
{
    std::string out;
    if (!text(out, error) || !writeFileReplacing(path, out, error))
        return false;
    path_ = path;
    edited_ = false;
    hadComments_ = hasComment(out);
    fileText_ = std::move(out);
    // Read back, so that the tables' lines are those of the text now in the file.
    std::string unused;
    readPatchBank(fileText_, path_, fileBank_, unused);
    return true;
}
