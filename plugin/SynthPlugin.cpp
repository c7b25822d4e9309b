// The LV2 instance: its ports, the patch messages, the worker's bank and rate changes, the state.
#include "plugin/SynthPlugin.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <cstring>
#include <mutex>
#include <string>

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include "plugin/ProcessRate.h"

namespace tallisk {

namespace {

enum WorkKind : uint32_t {
    WORK_LOAD = 1,  // a path follows; the reply puts the session's new bank in place
    WORK_FREE = 2,  // a converter the audio thread no longer uses
    WORK_RATE = 3,  // the synthesizer's rate asked for; the reply carries the converter
    WORK_COLLECT = 4,  // the banks the audio thread gave back are freed
};

// Requests other than a load, and the worker's replies.
struct WorkMessage {
    uint32_t kind;
    uint32_t rate;
    uint32_t latency;
    RateConverter* converter;
};

// The longest bank path a patch message may carry through the worker's ring.
constexpr uint32_t MAX_PATH_BYTES = 2048;
// Room for the longest bank path the notify port reports; a longer one is reported each block.
constexpr size_t MAX_NOTIFIED_PATH = 4096;
const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (; features != nullptr && *features != nullptr; ++features)
        if (std::strcmp((*features)->URI, uri) == 0)
            return *features;
    return nullptr;
}

void* featureData(const LV2_Feature* const* features, const char* uri)
{
    const LV2_Feature* feature = findFeature(features, uri);
    return feature != nullptr ? feature->data : nullptr;
}

}  // namespace

SynthPlugin* SynthPlugin::create(double sampleRate, const LV2_Feature* const* features)
{
    std::unique_ptr<SynthPlugin> self(new SynthPlugin);
    self->map_ = static_cast<LV2_URID_Map*>(featureData(features, LV2_URID__map));
    self->schedule_ = static_cast<LV2_Worker_Schedule*>(featureData(features, LV2_WORKER__schedule));
    lv2_log_logger_init(&self->logger_, self->map_, static_cast<LV2_Log_Log*>(featureData(features, LV2_LOG__log)));
    if (self->map_ == nullptr || self->schedule_ == nullptr) {
        lv2_log_error(&self->logger_, "%s: the host offers no %s\n", SYNTH_PLUGIN_URI,
                      self->map_ == nullptr ? "URID map" : "worker");
        return nullptr;
    }
    LV2_URID_Map* map = self->map_;
    Uris& u = self->uris_;
    u.atomPath = map->map(map->handle, LV2_ATOM__Path);
    u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
    u.atomString = map->map(map->handle, LV2_ATOM__String);
    u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.bank = map->map(map->handle, BANK_PROPERTY_URI);
    u.edits = map->map(map->handle, SYNTH_PLUGIN_URI "#patches");
    u.macros = map->map(map->handle, SYNTH_PLUGIN_URI "#macros");
    u.stateChanged = map->map(map->handle, LV2_STATE__StateChanged);
    lv2_atom_forge_init(&self->forge_, map);

    std::string error;
    self->core_ = SynthCore::create(sampleRate, error);
    if (self->core_ == nullptr) {
        lv2_log_error(&self->logger_, "%s: %s\n", SYNTH_PLUGIN_URI, error.c_str());
        return nullptr;
    }
    self->requestedRate_ = self->core_->synthRate();
    self->session_ = std::make_unique<DesignerSession>(self->core_.get());
    SynthPlugin* plugin = self.get();
    self->session_->setChangedNotice([plugin] { plugin->stateChanged_.store(true); });
    self->notifiedPath_.reserve(MAX_NOTIFIED_PATH);
    std::fill(std::begin(self->macroPortValues_), std::end(self->macroPortValues_), std::numeric_limits<float>::quiet_NaN());
    return self.release();
}

void SynthPlugin::connect(uint32_t port, void* data)
{
    switch (port) {
    case PORT_CONTROL:
        control_ = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    case PORT_NOTIFY:
        notify_ = static_cast<LV2_Atom_Sequence*>(data);
        break;
    case PORT_OUT_LEFT:
        outLeft_ = static_cast<float*>(data);
        break;
    case PORT_OUT_RIGHT:
        outRight_ = static_cast<float*>(data);
        break;
    case PORT_LATENCY:
        latencyPort_ = static_cast<float*>(data);
        break;
    case PORT_HOST_RATE:
        hostRatePort_ = static_cast<const float*>(data);
        break;
    case PORT_PROGRAM:
        programPort_ = static_cast<const float*>(data);
        break;
    default:
        if (port >= PORT_MACRO_1 && port < PORT_COUNT)
            macroPorts_[port - PORT_MACRO_1] = static_cast<const float*>(data);
        break;
    }
}

void SynthPlugin::activate()
{
    core_->restart();
    notifyBank_ = true;
    program_ = 0;  // a chosen preset applies again from the new start
    // The worker or the window may be publishing a bank meanwhile.
    std::lock_guard<std::mutex> hold(session_->lock());
    active_ = true;
    session_->setRunning(true);
}

void SynthPlugin::deactivate()
{
    std::lock_guard<std::mutex> hold(session_->lock());
    active_ = false;
    session_->setRunning(false);
}

// A preset's program goes to channel 1 ahead of the block's own MIDI, which may change it again.
void SynthPlugin::readProgram()
{
    if (programPort_ == nullptr)
        return;
    const float value = *programPort_;
    const int32_t program = value >= 0.5f && value < 128.5f ? int32_t(value + 0.5f) : 0;
    if (program == program_)
        return;
    program_ = program;
    if (program > 0) {
        const uint8_t change[2] = {0xC0, uint8_t(program - 1)};
        core_->queueMidi(0, change, 2);
    }
}

// A macro port's change plays from this block; the session's value stays where the host has
// not moved the port since (the window moves both).
void SynthPlugin::readMacros()
{
    for (int m = 0; m < DesignerSession::MACROS; ++m) {
        if (macroPorts_[m] == nullptr)
            continue;
        const float value = *macroPorts_[m];
        if (value == macroPortValues_[m])
            continue;
        macroPortValues_[m] = value;
        session_->setMacroValue(m, value);
    }
}

// The host's rate when the port asks for it and the synthesizer can run there.
uint32_t SynthPlugin::wantedRate() const
{
    if (hostRatePort_ == nullptr || !(*hostRatePort_ > 0.5f))
        return DEFAULT_SAMPLE_RATE;
    return core_->hostRateOrStream();
}

void SynthPlugin::run(uint32_t frames)
{
    const uint32_t wanted = wantedRate();
    if (wanted != requestedRate_) {
        const WorkMessage request{WORK_RATE, wanted, 0, nullptr};
        if (schedule_->schedule_work(schedule_->handle, sizeof request, &request) == LV2_WORKER_SUCCESS)
            requestedRate_ = wanted;
    }
    if (latencyPort_ != nullptr)
        *latencyPort_ = float(core_->latency());
    readMacros();
    session_->beforeRender();
    readProgram();
    if (notify_ != nullptr) {
        const uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), capacity);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge_, &frame, 0);
        if (notifyBank_ || core_->bank().path != notifiedPath_)
            writeBankValue();
        notifyBank_ = false;
        if (stateChanged_.exchange(false))
            writeStateChanged();
        readControl();
        lv2_atom_forge_pop(&forge_, &frame);
    } else {
        readControl();  // a patch:Get then goes unanswered
    }

    core_->render(outLeft_, outRight_, frames);
    session_->afterRender();
    // Without a window, nothing else would free what the audio thread gave back.
    if (session_->retiredWaiting() && !collectAsked_.exchange(true)) {
        const WorkMessage request{WORK_COLLECT, 0, 0, nullptr};
        if (schedule_->schedule_work(schedule_->handle, sizeof request, &request) != LV2_WORKER_SUCCESS)
            collectAsked_.store(false);
    }
}

// Some hosts hand over sequences aligned to 4 bytes only, so the events' 64-bit times are
// copied out rather than read in place.
void SynthPlugin::readControl()
{
    if (control_ == nullptr)
        return;
    const auto* body = reinterpret_cast<const uint8_t*>(&control_->body);
    const uint32_t size = control_->atom.size;
    for (uint32_t at = sizeof(LV2_Atom_Sequence_Body); at + sizeof(LV2_Atom_Event) <= size;) {
        LV2_Atom_Event event;
        std::memcpy(&event, body + at, sizeof event);
        const uint8_t* data = body + at + sizeof event;
        if (event.body.size > size - at - sizeof event)
            break;
        if (event.body.type == uris_.midiEvent)
            core_->queueMidi(uint32_t(event.time.frames), data, event.body.size);
        else if (lv2_atom_forge_is_object_type(&forge_, event.body.type))
            handleObject(reinterpret_cast<const LV2_Atom_Object*>(data - sizeof(LV2_Atom)));
        at += uint32_t(sizeof event) + lv2_atom_pad_size(event.body.size);
    }
}

void SynthPlugin::handleObject(const LV2_Atom_Object* object)
{
    if (object->body.otype == uris_.patchGet) {
        writeBankValue();
        return;
    }
    if (object->body.otype != uris_.patchSet)
        return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
    if (property == nullptr || property->type != uris_.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_.bank)
        return;
    if (value == nullptr || value->type != uris_.atomPath)
        return;
    scheduleLoad(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size);
}

bool SynthPlugin::scheduleLoad(const char* path, uint32_t length)
{
    // The atom's string ends with its terminator, which is not copied.
    while (length > 0 && path[length - 1] == '\0')
        --length;
    if (length == 0 || length > MAX_PATH_BYTES)
        return false;
    uint8_t message[sizeof(uint32_t) + MAX_PATH_BYTES];
    const uint32_t kind = WORK_LOAD;
    std::memcpy(message, &kind, sizeof kind);
    std::memcpy(message + sizeof kind, path, length);
    return schedule_->schedule_work(schedule_->handle, uint32_t(sizeof kind) + length, message) ==
           LV2_WORKER_SUCCESS;
}

// The bank property's value on the notify port: the chosen file, or nothing for the default.
void SynthPlugin::writeBankValue()
{
    if (notify_ == nullptr)
        return;
    lv2_atom_forge_frame_time(&forge_, 0);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge_, &frame, 0, uris_.patchSet);
    lv2_atom_forge_key(&forge_, uris_.patchProperty);
    lv2_atom_forge_urid(&forge_, uris_.bank);
    lv2_atom_forge_key(&forge_, uris_.patchValue);
    const std::string& path = core_->bank().path;
    lv2_atom_forge_path(&forge_, path.c_str(), uint32_t(path.size()));
    lv2_atom_forge_pop(&forge_, &frame);
    if (path.size() <= notifiedPath_.capacity())
        notifiedPath_.assign(path);
}

// A host that keeps a session dirty flag learns that its saved state is out of date.
void SynthPlugin::writeStateChanged()
{
    lv2_atom_forge_frame_time(&forge_, 0);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge_, &frame, 0, uris_.stateChanged);
    lv2_atom_forge_pop(&forge_, &frame);
}

LV2_Worker_Status SynthPlugin::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                    uint32_t size, const void* data)
{
    uint32_t kind = 0;
    if (size < sizeof kind)
        return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&kind, data, sizeof kind);
    if (kind == WORK_LOAD) {
        // The file becomes the window's document too, and its bank goes the way every edit
        // goes, so that the newest of them is what plays.
        const std::string path(static_cast<const char*>(data) + sizeof kind, size - sizeof kind);
        std::string error;
        std::lock_guard<std::mutex> hold(session_->lock());
        if (!session_->loadBank(path, error)) {
            lv2_log_error(&logger_, "%s: the bank was not loaded, the previous one plays on: %s\n",
                          SYNTH_PLUGIN_URI, error.c_str());
            return LV2_WORKER_SUCCESS;
        }
        const WorkMessage ready{WORK_LOAD, 0, 0, nullptr};
        return respond(handle, sizeof ready, &ready);
    }
    if (size != sizeof(WorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    if (kind == WORK_FREE) {
        delete message.converter;
        return LV2_WORKER_SUCCESS;
    }
    if (kind == WORK_COLLECT) {
        collectAsked_.store(false);
        session_->collect();
        return LV2_WORKER_SUCCESS;
    }
    if (kind != WORK_RATE)
        return LV2_WORKER_ERR_UNKNOWN;
    if (!ProcessRate::change(message.rate)) {
        lv2_log_warning(&logger_, "%s: other instances in this process render at another rate; the synthesizer "
                                  "cannot change to %u Hz\n",
                        SYNTH_PLUGIN_URI, unsigned(message.rate));
        return LV2_WORKER_SUCCESS;
    }
    SynthCore::Engine engine{};
    std::string error;
    if (!core_->makeEngine(message.rate, engine, error)) {
        lv2_log_error(&logger_, "%s: %s\n", SYNTH_PLUGIN_URI, error.c_str());
        return LV2_WORKER_SUCCESS;
    }
    const WorkMessage ready{WORK_RATE, engine.synthRate, engine.latency, engine.converter};
    if (respond(handle, sizeof ready, &ready) != LV2_WORKER_SUCCESS) {
        delete engine.converter;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status SynthPlugin::workResponse(uint32_t size, const void* data)
{
    if (size != sizeof(WorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    if (message.kind == WORK_LOAD) {
        notifyBank_ = session_->useOfferedBank() || notifyBank_;
        return LV2_WORKER_SUCCESS;
    }
    if (message.kind != WORK_RATE)
        return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage old{WORK_FREE, 0, 0, nullptr};
    old.converter = core_->useEngine({message.converter, message.rate, message.latency});
    // Should the worker's ring be full, the old one is kept rather than freed here.
    schedule_->schedule_work(schedule_->handle, sizeof old, &old);
    return LV2_WORKER_SUCCESS;
}

namespace {

// The path as the host keeps it in its session (a link in the session's folder, say), or as
// it is where the host maps none.
std::string mappedPath(const LV2_Feature* const* features, const std::string& path, bool toAbstract)
{
    auto* mapPath = static_cast<LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
    auto* freePath = static_cast<LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
    if (mapPath == nullptr)
        return path;
    char* mapped = toAbstract ? mapPath->abstract_path(mapPath->handle, path.c_str())
                              : mapPath->absolute_path(mapPath->handle, path.c_str());
    if (mapped == nullptr)
        return path;
    std::string result = mapped;
    if (freePath != nullptr)
        freePath->free_path(freePath->handle, mapped);
    else
        std::free(mapped);
    return result;
}

}  // namespace

// May run beside run() and the worker: what it saves is read under the session's lock.
LV2_State_Status SynthPlugin::save(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                   const LV2_Feature* const* features)
{
    std::string path, edits, macros;
    bool anyMacro = false;
    {
        std::lock_guard<std::mutex> hold(session_->lock());
        path = session_->document().path();
        edits = session_->editsText();
        macros = session_->macrosText();
        for (int m = 0; m < DesignerSession::MACROS; ++m)
            anyMacro = anyMacro || session_->macroTarget(m).index >= 0;
    }
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // Without a file the built-in bank plays, and nothing need be remembered of it.
    if (!path.empty()) {
        const std::string value = mappedPath(features, path, true);
        if (const LV2_State_Status status = store(handle, uris_.bank, value.c_str(), value.size() + 1,
                                                  uris_.atomPath, flags))
            return status;
    }
    if (!edits.empty())
        if (const LV2_State_Status status =
                store(handle, uris_.edits, edits.c_str(), edits.size() + 1, uris_.atomString, flags))
            return status;
    // The macros' values are their ports', which the host keeps.
    if (!anyMacro)
        return LV2_STATE_SUCCESS;
    return store(handle, uris_.macros, macros.c_str(), macros.size() + 1, uris_.atomString, flags);
}

// The host calls this while run() is not running, so the bank goes in place at once.
LV2_State_Status SynthPlugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                                      const LV2_Feature* const* features)
{
    const auto text = [&](LV2_URID key, LV2_URID wanted, bool& present) {
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void* value = retrieve(handle, key, &size, &type, &flags);
        present = value != nullptr;
        if (value == nullptr || type != wanted)
            return std::string();
        return std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    };
    bool hasBank = false, hasEdits = false, hasMacros = false;
    std::string path = text(uris_.bank, uris_.atomPath, hasBank);
    const std::string edits = text(uris_.edits, uris_.atomString, hasEdits);
    const std::string macros = text(uris_.macros, uris_.atomString, hasMacros);
    std::string error;
    if (hasBank && path.empty())
        error = "the saved bank is not a path";
    else if (hasBank)
        path = mappedPath(features, path, false);

    std::lock_guard<std::mutex> hold(session_->lock());
    session_->setRunning(false);
    bool restored = error.empty() && session_->loadBank(path, error);
    if (!restored) {
        lv2_log_error(&logger_, "%s: the saved bank was not restored, the previous one plays on: %s\n",
                      SYNTH_PLUGIN_URI, error.c_str());
    } else {
        if (!edits.empty() && !session_->restoreEdits(edits, error))
            lv2_log_error(&logger_, "%s: the session's edited patches were not restored: %s\n", SYNTH_PLUGIN_URI,
                          error.c_str());
        session_->restoreMacros(macros);
    }
    session_->setRunning(active_);
    notifyBank_ = true;
    return restored ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

}  // namespace tallisk
