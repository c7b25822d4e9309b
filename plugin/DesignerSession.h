// The patch designer's side of a plugin instance: the bank document the window edits, the
// banks made from it on their way to the audio thread, and the program each channel plays.
// The main thread edits and publishes; the audio thread takes banks at its block's start and
// the synthesizer switches at its next control frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "plugin/BankDocument.h"
#include "plugin/BankHandover.h"
#include "plugin/SynthCore.h"

namespace tallisk {

// A host-visible parameter the user points at one byte of a patch or of the global block.
// What the host automates plays over the document's value and is not written into the bank.
struct MacroTarget {
    bool global = false;
    int program = 0;
    int index = -1;  // none
    bool operator==(const MacroTarget&) const = default;
};

class DesignerSession {
public:
    static constexpr int MACROS = 8;

    // `core` may be null (an instance that failed to start): the document works without it.
    explicit DesignerSession(SynthCore* core);

    // ---- Main thread ----
    BankDocument& document() { return document_; }
    // A bank made from the document goes to the synthesizer.
    void publish();
    // Counts the publishings, so that a window sees what the host changed.
    uint32_t version() const { return version_; }
    // The bank file (empty: the General MIDI bank) as the document; false with `error` when it
    // does not load, the document and the sound staying as they were.
    bool openBank(const std::string& path, std::string& error);
    // The edited bank a session saved, over the file it came from.
    bool restoreEdits(const std::string& text, std::string& error);
    // The edited bank's text for the session, empty while the file holds the document.
    std::string editsText() const;
    // While it runs, banks go through the audio thread; otherwise straight into the core.
    void setRunning(bool running);
    // A program change for `channel` ahead of the host's MIDI of the next block.
    void chooseProgram(int channel, int program);
    int program(int channel) const { return programs_[channel].load(); }
    // Frees what the audio thread gave back.
    void collect() { handover_.collect(); }
    // How the host hears that the user changed what the session saves, which it cannot see.
    void setChangedNotice(std::function<void()> notice) { changedNotice_ = std::move(notice); }
    void changedByUser() const
    {
        if (changedNotice_)
            changedNotice_();
    }

    // The user's choice: the macro starts at what the document holds there.
    void assignMacro(int macro, MacroTarget target);
    MacroTarget macroTarget(int macro) const;
    // The macro that plays over this byte, or -1.
    int macroOf(const MacroTarget& target) const;
    // One line per macro: "-", "global INDEX" or "program PROGRAM INDEX".
    std::string macrosText() const;
    void restoreMacros(const std::string& text);

    // ---- The host's parameters, from any thread ----
    void setMacroValue(int macro, float value);
    float macroValue(int macro) const { return float(macroValues_[macro].load()); }

    // ---- Audio thread, around each render ----
    void beforeRender();
    void afterRender();

private:
    SynthCore* core_;
    BankDocument document_;
    BankHandover handover_;
    bool running_ = false;
    uint32_t version_ = 0;
    std::function<void()> changedNotice_;
    std::atomic<int32_t> pendingPrograms_[NUM_CHANNELS];
    std::atomic<int32_t> programs_[NUM_CHANNELS];
    // Packed for the audio thread: -1 for none, else global << 16 | program << 8 | index.
    std::atomic<int32_t> macroTargets_[MACROS];
    std::atomic<int32_t> macroValues_[MACROS];
    std::atomic<bool> macrosChanged_{false};
};

}  // namespace tallisk
