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
    bank_ = std::move(bank);
    path_ = path;
    edited_ = false;
    hadComments_ = hasComment(text);
    undo_.clear();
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

bool BankDocument::text(std::string& out, std::string& error) const { return writePatchBank(bank_, out, error); }

bool BankDocument::saveAs(const std::string& path, std::string& error)
{
    std::string out;
    if (!text(out, error) || !writeFileReplacing(path, out, error))
        return false;
    path_ = path;
    edited_ = false;
    hadComments_ = false;
    return true;
}
