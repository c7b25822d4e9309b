// The synthesizer as an LV2 instrument: MIDI from an atom port rendered in the
// synthesizer's own stream at 44100 Hz and converted to the host's rate (or, on request,
// rendered at the host's rate), the bank chosen by a path property and loaded by the
// worker, edited in the designer's window, and saved with the host's session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "plugin/DesignerSession.h"
#include "plugin/Lv2DesignerAccess.h"
#include "plugin/SynthCore.h"

namespace tallisk {

#define BANK_PROPERTY_URI SYNTH_PLUGIN_URI "#bank"

enum PluginPort : uint32_t {
    PORT_CONTROL = 0,  // atom sequence in: MIDI and patch messages
    PORT_NOTIFY = 1,   // atom sequence out: the bank property's value
    PORT_OUT_LEFT = 2,
    PORT_OUT_RIGHT = 3,
    PORT_LATENCY = 4,  // control out: frames between an event and its sound
    PORT_HOST_RATE = 5,  // control in: above 0.5, the synthesizer runs at the host's rate
    PORT_PROGRAM = 6,    // control in: 1 to 128 sets channel 1's program when changed; 0 leaves it to the MIDI
    PORT_MACRO_1 = SYNTH_MACRO_PORT,  // control in, 8 of them: the designer's macros, 0 to 127
    PORT_COUNT = PORT_MACRO_1 + DesignerSession::MACROS,
};

class SynthPlugin {
public:
    SynthPlugin(const SynthPlugin&) = delete;
    SynthPlugin& operator=(const SynthPlugin&) = delete;
    ~SynthPlugin() = default;

    // Null when a required feature is missing or the default bank cannot be built.
    static SynthPlugin* create(double sampleRate, const LV2_Feature* const* features);

    void connect(uint32_t port, void* data);
    void activate();
    void deactivate();
    // Real-time safe.
    void run(uint32_t frames);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    // On the audio thread: puts a loaded bank in place.
    LV2_Worker_Status workResponse(uint32_t size, const void* data);
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                          const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                             const LV2_Feature* const* features);

    // What the designer's window works on: the document only with the session's lock held,
    // and never on the audio thread.
    DesignerSession& designer() { return *session_; }

private:
    SynthPlugin() = default;

    struct Uris {
        LV2_URID atomPath, atomUrid, midiEvent;
        LV2_URID atomString, patchSet, patchGet, patchProperty, patchValue, bank, edits, macros, stateChanged;
    };

    uint32_t wantedRate() const;
    void readProgram();
    void readMacros();
    void readControl();
    void handleObject(const LV2_Atom_Object* object);
    void writeBankValue();
    void writeStateChanged();
    bool scheduleLoad(const char* path, uint32_t length);

    LV2_URID_Map* map_ = nullptr;
    LV2_Worker_Schedule* schedule_ = nullptr;
    LV2_Log_Logger logger_{};
    Uris uris_{};
    LV2_Atom_Forge forge_{};

    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* outLeft_ = nullptr;
    float* outRight_ = nullptr;
    float* latencyPort_ = nullptr;
    const float* hostRatePort_ = nullptr;
    const float* programPort_ = nullptr;
    const float* macroPorts_[DesignerSession::MACROS] = {};
    // What each macro port held when last read; not a number until then.
    float macroPortValues_[DesignerSession::MACROS];

    uint32_t requestedRate_ = 0;  // the last rate asked of the worker
    bool notifyBank_ = true;
    // A collection asked of the worker and not yet done.
    std::atomic<bool> collectAsked_{false};
    // The window changed what the state saves; the host hears it on the notify port.
    std::atomic<bool> stateChanged_{false};
    // The bank file last reported on the notify port; its room is kept, so run() never allocates.
    std::string notifiedPath_;
    bool active_ = false;
    int32_t program_ = 0;  // the program port's value last acted on

    std::unique_ptr<SynthCore> core_;
    std::unique_ptr<DesignerSession> session_;
};

}  // namespace tallisk
