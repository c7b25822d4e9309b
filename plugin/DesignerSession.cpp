// Handing the edited bank to the synthesizer without locks or allocation on the audio thread.
#include "plugin/DesignerSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "synth/Patch.h"

namespace tallisk {

namespace {

// How long a loaded bank may wait for the audio thread to take it before the host is let go.
constexpr auto HAND_OVER_WAIT = std::chrono::seconds(2);

int32_t pack(const MacroTarget& t) { return t.index < 0 ? -1 : int32_t(t.global) << 16 | t.program << 8 | t.index; }
// A byte a macro may play over: a header byte of a patch but the route count, or a global.
bool playable(const MacroTarget& t)
{
    if (t.global)
        return t.index >= 0 && t.index < int(GLOBAL_PARAM_COUNT);
    return t.index >= 0 && t.index < int(MOD_COUNT_INDEX) && t.program >= 0 && t.program < MAX_PROGRAMS;
}

MacroTarget unpack(int32_t packed)
{
    if (packed < 0)
        return {};
    return {(packed >> 16) != 0, (packed >> 8) & 0xFF, packed & 0xFF};
}

}  // namespace

DesignerSession::DesignerSession(SynthCore* core)
    : core_(core)
{
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        pendingPrograms_[c].store(-1);
        programs_[c].store(0);
    }
    for (int m = 0; m < MACROS; ++m) {
        macroTargets_[m].store(-1);
        macroValues_[m].store(0);
    }
}

void DesignerSession::publish()
{
    ++version_;
    if (core_ == nullptr)
        return;
    PluginBank* bank = compilePluginBank(document_.bank(), document_.path());
    for (int m = 0; m < MACROS; ++m) {
        const MacroTarget t = macroTarget(m);
        const auto value = uint8_t(macroValues_[m].load());
        if (t.index >= 0 && t.global)
            bank->globals[size_t(t.index)] = value;
        else if (t.index >= 0)
            setPluginBankByte(*bank, t.program, t.index, value);
    }
    if (running_)
        handover_.offer(bank);
    else
        delete core_->useBank(bank);
}

bool DesignerSession::openBank(const std::string& path, std::string& error)
{
    BankDocument opened;
    if (!path.empty() && !opened.open(path, error))
        return false;
    document_ = std::move(opened);
    publish();
    // A host that loads a state expects to hear it once the call returns.
    const auto until = std::chrono::steady_clock::now() + HAND_OVER_WAIT;
    while (running_ && !handover_.idle() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handover_.collect();
    }
    return true;
}

bool DesignerSession::restoreEdits(const std::string& text, std::string& error)
{
    if (!document_.restoreEdited(text, error))
        return false;
    publish();
    return true;
}

std::string DesignerSession::editsText() const
{
    std::string text, error;
    if (!document_.edited() || !document_.text(text, error))
        return "";
    return text;
}

void DesignerSession::setRunning(bool running)
{
    running_ = running;
    if (!running && core_ != nullptr) {
        // Nothing renders now: what waits for the audio thread goes in at once.
        if (PluginBank* old = core_->takeReplacedBank())
            delete old;
        handover_.collect();
        if (PluginBank* bank = handover_.take())
            delete core_->useBank(bank);
    }
}

void DesignerSession::chooseProgram(int channel, int program)
{
    if (channel < 0 || channel >= NUM_CHANNELS || program < 0 || program >= MAX_PROGRAMS)
        return;
    pendingPrograms_[channel].store(program);
    programs_[channel].store(program);
}

MacroTarget DesignerSession::macroTarget(int macro) const { return unpack(macroTargets_[macro].load()); }

int DesignerSession::macroOf(const MacroTarget& target) const
{
    for (int m = 0; m < MACROS; ++m)
        if (target.index >= 0 && macroTarget(m) == target)
            return m;
    return -1;
}

void DesignerSession::assignMacro(int macro, MacroTarget target)
{
    if (macro < 0 || macro >= MACROS)
        return;
    if (!playable(target))
        target = {};
    const int other = macroOf(target);
    if (other >= 0 && other != macro)
        macroTargets_[other].store(-1);
    if (target.index >= 0)
        macroValues_[macro].store(target.global ? document_.bank().globals[size_t(target.index)]
                                                : document_.patch(target.program)[size_t(target.index)]);
    macroTargets_[macro].store(pack(target));
    // The byte it leaves goes back to the document's value.
    publish();
    changedByUser();
}

std::string DesignerSession::macrosText() const
{
    std::string text;
    for (int m = 0; m < MACROS; ++m) {
        const MacroTarget t = macroTarget(m);
        if (t.index < 0)
            text += "-\n";
        else if (t.global)
            text += "global " + std::to_string(t.index) + "\n";
        else
            text += "program " + std::to_string(t.program) + " " + std::to_string(t.index) + "\n";
    }
    return text;
}

void DesignerSession::restoreMacros(const std::string& text)
{
    size_t at = 0;
    for (int m = 0; m < MACROS; ++m) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = at < text.size() ? text.substr(at, end - at) : "-";
        at = end + 1;
        MacroTarget t;
        int program = 0, index = -1;
        if (std::sscanf(line.c_str(), "program %d %d", &program, &index) == 2)
            t = {false, program, index};
        else if (std::sscanf(line.c_str(), "global %d", &index) == 1)
            t = {true, 0, index};
        if (!playable(t))
            t = {};
        // Values come back with the host's parameters.
        macroTargets_[m].store(pack(t));
    }
    publish();
}

void DesignerSession::setMacroValue(int macro, float value)
{
    if (macro < 0 || macro >= MACROS)
        return;
    macroValues_[macro].store(std::clamp(int32_t(std::lround(value)), 0, int32_t(MAX_PARAM_VALUE)));
    macrosChanged_.store(true);
}

void DesignerSession::beforeRender()
{
    if (macrosChanged_.exchange(false))
        for (int m = 0; m < MACROS; ++m) {
            const MacroTarget t = unpack(macroTargets_[m].load());
            const auto value = uint8_t(macroValues_[m].load());
            if (t.index >= 0)
                core_->queueByteEdit(0, t.global, t.program, t.index, value);
        }
    if (!core_->bankPending())
        if (PluginBank* bank = handover_.take())
            core_->queueBank(bank);
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const int32_t program = pendingPrograms_[c].exchange(-1);
        if (program >= 0) {
            const uint8_t change[2] = {uint8_t(0xC0 | c), uint8_t(program)};
            core_->queueMidi(0, change, 2);
        }
    }
}

void DesignerSession::afterRender()
{
    if (PluginBank* old = core_->takeReplacedBank()) {
        handover_.retire(old);
        // The new bank was made with the macros' values of its moment; they may have moved since.
        macrosChanged_.store(true);
    }
    int32_t now[NUM_CHANNELS];
    core_->programs(now);
    for (int c = 0; c < NUM_CHANNELS; ++c)
        programs_[c].store(now[c]);
}

}  // namespace tallisk
