// Handing the edited bank to the synthesizer without locks or allocation on the audio thread.
#include "plugin/DesignerSession.h"

#include <chrono>
#include <thread>

namespace {

// How long a loaded bank may wait for the audio thread to take it before the host is let go.
constexpr auto HAND_OVER_WAIT = std::chrono::seconds(2);

}  // namespace

DesignerSession::DesignerSession(SynthCore* core)
    : core_(core)
{
    for (int c = 0; c < NUM_CHANNELS; ++c) {
        pendingPrograms_[c].store(-1);
        programs_[c].store(0);
    }
}

void DesignerSession::publish()
{
    if (core_ == nullptr)
        return;
    PluginBank* bank = compilePluginBank(document_.bank(), document_.path());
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
    if (!document_.openText(text, document_.path(), error))
        return false;
    document_.markEdited();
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

void DesignerSession::beforeRender()
{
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
    if (PluginBank* old = core_->takeReplacedBank())
        handover_.retire(old);
    int32_t now[NUM_CHANNELS];
    core_->programs(now);
    for (int c = 0; c < NUM_CHANNELS; ++c)
        programs_[c].store(now[c]);
}
