// The plugin's C entry points: the descriptor and the worker and state interfaces.
#include <string_view>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include "plugin/SynthPlugin.h"

namespace tallisk {

namespace {

SynthPlugin* self(LV2_Handle handle) { return static_cast<SynthPlugin*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    return SynthPlugin::create(rate, features);
}

void connectPort(LV2_Handle h, uint32_t port, void* data) { self(h)->connect(port, data); }
void activate(LV2_Handle h) { self(h)->activate(); }
void run(LV2_Handle h, uint32_t frames) { self(h)->run(frames); }
void deactivate(LV2_Handle h) { self(h)->deactivate(); }
void cleanup(LV2_Handle h) { delete self(h); }

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data)
{
    return self(h)->work(respond, handle, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data)
{
    return self(h)->workResponse(size, data);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                      const LV2_Feature* const* features)
{
    return self(h)->save(store, handle, flags, features);
}
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t flags, const LV2_Feature* const* features)
{
    return self(h)->restore(retrieve, handle, flags, features);
}

DesignerSession& designer(void* h) { return self(h)->designer(); }

const LV2_Worker_Interface WORKER = {work, workResponse, nullptr};
const LV2_State_Interface STATE = {save, restore};
const Lv2DesignerAccess DESIGNER = {designer};

const void* extensionData(const char* uri)
{
    if (std::string_view(uri) == LV2_WORKER__interface)
        return &WORKER;
    if (std::string_view(uri) == LV2_STATE__interface)
        return &STATE;
    if (std::string_view(uri) == SYNTH_DESIGNER_ACCESS_URI)
        return &DESIGNER;
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {SYNTH_PLUGIN_URI, instantiate, connectPort, activate, run,
                                   deactivate,       cleanup,     extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &DESCRIPTOR : nullptr;
}

}  // namespace tallisk
