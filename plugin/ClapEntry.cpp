// The CLAP entry point in front of the framework's: hosts get a descriptor with our homepage
// and version, which the framework leaves empty, an output port that says it is stereo,
// which the framework's port description loses, and the window's edits as the session's
// changes, which the framework does not pass on.
#include <cstring>

#include "entry.h"
#include "ext/audio-ports.h"
#include "ext/state.h"
#include "plugin-factory.h"
#include "plugin/HostNotice.h"

namespace tallisk {

extern "C" const clap_plugin_entry_t dpf_clap_entry;

namespace {

#define SYNTH_STRING(x) #x
#define SYNTH_VERSION_TEXT(a, b, c) SYNTH_STRING(a) "." SYNTH_STRING(b) "." SYNTH_STRING(c)

const clap_plugin_factory_t* framework = nullptr;
clap_plugin_descriptor_t descriptor{};
const void* (*frameworkExtension)(const clap_plugin_t*, const char*) = nullptr;
const clap_plugin_audio_ports_t* frameworkPorts = nullptr;
thread_local const clap_host_t* creatingFor = nullptr;

uint32_t portCount(const clap_plugin_t* plugin, bool isInput) { return frameworkPorts->count(plugin, isInput); }

bool portInfo(const clap_plugin_t* plugin, uint32_t index, bool isInput, clap_audio_port_info_t* info)
{
    if (!frameworkPorts->get(plugin, index, isInput, info))
        return false;
    if (info->channel_count == 2)
        info->port_type = CLAP_PORT_STEREO;
    return true;
}

const clap_plugin_audio_ports_t PORTS = {portCount, portInfo};

const void* extension(const clap_plugin_t* plugin, const char* id)
{
    const void* found = frameworkExtension(plugin, id);
    if (found != nullptr && std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) {
        frameworkPorts = static_cast<const clap_plugin_audio_ports_t*>(found);
        return &PORTS;
    }
    return found;
}

uint32_t pluginCount(const clap_plugin_factory_t*) { return framework->get_plugin_count(framework); }

const clap_plugin_descriptor_t* pluginDescriptor(const clap_plugin_factory_t*, uint32_t index)
{
    const clap_plugin_descriptor_t* theirs = framework->get_plugin_descriptor(framework, index);
    if (theirs == nullptr)
        return nullptr;
    descriptor = *theirs;
    descriptor.url = SYNTH_HOMEPAGE;
    descriptor.version = SYNTH_VERSION_TEXT(SYNTH_VERSION_MAJOR, SYNTH_VERSION_MINOR, SYNTH_VERSION_PATCH);
    return &descriptor;
}

const clap_plugin_t* createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
{
    creatingFor = host;
    const clap_plugin_t* plugin = framework->create_plugin(framework, host, id);
    creatingFor = nullptr;
    if (plugin == nullptr)
        return nullptr;
    // The framework's plugin record is its own allocation, filled in once, so it may be amended.
    auto* record = const_cast<clap_plugin_t*>(plugin);
    pluginDescriptor(nullptr, 0);
    record->desc = &descriptor;
    frameworkExtension = record->get_extension;
    record->get_extension = extension;
    return plugin;
}

const clap_plugin_factory_t FACTORY = {pluginCount, pluginDescriptor, createPlugin};

bool init(const char* path) { return dpf_clap_entry.init(path); }
void deinit() { dpf_clap_entry.deinit(); }

const void* factory(const char* id)
{
    const void* theirs = dpf_clap_entry.get_factory(id);
    if (theirs == nullptr || std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) != 0)
        return theirs;
    framework = static_cast<const clap_plugin_factory_t*>(theirs);
    return &FACTORY;
}

}  // namespace

std::function<void()> hostSessionNotice()
{
    const clap_host_t* host = creatingFor;
    if (host == nullptr)
        return {};
    // Asked for when needed: a host need not answer while the plugin is being created.
    return [host] {
        auto* state = static_cast<const clap_host_state_t*>(host->get_extension(host, CLAP_EXT_STATE));
        if (state != nullptr && state->mark_dirty != nullptr)
            state->mark_dirty(host);
    };
}

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, init, deinit, factory};

}  // namespace tallisk
