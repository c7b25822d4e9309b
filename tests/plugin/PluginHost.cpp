// The test host's lilv plumbing and the song's event timing.
#include "tests/plugin/PluginHost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include "plugin/SynthPlugin.h"
#include "tests/player/AllocationCounter.h"

using namespace tallisk;

namespace {

constexpr size_t ATOM_BUFFER_BYTES = 1 << 16;
// jalv places its sequences 4 bytes past an 8-byte boundary; so does this host, so that
// the plugin is tried with what hosts really pass.
constexpr size_t CONTROL_OFFSET = 4;

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<LilvHostWorld*>(handle)->uri(uri);
}
const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID id)
{
    return static_cast<LilvHostWorld*>(handle)->uriOf(id);
}

}  // namespace

LilvHostWorld::LilvHostWorld()
{
    map = {this, mapUri};
    unmap = {this, unmapUri};
    world = lilv_world_new();
    lilv_world_load_all(world);  // LV2_PATH decides where it looks
    LilvNode* uri = lilv_new_uri(world, SYNTH_PLUGIN_URI);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
}

LilvHostWorld::~LilvHostWorld() { lilv_world_free(world); }

LV2_URID LilvHostWorld::uri(const char* text)
{
    const auto found = ids_.find(text);
    if (found != ids_.end())
        return found->second;
    names_.push_back(std::make_unique<std::string>(text));
    const LV2_URID id = LV2_URID(names_.size());
    ids_.emplace(text, id);
    return id;
}

const char* LilvHostWorld::uriOf(LV2_URID id) const
{
    return id >= 1 && id <= names_.size() ? names_[id - 1]->c_str() : nullptr;
}

PluginHost::PluginHost(LilvHostWorld& world, double rate) : world_(world)
{
    schedule_ = {this, schedule};
    logFeature_ = {this, logPrintf, logVPrintf};
    mapFeature_ = {LV2_URID__map, &world.map};
    unmapFeature_ = {LV2_URID__unmap, &world.unmap};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    logFeatureEntry_ = {LV2_LOG__log, &logFeature_};
    features_[0] = &mapFeature_;
    features_[1] = &unmapFeature_;
    features_[2] = &scheduleFeature_;
    features_[3] = &logFeatureEntry_;
    features_[4] = nullptr;
    lv2_atom_forge_init(&forge_, &world.map);
    control_.resize(ATOM_BUFFER_BYTES / 8 + 1);
    notify_.resize(ATOM_BUFFER_BYTES / 8);
    if (world.plugin == nullptr)
        return;
    instance_ = lilv_plugin_instantiate(world.plugin, rate, features_);
    if (instance_ == nullptr)
        return;
    worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    lilv_instance_connect_port(instance_, PORT_CONTROL, reinterpret_cast<uint8_t*>(control_.data()) + CONTROL_OFFSET);
    lilv_instance_connect_port(instance_, PORT_NOTIFY, notify_.data());
    lilv_instance_connect_port(instance_, PORT_LATENCY, &latency_);
    lilv_instance_connect_port(instance_, PORT_HOST_RATE, &hostRatePort_);
    lilv_instance_connect_port(instance_, PORT_PROGRAM, &programPort_);
    static_assert(MACRO_PORTS == PORT_COUNT - PORT_MACRO_1);
    for (uint32_t m = 0; m < MACRO_PORTS; ++m)
        lilv_instance_connect_port(instance_, PORT_MACRO_1 + m, &macroPorts_[m]);
    lilv_instance_activate(instance_);
}

PluginHost::~PluginHost()
{
    if (instance_ == nullptr)
        return;
    lilv_instance_deactivate(instance_);
    deliverResponses();
    runWorker();  // the frees the replies asked for
    lilv_instance_free(instance_);
}

LV2_Worker_Status PluginHost::schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    auto* host = static_cast<PluginHost*>(handle);
    // Copying the job allocates; that is the host's doing, not the plugin's.
    const bool counting = host->countAllocations;
    if (counting)
        host->allocationsInRun += disarmAllocationCounter();
    const auto* bytes = static_cast<const uint8_t*>(data);
    host->requests_.emplace_back(bytes, bytes + size);
    if (counting)
        armAllocationCounter();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status PluginHost::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* host = static_cast<PluginHost*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    host->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

int PluginHost::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = logVPrintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

int PluginHost::logVPrintf(LV2_Log_Handle handle, LV2_URID, const char* fmt, va_list ap)
{
    char text[4096];
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    static_cast<PluginHost*>(handle)->log_.emplace_back(text);
    return n;
}

void PluginHost::runWorker()
{
    while (!requests_.empty()) {
        const std::vector<uint8_t> job = std::move(requests_.front());
        requests_.pop_front();
        worker_->work(lilv_instance_get_handle(instance_), respond, this, uint32_t(job.size()), job.data());
    }
}

void PluginHost::restart()
{
    lilv_instance_deactivate(instance_);
    lilv_instance_activate(instance_);
    position_ = 0;
}

void PluginHost::deliverResponses()
{
    while (!responses_.empty()) {
        const std::vector<uint8_t> reply = std::move(responses_.front());
        responses_.pop_front();
        if (countAllocations)
            armAllocationCounter();
        worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(reply.size()), reply.data());
        if (countAllocations)
            allocationsInRun += disarmAllocationCounter();
    }
}

void PluginHost::runBlock(uint32_t frames, const std::vector<TimedMidi>& events, size_t& next, float* out)
{
    deliverResponses();
    const LV2_URID midiEvent = world_.uri(LV2_MIDI__MidiEvent);
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(control_.data()) + CONTROL_OFFSET, ATOM_BUFFER_BYTES);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    if (hasPendingBank_ || askBank_) {
        lv2_atom_forge_frame_time(&forge_, 0);
        LV2_Atom_Forge_Frame object;
        if (hasPendingBank_) {
            lv2_atom_forge_object(&forge_, &object, 0, world_.uri(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge_, world_.uri(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge_, world_.uri(BANK_PROPERTY_URI));
            lv2_atom_forge_key(&forge_, world_.uri(LV2_PATCH__value));
            lv2_atom_forge_path(&forge_, pendingBank_.c_str(), uint32_t(pendingBank_.size()));
        } else {
            lv2_atom_forge_object(&forge_, &object, 0, world_.uri(LV2_PATCH__Get));
        }
        lv2_atom_forge_pop(&forge_, &object);
        hasPendingBank_ = askBank_ = false;
    }
    for (; next < events.size() && events[next].frame < position_ + frames; ++next) {
        const TimedMidi& e = events[next];
        lv2_atom_forge_frame_time(&forge_, int64_t(e.frame - position_));
        lv2_atom_forge_atom(&forge_, uint32_t(e.bytes.size()), midiEvent);
        lv2_atom_forge_write(&forge_, e.bytes.data(), uint32_t(e.bytes.size()));
    }
    lv2_atom_forge_pop(&forge_, &sequence);
    if (forge_.offset >= ATOM_BUFFER_BYTES)
        throw std::runtime_error("too many events for one block");

    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    notify->atom.size = uint32_t(ATOM_BUFFER_BYTES - sizeof(LV2_Atom));
    notify->atom.type = world_.uri(LV2_ATOM__Chunk);

    left_.resize(frames);
    right_.resize(frames);
    lilv_instance_connect_port(instance_, PORT_OUT_LEFT, left_.data());
    lilv_instance_connect_port(instance_, PORT_OUT_RIGHT, right_.data());
    if (countAllocations)
        armAllocationCounter();
    lilv_instance_run(instance_, frames);
    if (countAllocations)
        allocationsInRun += disarmAllocationCounter();
    for (uint32_t i = 0; i < frames; ++i) {
        out[2 * i] = left_[i];
        out[2 * i + 1] = right_[i];
    }
    position_ += frames;
    readNotify();
}

void PluginHost::readNotify()
{
    const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
    const LV2_URID set = world_.uri(LV2_PATCH__Set);
    const LV2_URID property = world_.uri(LV2_PATCH__property);
    const LV2_URID value = world_.uri(LV2_PATCH__value);
    LV2_ATOM_SEQUENCE_FOREACH (notify, ev) {
        if (ev->body.type != world_.uri(LV2_ATOM__Object))
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (object->body.otype == world_.uri(LV2_STATE__StateChanged))
            ++stateChanges_;
        if (object->body.otype != set)
            continue;
        const LV2_Atom* key = nullptr;
        const LV2_Atom* path = nullptr;
        lv2_atom_object_get(object, property, &key, value, &path, 0);
        if (key != nullptr && reinterpret_cast<const LV2_Atom_URID*>(key)->body == world_.uri(BANK_PROPERTY_URI) &&
            path != nullptr)
            reportedBanks_.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(path)));
    }
}

std::vector<float> PluginHost::render(uint64_t frames, uint32_t block, const std::vector<TimedMidi>& events)
{
    std::vector<float> out(2 * size_t(frames));
    size_t next = 0;
    if (frames == 0)
        runBlock(0, events, next, out.data());
    while (next < events.size() && events[next].frame < position_)
        ++next;
    for (uint64_t done = 0; done < frames;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(block, frames - done));
        runBlock(k, events, next, out.data() + 2 * done);
        done += k;
    }
    return out;
}
