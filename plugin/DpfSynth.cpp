// The instrument for VST3 and CLAP hosts, on the DISTRHO Plugin Framework: MIDI with its
// frames into the shared core (with what a VST3 host sends as parameters, beside it), the
// bank file as the state "bank", the General MIDI programs as the program list (a program
// chosen there is a program change on channel 1).
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DistrhoPlugin.hpp"
#include "plugin/PluginBank.h"
#include "plugin/SynthCore.h"
#include "plugin/Vst3ParameterMidi.h"

START_NAMESPACE_DISTRHO

namespace {

constexpr uint32_t GM_PROGRAMS = 128;
constexpr const char* BANK_STATE = "bank";
// How long a new bank may wait for the audio thread to take it before the host is let go.
constexpr auto HAND_OVER_WAIT = std::chrono::seconds(2);

}  // namespace

class DpfSynth : public Plugin {
public:
    DpfSynth()
        : Plugin(0, GM_PROGRAMS, 1)
    {
        if (isDummyInstance())
            return;
        std::string error;
        core_ = SynthCore::create(getSampleRate(), error);
        if (core_ == nullptr)
            d_stderr2("Quelvane Synth: %s", error.c_str());
        else
            setLatency(core_->latency());
    }

    ~DpfSynth() override
    {
        delete incoming_.exchange(nullptr);
        delete outgoing_.exchange(nullptr);
    }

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

    void initState(uint32_t, State& state) override
    {
        state.hints = kStateIsFilenamePath;
        state.key = BANK_STATE;
        state.defaultValue = "";
        state.label = "Patch bank";
        state.description = "A patch bank in TOML; empty for the built-in General MIDI bank.";
    }

    // May come on the audio thread, so it only leaves word for run().
    void loadProgram(uint32_t index) override
    {
        if (index < GM_PROGRAMS)
            pendingProgram_.store(int32_t(index));
    }

    String getState(const char* key) const override
    {
        return String(std::string_view(key) == BANK_STATE ? bankPath_.c_str() : "");
    }

    // On the host's main thread, possibly while run() goes on: the bank is read here and
    // handed over through incoming_; what run() replaces comes back through outgoing_.
    void setState(const char* key, const char* value) override
    {
        if (std::string_view(key) != BANK_STATE || core_ == nullptr)
            return;
        std::string error;
        PluginBank* bank = *value == '\0' ? defaultPluginBank(error) : loadPluginBank(value, error);
        if (bank == nullptr) {
            d_stderr2("Quelvane Synth: the bank was not loaded, the previous one plays on: %s", error.c_str());
            return;
        }
        bankPath_ = bank->path;
        delete outgoing_.exchange(nullptr);
        if (!active_) {
            delete core_->useBank(bank);
            return;
        }
        delete incoming_.exchange(bank);
        const auto until = std::chrono::steady_clock::now() + HAND_OVER_WAIT;
        while (incoming_.load() != nullptr && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        delete outgoing_.exchange(nullptr);
    }

    void activate() override
    {
        if (core_ == nullptr)
            return;
        core_->restart();
        setLatency(core_->latency());
        active_ = true;
    }

    void deactivate() override { active_ = false; }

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
        // A bank waits while the one it replaced is still to be freed.
        if (outgoing_.load() == nullptr)
            if (PluginBank* bank = incoming_.exchange(nullptr))
                outgoing_.store(core_->useBank(bank));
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
    }

private:
    std::unique_ptr<SynthCore> core_;
    std::string bankPath_;  // the main thread's; empty for the default bank
    bool active_ = false;
    std::atomic<PluginBank*> incoming_{nullptr};
    std::atomic<PluginBank*> outgoing_{nullptr};
    std::atomic<int32_t> pendingProgram_{-1};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DpfSynth)
};

Plugin* createPlugin()
{
    return new DpfSynth();
}

END_NAMESPACE_DISTRHO
