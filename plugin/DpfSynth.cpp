// The instrument for VST3 and CLAP hosts, on the DISTRHO Plugin Framework: MIDI with its
// frames into the shared core (with what a VST3 host sends as parameters, beside it), the
// bank file as the state "bank", the General MIDI programs as the program list (a program
// chosen there is a program change on channel 1), and the patch designer's window over the
// bank as its document.
#include <atomic>
#include <iterator>
#include <memory>
#include <string>

#include "DistrhoPlugin.hpp"
#include "compiler/PatchSchema.h"
#include "plugin/DesignerSession.h"
#include "plugin/DpfDesigner.h"
#include "plugin/HostNotice.h"
#include "plugin/PluginBank.h"
#include "plugin/SynthCore.h"
#include "plugin/Vst3ParameterMidi.h"

using namespace tallisk;

START_NAMESPACE_DISTRHO

namespace {

constexpr const char* BANK_STATE = "bank";
constexpr const char* EDITS_STATE = "patches";
constexpr const char* MACROS_STATE = "macros";
// The bank first: hosts restore states in this order, and the others build on it.
const struct {
    const char* key;
    const char* label;
    const char* description;
} STATES[] = {
    {BANK_STATE, "Patch bank", "A patch bank in TOML; empty for the built-in General MIDI bank."},
    {EDITS_STATE, "Edited patches", "The bank as the patch designer left it, while it differs from the bank file."},
    {MACROS_STATE, "Macro targets", "The byte each macro plays over, one line per macro."},
};

}  // namespace

class DpfSynth : public Plugin, public DpfDesigner {
public:
    DpfSynth()
        : Plugin(DesignerSession::MACROS, uint32_t(MAX_PROGRAMS), uint32_t(std::size(STATES)))
    {
        if (!isDummyInstance()) {
            std::string error;
            core_ = SynthCore::create(getSampleRate(), error);
            if (core_ == nullptr)
                d_stderr2("Quelvane Synth: %s", error.c_str());
            else
                setLatency(core_->latency());
        }
        session_ = std::make_unique<DesignerSession>(core_.get());
        session_->setChangedNotice(hostSessionNotice());
    }

    DesignerSession* designer() override { return session_.get(); }

protected:
    const char* getLabel() const override { return "QuelvaneSynth"; }
    const char* getDescription() const override
    {
        return "The 64-voice synthesizer of the Quelvane song, with its effects and singing channel";
    }
    const char* getMaker() const override { return "Quelvane"; }
    const char* getHomePage() const override { return SYNTH_HOMEPAGE; }
    const char* getLicense() const override { return "MIT"; }
    uint32_t getVersion() const override
    {
        return d_version(SYNTH_VERSION_MAJOR, SYNTH_VERSION_MINOR, SYNTH_VERSION_PATCH);
    }
    int64_t getUniqueId() const override { return d_cconst('Q', 'v', 'S', 'y'); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override
    {
        port.groupId = kPortGroupStereo;
        Plugin::initAudioPort(input, index, port);
    }

    void initProgramName(uint32_t index, String& name) override
    {
        name = generalMidiProgramName(index).c_str();
    }

    // The macros: automatable, each over the byte the user gives it in the window.
    void initParameter(uint32_t index, Parameter& parameter) override
    {
        parameter.hints = kParameterIsAutomatable | kParameterIsInteger;
        parameter.name = ("Macro " + std::to_string(index + 1)).c_str();
        parameter.symbol = ("macro" + std::to_string(index + 1)).c_str();
        parameter.ranges.min = 0.0f;
        parameter.ranges.max = 127.0f;
        parameter.ranges.def = 0.0f;
    }

    float getParameterValue(uint32_t index) const override { return session_->macroValue(int(index)); }
    void setParameterValue(uint32_t index, float value) override { session_->setMacroValue(int(index), value); }

    void initState(uint32_t index, State& state) override
    {
        state.hints = index == 0 ? kStateIsFilenamePath : 0;
        state.key = STATES[index].key;
        state.defaultValue = "";
        state.label = STATES[index].label;
        state.description = STATES[index].description;
    }

    // May come on the audio thread, so it only leaves word for run().
    void loadProgram(uint32_t index) override
    {
        if (index < uint32_t(MAX_PROGRAMS))
            pendingProgram_.store(int32_t(index));
    }

    String getState(const char* key) const override
    {
        if (std::string_view(key) == EDITS_STATE)
            return String(session_->editsText().c_str());
        if (std::string_view(key) == MACROS_STATE)
            return String(session_->macrosText().c_str());
        return String(std::string_view(key) == BANK_STATE ? session_->document().path().c_str() : "");
    }

    // On the host's main thread, possibly while run() goes on: the bank is read here and
    // handed to the audio thread by the designer's session.
    void setState(const char* key, const char* value) override
    {
        std::string error;
        if (std::string_view(key) == BANK_STATE) {
            if (!session_->openBank(value, error))
                d_stderr2("Quelvane Synth: the bank was not loaded, the previous one plays on: %s", error.c_str());
        } else if (std::string_view(key) == EDITS_STATE && *value != '\0') {
            if (!session_->restoreEdits(value, error))
                d_stderr2("Quelvane Synth: the session's edited patches were not restored: %s", error.c_str());
        } else if (std::string_view(key) == MACROS_STATE) {
            session_->restoreMacros(value);
        }
    }

    void activate() override
    {
        if (core_ == nullptr)
            return;
        core_->restart();
        setLatency(core_->latency());
        session_->setRunning(true);
    }

    void deactivate() override { session_->setRunning(false); }

    void sampleRateChanged(double rate) override
    {
        if (core_ == nullptr)
            return;
        std::string error;
        if (!core_->setHostRate(rate, error))
            d_stderr2("Quelvane Synth: %s", error.c_str());
    }

    void run(const float**, float** outputs, uint32_t frames, const MidiEvent* events, uint32_t count) override
    {
        if (core_ == nullptr) {
            std::fill(outputs[0], outputs[0] + frames, 0.0f);
            std::fill(outputs[1], outputs[1] + frames, 0.0f);
            return;
        }
        session_->beforeRender();
        const int32_t program = pendingProgram_.exchange(-1);
        if (program >= 0) {
            const uint8_t change[2] = {0xC0, uint8_t(program)};
            core_->queueMidi(0, change, 2);
        }
#if DISTRHO_PLUGIN_TARGET_VST3
        // What came as parameters goes before the messages of its frame.
        const BlockParameterMidi& extra = currentParameterMidi();
#else
        static const BlockParameterMidi extra{};
#endif
        uint32_t next = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const MidiEvent& e = events[i];
            for (; next < extra.count && extra.messages[next].frame <= e.frame; ++next)
                core_->queueMidi(extra.messages[next].frame, extra.messages[next].message, extra.messages[next].size);
            core_->queueMidi(e.frame, e.size > MidiEvent::kDataSize ? e.dataExt : e.data, e.size);
        }
        for (; next < extra.count; ++next)
            core_->queueMidi(extra.messages[next].frame, extra.messages[next].message, extra.messages[next].size);
        core_->render(outputs[0], outputs[1], frames);
        session_->afterRender();
    }

private:
    std::unique_ptr<SynthCore> core_;
    std::unique_ptr<DesignerSession> session_;
    std::atomic<int32_t> pendingProgram_{-1};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DpfSynth)
};

Plugin* createPlugin()
{
    return new DpfSynth();
}

END_NAMESPACE_DISTRHO
