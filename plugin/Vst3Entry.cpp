// The VST3 entry point in front of the framework's. VST3 has no MIDI program change: a host
// hands a multi-timbral instrument the programs of a MIDI track as changes of the program
// parameter of the unit that plays the track's channel. So each channel gets a unit with
// the General MIDI program list and such a parameter. Their changes, and those of the
// framework's controller parameters, reach the plugin as MIDI on their frames; the
// controllers' values are rounded, where the framework would cut 100/127 in single
// precision, as hosts send it, down to 99. An edit in the window reaches the host as the
// session's change (set_dirty), which the framework does not pass on.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "compiler/PatchSchema.h"
#include "plugin/HostNotice.h"
#include "plugin/PluginBank.h"
#include "plugin/Vst3ParameterMidi.h"
#include "synth/VoiceAllocator.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/unit.h"

namespace tallisk {

#ifdef _WIN32
#define VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

extern "C" const void* dpf_GetPluginFactory(void);

namespace {

constexpr int32_t PROGRAM_LIST = 1;
// Far above the framework's parameters, which it numbers from 0.
constexpr v3_param_id FIRST_PROGRAM_PARAM = 0x51760000;

// The framework's controller parameters, 130 a channel: 0 to 127, channel pressure, pitch bend.
constexpr v3_param_id CONTROLLERS = 130;
constexpr v3_param_id CHANNEL_PRESSURE = 128;
constexpr v3_param_id PITCH_BEND = 129;

thread_local const BlockParameterMidi* blockMidi = nullptr;

int32_t channelOf(v3_param_id id)
{
    return id >= FIRST_PROGRAM_PARAM && id < FIRST_PROGRAM_PARAM + NUM_CHANNELS ? int32_t(id - FIRST_PROGRAM_PARAM)
                                                                               : -1;
}

int32_t programOf(double normalised)
{
    const double clamped = normalised < 0.0 ? 0.0 : normalised > 1.0 ? 1.0 : normalised;
    return int32_t(clamped * (MAX_PROGRAMS - 1) + 0.5);
}

void copyText(v3_str_128 out, const std::string& text)
{
    size_t i = 0;
    for (; i + 1 < 128 && i < text.size(); ++i)
        out[i] = int16_t(uint8_t(text[i]));
    out[i] = 0;
}

std::string programText(int32_t program)
{
    return std::to_string(program + 1) + " " + generalMidiProgramName(uint32_t(program));
}

template <typename T>
T* object(void* self)
{
    return *static_cast<T**>(self);
}

// The framework's own functions, the same for every instance.
struct Framework {
    v3_tuid componentClass{};
    v3_param_id firstController = UINT32_MAX;
    decltype(v3_plugin_factory::create_instance) createInstance = nullptr;
    decltype(v3_funknown::query_interface) componentQuery = nullptr;
    decltype(v3_funknown::unref) componentUnref = nullptr;
    decltype(v3_plugin_base::initialize) componentInitialize = nullptr;
    decltype(v3_funknown::query_interface) controllerQuery = nullptr;
    decltype(v3_audio_processor::process) process = nullptr;
    decltype(v3_edit_controller::get_parameter_count) parameterCount = nullptr;
    decltype(v3_edit_controller::get_parameter_info) parameterInfo = nullptr;
    decltype(v3_edit_controller::get_parameter_string_for_value) stringForValue = nullptr;
    decltype(v3_edit_controller::get_parameter_value_for_string) valueForString = nullptr;
    decltype(v3_edit_controller::normalised_parameter_to_plain) toPlain = nullptr;
    decltype(v3_edit_controller::plain_parameter_to_normalised) toNormalised = nullptr;
    decltype(v3_edit_controller::get_parameter_normalised) getNormalised = nullptr;
    decltype(v3_edit_controller::set_parameter_normalised) setNormalised = nullptr;
    decltype(v3_edit_controller::set_component_handler) setHandler = nullptr;
} framework;

// ---- the host's word that the session changed, for one component and its controller

// The host's handler, which its controller is given after the plugin is made.
struct HostLink {
    std::atomic<v3_component_handler**> handler{nullptr};

    void sessionChanged()
    {
        v3_component_handler** const host = handler.load();
        v3_component_handler2** second = nullptr;
        if (host == nullptr || v3_cpp_obj_query_interface(host, v3_component_handler2_iid, &second) != V3_OK ||
            second == nullptr)
            return;
        v3_cpp_obj(second)->set_dirty(second, true);
        v3_cpp_obj_unref(second);
    }
};

// By the component's object and by its controller's.
std::mutex linksLock;
std::map<const void*, std::shared_ptr<HostLink>> links;
thread_local std::shared_ptr<HostLink> initializing;

std::shared_ptr<HostLink> linkOf(void* self)
{
    std::lock_guard<std::mutex> hold(linksLock);
    const auto found = links.find(object<void>(self));
    return found != links.end() ? found->second : nullptr;
}

// What each controller shows of its program parameters; the host's main thread's.
std::mutex valuesLock;
std::map<const void*, std::array<double, NUM_CHANNELS>> values;

std::array<double, NUM_CHANNELS>& valuesOf(void* self)
{
    return values[object<void>(self)];
}

// ---- the units: a root and one for each channel, all with the General MIDI programs

v3_result V3_API unitQuery(void* self, const v3_tuid iid, void** out)
{
    const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_unit_information_iid);
    *out = known ? self : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}
uint32_t V3_API unitRef(void*) { return 1; }
int32_t V3_API unitCount(void*) { return NUM_CHANNELS + 1; }

v3_result V3_API unitInfo(void*, int32_t index, v3_unit_info* info)
{
    if (index < 0 || index > NUM_CHANNELS)
        return V3_INVALID_ARG;
    info->id = index;
    info->parent_unit_id = index == 0 ? -1 : 0;
    copyText(info->name, index == 0 ? "Quelvane Synth" : "MIDI channel " + std::to_string(index));
    info->program_list_id = PROGRAM_LIST;
    return V3_OK;
}

int32_t V3_API programListCount(void*) { return 1; }

v3_result V3_API programListInfo(void*, int32_t index, v3_program_list_info* info)
{
    if (index != 0)
        return V3_INVALID_ARG;
    info->id = PROGRAM_LIST;
    copyText(info->name, "General MIDI");
    info->programCount = MAX_PROGRAMS;
    return V3_OK;
}

v3_result V3_API programName(void*, int32_t list, int32_t program, v3_str_128 name)
{
    if (list != PROGRAM_LIST || program < 0 || program >= MAX_PROGRAMS)
        return V3_INVALID_ARG;
    copyText(name, generalMidiProgramName(uint32_t(program)));
    return V3_OK;
}

v3_result V3_API programInfo(void*, int32_t, int32_t, const char*, v3_str_128) { return V3_FALSE; }
v3_result V3_API hasPitchNames(void*, int32_t, int32_t) { return V3_FALSE; }
v3_result V3_API pitchName(void*, int32_t, int32_t, int16_t, v3_str_128) { return V3_FALSE; }
int32_t V3_API selectedUnit(void*) { return 0; }
v3_result V3_API selectUnit(void*, int32_t) { return V3_OK; }

v3_result V3_API unitByBus(void*, int32_t type, int32_t direction, int32_t bus, int32_t channel, int32_t* unit)
{
    if (type != V3_EVENT || direction != V3_INPUT || bus != 0 || channel < 0 || channel >= NUM_CHANNELS)
        return V3_FALSE;
    *unit = channel + 1;
    return V3_OK;
}

v3_result V3_API unitProgramData(void*, int32_t, int32_t, v3_bstream**) { return V3_NOT_IMPLEMENTED; }

const v3_unit_information_cpp UNITS = [] {
    v3_unit_information_cpp units{};
    units.query_interface = unitQuery;
    units.ref = unitRef;
    units.unref = unitRef;
    units.unit = {unitCount, unitInfo, programListCount, programListInfo, programName, programInfo, hasPitchNames,
                  pitchName, selectedUnit, selectUnit, unitByBus, unitProgramData};
    return units;
}();
const v3_unit_information_cpp* const UNITS_OBJECT = &UNITS;

bool answerUnits(const v3_tuid iid, void** out)
{
    if (!v3_tuid_match(iid, v3_unit_information_iid))
        return false;
    *out = const_cast<void*>(static_cast<const void*>(&UNITS_OBJECT));
    return true;
}

// ---- the controller: the framework's parameters, then the channels' program parameters

int32_t V3_API parameterCount(void* self) { return framework.parameterCount(self) + NUM_CHANNELS; }

v3_result V3_API parameterInfo(void* self, int32_t index, v3_param_info* info)
{
    const int32_t theirs = framework.parameterCount(self);
    if (index < theirs)
        return framework.parameterInfo(self, index, info);
    const int32_t channel = index - theirs;
    if (channel >= NUM_CHANNELS)
        return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    info->param_id = FIRST_PROGRAM_PARAM + v3_param_id(channel);
    copyText(info->title, "Channel " + std::to_string(channel + 1) + " program");
    copyText(info->short_title, "Program " + std::to_string(channel + 1));
    info->step_count = MAX_PROGRAMS - 1;
    info->unit_id = channel + 1;
    info->flags = V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE;
    return V3_OK;
}

v3_result V3_API stringForValue(void* self, v3_param_id id, double normalised, v3_str_128 out)
{
    if (channelOf(id) < 0)
        return framework.stringForValue(self, id, normalised, out);
    copyText(out, programText(programOf(normalised)));
    return V3_OK;
}

// A program's number, or its number and name as shown.
v3_result V3_API valueForString(void* self, v3_param_id id, int16_t* input, double* out)
{
    if (channelOf(id) < 0)
        return framework.valueForString(self, id, input, out);
    std::string text;
    for (int i = 0; i < 128 && input[i] != 0; ++i)
        text += char(input[i] & 0x7F);
    const long number = std::strtol(text.c_str(), nullptr, 10);
    if (number < 1 || number > MAX_PROGRAMS)
        return V3_INVALID_ARG;
    *out = double(number - 1) / (MAX_PROGRAMS - 1);
    return V3_OK;
}

double V3_API toPlain(void* self, v3_param_id id, double normalised)
{
    return channelOf(id) < 0 ? framework.toPlain(self, id, normalised) : double(programOf(normalised));
}

double V3_API toNormalised(void* self, v3_param_id id, double plain)
{
    if (channelOf(id) < 0)
        return framework.toNormalised(self, id, plain);
    return plain <= 0.0 ? 0.0 : plain >= MAX_PROGRAMS - 1 ? 1.0 : plain / (MAX_PROGRAMS - 1);
}

double V3_API getNormalised(void* self, v3_param_id id)
{
    const int32_t channel = channelOf(id);
    if (channel < 0)
        return framework.getNormalised(self, id);
    std::lock_guard<std::mutex> hold(valuesLock);
    return valuesOf(self)[size_t(channel)];
}

v3_result V3_API setNormalised(void* self, v3_param_id id, double normalised)
{
    const int32_t channel = channelOf(id);
    if (channel < 0)
        return framework.setNormalised(self, id, normalised);
    if (!(normalised >= 0.0 && normalised <= 1.0))
        return V3_INVALID_ARG;
    std::lock_guard<std::mutex> hold(valuesLock);
    valuesOf(self)[size_t(channel)] = normalised;
    return V3_OK;
}

v3_result V3_API setHandler(void* self, v3_component_handler** handler)
{
    if (const std::shared_ptr<HostLink> link = linkOf(self))
        link->handler.store(handler);
    return framework.setHandler(self, handler);
}

v3_result V3_API controllerQuery(void* self, const v3_tuid iid, void** out)
{
    return answerUnits(iid, out) ? V3_OK : framework.controllerQuery(self, iid, out);
}

void amendController(void* self)
{
    auto* controller = object<v3_edit_controller_cpp>(self);
    if (controller->query_interface == controllerQuery)
        return;
    framework.controllerQuery = controller->query_interface;
    framework.parameterCount = controller->ctrl.get_parameter_count;
    framework.parameterInfo = controller->ctrl.get_parameter_info;
    framework.stringForValue = controller->ctrl.get_parameter_string_for_value;
    framework.valueForString = controller->ctrl.get_parameter_value_for_string;
    framework.toPlain = controller->ctrl.normalised_parameter_to_plain;
    framework.toNormalised = controller->ctrl.plain_parameter_to_normalised;
    framework.getNormalised = controller->ctrl.get_parameter_normalised;
    framework.setNormalised = controller->ctrl.set_parameter_normalised;
    framework.setHandler = controller->ctrl.set_component_handler;
    controller->query_interface = controllerQuery;
    controller->ctrl.get_parameter_count = parameterCount;
    controller->ctrl.get_parameter_info = parameterInfo;
    controller->ctrl.get_parameter_string_for_value = stringForValue;
    controller->ctrl.get_parameter_value_for_string = valueForString;
    controller->ctrl.normalised_parameter_to_plain = toPlain;
    controller->ctrl.plain_parameter_to_normalised = toNormalised;
    controller->ctrl.get_parameter_normalised = getNormalised;
    controller->ctrl.set_parameter_normalised = setNormalised;
    controller->ctrl.set_component_handler = setHandler;
}

// ---- the processor: the program parameters' changes are taken out of the block's changes,
// which the framework would refuse, and become program changes for the plugin

// The host's changes but those of the program parameters, as a COM object of its own.
struct OtherChanges {
    static constexpr int32_t CAPACITY = 4096;
    const v3_param_changes_cpp* table = nullptr;
    v3_param_changes** host = nullptr;
    int32_t count = 0;
    int32_t index[CAPACITY];

    static int32_t V3_API paramCount(void* self) { return static_cast<OtherChanges*>(self)->count; }
    static v3_param_value_queue** V3_API paramData(void* self, int32_t i)
    {
        auto* changes = static_cast<OtherChanges*>(self);
        if (i < 0 || i >= changes->count)
            return nullptr;
        return v3_cpp_obj(changes->host)->get_param_data(changes->host, changes->index[i]);
    }
    static v3_param_value_queue** V3_API addParamData(void* self, v3_param_id* id, int32_t* i)
    {
        auto* changes = static_cast<OtherChanges*>(self);
        return v3_cpp_obj(changes->host)->add_param_data(changes->host, id, i);
    }
};

v3_result V3_API changesQuery(void* self, const v3_tuid iid, void** out)
{
    const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_changes_iid);
    *out = known ? self : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}

const v3_param_changes_cpp OTHER_CHANGES = [] {
    v3_param_changes_cpp table{};
    table.query_interface = changesQuery;
    table.ref = unitRef;
    table.unref = unitRef;
    table.changes = {OtherChanges::paramCount, OtherChanges::paramData, OtherChanges::addParamData};
    return table;
}();

// The MIDI message of a parameter's value, if it stands for one.
bool parameterMessage(v3_param_id id, double value, ParameterMidi& out)
{
    const double clamped = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
    const int32_t channel = channelOf(id);
    if (channel >= 0) {
        out.message[0] = uint8_t(0xC0 | channel);
        out.message[1] = uint8_t(programOf(clamped));
        out.size = 2;
        return true;
    }
    if (id < framework.firstController || id - framework.firstController >= CONTROLLERS * NUM_CHANNELS)
        return false;
    const auto midiChannel = uint8_t((id - framework.firstController) / CONTROLLERS);
    const v3_param_id controller = (id - framework.firstController) % CONTROLLERS;
    const auto seven = uint8_t(clamped * 127 + 0.5);
    if (controller == PITCH_BEND) {
        const auto fourteen = uint32_t(clamped * 16383 + 0.5);
        out = {0, {uint8_t(0xE0 | midiChannel), uint8_t(fourteen & 0x7F), uint8_t(fourteen >> 7)}, 3};
    } else if (controller == CHANNEL_PRESSURE) {
        out = {0, {uint8_t(0xD0 | midiChannel), seven, 0}, 2};
    } else {
        out = {0, {uint8_t(0xB0 | midiChannel), uint8_t(controller), seven}, 3};
    }
    return true;
}

// In frame order; of one frame, in the order the host gave them.
void addMessage(BlockParameterMidi& midi, const ParameterMidi& message)
{
    if (midi.count == BlockParameterMidi::CAPACITY)
        return;
    uint32_t at = midi.count++;
    for (; at > 0 && midi.messages[at - 1].frame > message.frame; --at)
        midi.messages[at] = midi.messages[at - 1];
    midi.messages[at] = message;
}

v3_result V3_API process(void* self, v3_process_data* data)
{
    v3_param_changes** const host = data->input_params;
    if (host == nullptr)
        return framework.process(self, data);
    BlockParameterMidi midi;
    OtherChanges others;
    others.table = &OTHER_CHANGES;
    others.host = host;
    const int32_t count = v3_cpp_obj(host)->get_param_count(host);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_value_queue** queue = v3_cpp_obj(host)->get_param_data(host, i);
        if (queue == nullptr)
            continue;
        const v3_param_id id = v3_cpp_obj(queue)->get_param_id(queue);
        ParameterMidi message{};
        if (!parameterMessage(id, 0.0, message)) {
            if (others.count < OtherChanges::CAPACITY)
                others.index[others.count++] = i;
            continue;
        }
        for (int32_t p = 0, points = v3_cpp_obj(queue)->get_point_count(queue); p < points; ++p) {
            int32_t offset = 0;
            double value = 0.0;
            if (v3_cpp_obj(queue)->get_point(queue, p, &offset, &value) != V3_OK || offset < 0 || offset >= data->nframes)
                continue;
            parameterMessage(id, value, message);
            message.frame = uint32_t(offset);
            addMessage(midi, message);
        }
    }
    if (others.count == count)
        return framework.process(self, data);
    data->input_params = reinterpret_cast<v3_param_changes**>(&others);
    blockMidi = &midi;
    const v3_result result = framework.process(self, data);
    blockMidi = nullptr;
    data->input_params = host;
    return result;
}

void amendProcessor(void* self)
{
    auto* processor = object<v3_audio_processor_cpp>(self);
    if (processor->proc.process == process)
        return;
    framework.process = processor->proc.process;
    processor->proc.process = process;
}

// ---- the component hands out the amended processor and controller, and the units

v3_result V3_API componentQuery(void* self, const v3_tuid iid, void** out)
{
    if (answerUnits(iid, out))
        return V3_OK;
    const v3_result result = framework.componentQuery(self, iid, out);
    if (result == V3_OK && *out != nullptr) {
        if (v3_tuid_match(iid, v3_audio_processor_iid)) {
            amendProcessor(*out);
        } else if (v3_tuid_match(iid, v3_edit_controller_iid)) {
            amendController(*out);
            std::lock_guard<std::mutex> hold(linksLock);
            const auto found = links.find(object<void>(self));
            if (found != links.end())
                links[object<void>(*out)] = found->second;
        }
    }
    return result;
}

// The framework makes the plugin here, and the plugin takes its link to the host.
v3_result V3_API componentInitialize(void* self, v3_funknown** context)
{
    initializing = linkOf(self);
    const v3_result result = framework.componentInitialize(self, context);
    initializing.reset();
    return result;
}

uint32_t V3_API componentUnref(void* self)
{
    const void* key = object<void>(self);
    const uint32_t left = framework.componentUnref(self);
    if (left == 0) {
        std::lock_guard<std::mutex> hold(linksLock);
        const auto found = links.find(key);
        if (found != links.end()) {
            const std::shared_ptr<HostLink> link = found->second;
            std::erase_if(links, [&](const auto& entry) { return entry.second == link; });
        }
    }
    return left;
}

v3_result V3_API createInstance(void* self, const v3_tuid classId, const v3_tuid iid, void** instance)
{
    const v3_result result = framework.createInstance(self, classId, iid, instance);
    if (result != V3_OK || *instance == nullptr)
        return result;
    if (v3_tuid_match(classId, framework.componentClass)) {
        auto* component = object<v3_component_cpp>(*instance);
        framework.componentQuery = component->query_interface;
        framework.componentUnref = component->unref;
        framework.componentInitialize = component->base.initialize;
        component->query_interface = componentQuery;
        component->unref = componentUnref;
        component->base.initialize = componentInitialize;
        {
            std::lock_guard<std::mutex> hold(linksLock);
            links[component] = std::make_shared<HostLink>();
        }
        v3_midi_mapping** mapping = nullptr;
        v3_param_id first = 0;
        if (framework.componentQuery(*instance, v3_midi_mapping_iid, reinterpret_cast<void**>(&mapping)) == V3_OK &&
            mapping != nullptr && v3_cpp_obj(mapping)->get_midi_controller_assignment(mapping, 0, 0, 0, &first) == V3_TRUE)
            framework.firstController = first;
    } else {
        amendController(*instance);
    }
    return result;
}

}  // namespace

std::function<void()> hostSessionNotice()
{
    if (initializing == nullptr)
        return {};
    return [link = initializing] { link->sessionChanged(); };
}

const BlockParameterMidi& currentParameterMidi()
{
    static const BlockParameterMidi NONE{};
    return blockMidi != nullptr ? *blockMidi : NONE;
}

VST3_EXPORT const void* GetPluginFactory(void)
{
    const void* theirs = dpf_GetPluginFactory();
    auto* factory = object<v3_plugin_factory_cpp>(const_cast<void*>(theirs));
    if (factory->v1.create_instance != createInstance) {
        for (int32_t i = 0, n = factory->v1.num_classes(const_cast<void*>(theirs)); i < n; ++i) {
            v3_class_info info{};
            if (factory->v1.get_class_info(const_cast<void*>(theirs), i, &info) == V3_OK &&
                std::strcmp(info.category, "Audio Module Class") == 0)
                std::memcpy(framework.componentClass, info.class_id, sizeof(v3_tuid));
        }
        framework.createInstance = factory->v1.create_instance;
        factory->v1.create_instance = createInstance;
    }
    return theirs;
}

}  // namespace tallisk
