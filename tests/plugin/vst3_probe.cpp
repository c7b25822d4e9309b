// A small VST3 host for the tests, built for Linux and for Windows: loads the module of a
// .vst3 bundle, prints what its factory describes, and plays a timed event file (as
// clap_render reads it) through its audio processor into raw stereo floats, as VST3 hosts
// hand MIDI to an instrument: notes as events, controllers, channel pressure and pitch bend
// as the parameters the plugin maps them to, a program change as the change of the program
// parameter of the unit that plays its channel. Other messages are counted and left out.
//   vst3_probe MODULE EVENTS OUT RATE BLOCK FRAMES [--bank PATH] [--load STATE] [--save STATE]
//                                                 [--gui SCALE DONE]
// --bank loads a state that names the bank file, as the plugin itself saves it; --load and
// --save read and write the component's state as the host keeps it. --gui (X11 only) opens
// the plugin's editor at that scale in a window of the host's, with the host's run loop,
// before the render, prints "gui: WIDTHxHEIGHT window ID", and keeps it running until the
// file DONE exists. The plugin's word that the session changed is printed as
// "dirty: the session changed".
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include "Vst3Editor.h"
#endif

#include "HostFiles.h"
#include "Vst3Com.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/unit.h"

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "vst3_probe: %s\n", what.c_str());
    std::exit(1);
}

namespace {

using GetFactory = v3_plugin_factory** (V3_API*)();

void* symbol(const char* path, const char* name)
{
#ifdef _WIN32
    static HMODULE module = LoadLibraryA(path);
    if (module == nullptr)
        fail(std::string("cannot load ") + path);
    return reinterpret_cast<void*>(GetProcAddress(module, name));
#else
    static void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        fail(dlerror());
    return dlsym(module, name);
#endif
}

// The host's event list for one block, as a COM object: its first member points to the
// table of functions, and `self` is the object itself.
struct EventList {
    const v3_event_list_cpp* table;
    std::vector<v3_event> events;

    static uint32_t V3_API count(void* self) { return uint32_t(static_cast<EventList*>(self)->events.size()); }
    static v3_result V3_API get(void* self, int32_t index, v3_event* event)
    {
        auto* list = static_cast<EventList*>(self);
        if (index < 0 || size_t(index) >= list->events.size())
            return V3_INVALID_ARG;
        *event = list->events[size_t(index)];
        return V3_OK;
    }
    static v3_result V3_API add(void*, v3_event*) { return V3_NOT_IMPLEMENTED; }
};

const auto EVENT_LIST_TABLE = comTable<v3_event_list_cpp, v3_event_list_iid>(
    [](v3_event_list_cpp& t) { t.list = {EventList::count, EventList::get, EventList::add}; });

// One parameter's changes in a block.
struct ParamQueue {
    const v3_param_value_queue_cpp* table;
    v3_param_id id;
    std::vector<std::pair<int32_t, double>> points;

    static v3_param_id V3_API paramId(void* self) { return static_cast<ParamQueue*>(self)->id; }
    static int32_t V3_API count(void* self) { return int32_t(static_cast<ParamQueue*>(self)->points.size()); }
    static v3_result V3_API get(void* self, int32_t index, int32_t* offset, double* value)
    {
        auto* queue = static_cast<ParamQueue*>(self);
        if (index < 0 || size_t(index) >= queue->points.size())
            return V3_INVALID_ARG;
        *offset = queue->points[size_t(index)].first;
        *value = queue->points[size_t(index)].second;
        return V3_OK;
    }
    static v3_result V3_API add(void*, int32_t, double, int32_t*) { return V3_NOT_IMPLEMENTED; }
};

const auto PARAM_QUEUE_TABLE = comTable<v3_param_value_queue_cpp, v3_param_value_queue_iid>(
    [](v3_param_value_queue_cpp& t) { t.queue = {ParamQueue::paramId, ParamQueue::count, ParamQueue::get, ParamQueue::add}; });

// The block's parameter changes, one queue a parameter; nothing is kept of what goes out.
struct ParamChanges {
    const v3_param_changes_cpp* table;
    std::deque<ParamQueue> queues;

    void add(v3_param_id id, int32_t offset, double value)
    {
        for (ParamQueue& queue : queues)
            if (queue.id == id) {
                queue.points.emplace_back(offset, value);
                return;
            }
        queues.push_back({&PARAM_QUEUE_TABLE, id, {{offset, value}}});
    }
    static int32_t V3_API count(void* self) { return int32_t(static_cast<ParamChanges*>(self)->queues.size()); }
    static v3_param_value_queue** V3_API get(void* self, int32_t index)
    {
        auto* changes = static_cast<ParamChanges*>(self);
        if (index < 0 || size_t(index) >= changes->queues.size())
            return nullptr;
        return reinterpret_cast<v3_param_value_queue**>(&changes->queues[size_t(index)]);
    }
    static v3_param_value_queue** V3_API add(void*, v3_param_id*, int32_t* index)
    {
        *index = 0;
        return nullptr;
    }
};

const auto PARAM_CHANGES_TABLE = comTable<v3_param_changes_cpp, v3_param_changes_iid>(
    [](v3_param_changes_cpp& t) { t.changes = {ParamChanges::count, ParamChanges::get, ParamChanges::add}; });

struct v3_bstream_cpp : v3_funknown {
    v3_bstream stream;
};

// The plugin's state as the host keeps it, as a stream the plugin reads or writes.
struct Stream {
    const v3_bstream_cpp* table;
    std::vector<uint8_t> bytes;
    size_t at = 0;

    static v3_result V3_API read(void* self, void* buffer, int32_t size, int32_t* done)
    {
        auto* s = static_cast<Stream*>(self);
        const size_t n = std::min(size_t(std::max(size, 0)), s->bytes.size() - s->at);
        std::memcpy(buffer, s->bytes.data() + s->at, n);
        s->at += n;
        if (done != nullptr)
            *done = int32_t(n);
        return V3_OK;
    }
    static v3_result V3_API write(void* self, void* buffer, int32_t size, int32_t* done)
    {
        auto* s = static_cast<Stream*>(self);
        const auto* p = static_cast<const uint8_t*>(buffer);
        s->bytes.insert(s->bytes.end(), p, p + std::max(size, 0));
        if (done != nullptr)
            *done = size;
        return V3_OK;
    }
    static v3_result V3_API seek(void* self, int64_t pos, int32_t mode, int64_t* result)
    {
        auto* s = static_cast<Stream*>(self);
        const int64_t base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? int64_t(s->at) : int64_t(s->bytes.size());
        if (base + pos < 0 || base + pos > int64_t(s->bytes.size()))
            return V3_INVALID_ARG;
        s->at = size_t(base + pos);
        if (result != nullptr)
            *result = int64_t(s->at);
        return V3_OK;
    }
    static v3_result V3_API tell(void* self, int64_t* pos)
    {
        *pos = int64_t(static_cast<Stream*>(self)->at);
        return V3_OK;
    }
};

const auto STREAM_TABLE = comTable<v3_bstream_cpp, v3_bstream_iid>(
    [](v3_bstream_cpp& t) { t.stream = {Stream::read, Stream::write, Stream::seek, Stream::tell}; });

// ---- what a plugin asks of the host besides the audio: messages between its parts and
// word of its edits

struct Attributes {
    const v3_attribute_list_cpp* table;
    std::atomic<uint32_t> refs{1};

    explicit Attributes(const v3_attribute_list_cpp* t)
        : table(t)
    {
    }
    std::map<std::string, int64_t> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::vector<uint8_t>> binaries;

    static Attributes& of(void* self) { return *static_cast<Attributes*>(self); }
    template <typename M, typename V>
    static v3_result find(const M& map, const char* id, V* out)
    {
        const auto found = map.find(id);
        if (found == map.end())
            return V3_INVALID_ARG;
        *out = found->second;
        return V3_OK;
    }
    static v3_result V3_API setInt(void* self, const char* id, int64_t v) { return of(self).ints[id] = v, V3_OK; }
    static v3_result V3_API getInt(void* self, const char* id, int64_t* v) { return find(of(self).ints, id, v); }
    static v3_result V3_API setFloat(void* self, const char* id, double v) { return of(self).floats[id] = v, V3_OK; }
    static v3_result V3_API getFloat(void* self, const char* id, double* v) { return find(of(self).floats, id, v); }
    static v3_result V3_API setString(void* self, const char* id, const int16_t* text)
    {
        std::u16string& kept = of(self).strings[id];
        kept.clear();
        for (; *text != 0; ++text)
            kept += char16_t(*text);
        return V3_OK;
    }
    // SIZE in bytes, the terminating zero's included.
    static v3_result V3_API getString(void* self, const char* id, int16_t* text, uint32_t size)
    {
        std::u16string kept;
        if (find(of(self).strings, id, &kept) != V3_OK || size < sizeof(int16_t))
            return V3_INVALID_ARG;
        const size_t n = std::min<size_t>(kept.size(), size / sizeof(int16_t) - 1);
        for (size_t i = 0; i < n; ++i)
            text[i] = int16_t(kept[i]);
        text[n] = 0;
        return V3_OK;
    }
    static v3_result V3_API setBinary(void* self, const char* id, const void* data, uint32_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        of(self).binaries[id].assign(bytes, bytes + size);
        return V3_OK;
    }
    static v3_result V3_API getBinary(void* self, const char* id, const void** data, uint32_t* size)
    {
        const auto found = of(self).binaries.find(id);
        if (found == of(self).binaries.end())
            return V3_INVALID_ARG;
        *data = found->second.data();
        *size = uint32_t(found->second.size());
        return V3_OK;
    }
};

const auto ATTRIBUTES_TABLE = countedTable<v3_attribute_list_cpp, Attributes, v3_attribute_list_iid>(
    [](v3_attribute_list_cpp& t) {
        t.attrlist = {Attributes::setInt,    Attributes::getInt,    Attributes::setFloat,  Attributes::getFloat,
                      Attributes::setString, Attributes::getString, Attributes::setBinary, Attributes::getBinary};
    });

struct Message {
    const v3_message_cpp* table;
    std::atomic<uint32_t> refs{1};
    std::string id;
    Attributes* attributes;

    explicit Message(const v3_message_cpp* t)
        : table(t), attributes(new Attributes(&ATTRIBUTES_TABLE))
    {
    }
    ~Message() { countedUnref<Attributes>(attributes); }
    static const char* V3_API getId(void* self) { return static_cast<Message*>(self)->id.c_str(); }
    static void V3_API setId(void* self, const char* id) { static_cast<Message*>(self)->id = id; }
    // Lent, as the interface has it: the message keeps its reference.
    static v3_attribute_list** V3_API getAttributes(void* self)
    {
        return reinterpret_cast<v3_attribute_list**>(static_cast<Message*>(self)->attributes);
    }
};

const auto MESSAGE_TABLE = countedTable<v3_message_cpp, Message, v3_message_iid>(
    [](v3_message_cpp& t) { t.msg = {Message::getId, Message::setId, Message::getAttributes}; });

struct HostApplication {
    const v3_host_application_cpp* table;

    static v3_result V3_API name(void*, v3_str_128 out)
    {
        const char* text = "vst3_probe";
        for (size_t i = 0;; ++i)
            if ((out[i] = int16_t(text[i])) == 0)
                return V3_OK;
    }
    static v3_result V3_API createInstance(void*, v3_tuid, v3_tuid iid, void** out)
    {
        if (v3_tuid_match(iid, v3_message_iid))
            *out = new Message(&MESSAGE_TABLE);
        else if (v3_tuid_match(iid, v3_attribute_list_iid))
            *out = new Attributes(&ATTRIBUTES_TABLE);
        else
            *out = nullptr;
        return *out != nullptr ? V3_OK : V3_NO_INTERFACE;
    }
};

const auto HOST_APPLICATION_TABLE = comTable<v3_host_application_cpp, v3_host_application_iid>(
    [](v3_host_application_cpp& t) { t.app = {HostApplication::name, HostApplication::createInstance}; });

struct v3_component_handler_cpp : v3_funknown {
    v3_component_handler handler;
};
struct v3_component_handler2_cpp : v3_funknown {
    v3_component_handler2 handler2;
};

v3_result V3_API noEdit(void*, v3_param_id) { return V3_OK; }
v3_result V3_API editTo(void*, v3_param_id, double) { return V3_OK; }
v3_result V3_API restart(void*, int32_t) { return V3_OK; }
v3_result V3_API setDirty(void*, v3_bool dirty)
{
    if (dirty)
        std::fprintf(stderr, "dirty: the session changed\n");
    return V3_OK;
}
v3_result V3_API openEditor(void*, const char*) { return V3_NOT_IMPLEMENTED; }
v3_result V3_API groupEdit(void*) { return V3_OK; }

const auto HANDLER2_TABLE = comTable<v3_component_handler2_cpp, v3_component_handler2_iid>(
    [](v3_component_handler2_cpp& t) { t.handler2 = {setDirty, openEditor, groupEdit, groupEdit}; });
const v3_component_handler2_cpp* const HANDLER2 = &HANDLER2_TABLE;

// The handler of the controller's edits, which also answers as the second handler.
void* secondHandler(void*) { return const_cast<void*>(static_cast<const void*>(&HANDLER2)); }
const auto HANDLER_TABLE = comTable<v3_component_handler_cpp, v3_component_handler_iid>(
    [](v3_component_handler_cpp& t) { t.handler = {noEdit, editTo, noEdit, restart}; },
    queryBoth<v3_component_handler_iid, v3_component_handler2_iid, secondHandler>);

// Where each kind of MIDI message goes, as the plugin's controller says.
struct Routes {
    v3_midi_mapping** mapping = nullptr;
    v3_param_id program[16] = {};
    int32_t programSteps[16] = {};
    bool hasProgram[16] = {};
};

template <typename T>
T** queryEither(v3_edit_controller** controller, v3_component** component, const v3_tuid iid)
{
    T** found = nullptr;
    if (controller != nullptr && v3_cpp_obj_query_interface(controller, iid, &found) == V3_OK && found != nullptr)
        return found;
    if (v3_cpp_obj_query_interface(component, iid, &found) == V3_OK)
        return found;
    return nullptr;
}

Routes findRoutes(v3_edit_controller** controller, v3_component** component)
{
    Routes routes;
    routes.mapping = queryEither<v3_midi_mapping>(controller, component, v3_midi_mapping_iid);
    auto** units = queryEither<v3_unit_information>(controller, component, v3_unit_information_iid);
    if (units == nullptr || controller == nullptr)
        return routes;
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    for (int32_t channel = 0; channel < 16; ++channel) {
        int32_t unit = -1;
        if (v3_cpp_obj(units)->get_unit_by_bus(units, V3_EVENT, V3_INPUT, 0, channel, &unit) != V3_OK)
            continue;
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info info{};
            if (v3_cpp_obj(controller)->get_parameter_info(controller, i, &info) == V3_OK &&
                (info.flags & V3_PARAM_PROGRAM_CHANGE) != 0 && info.unit_id == unit) {
                routes.program[channel] = info.param_id;
                routes.programSteps[channel] = info.step_count;
                routes.hasProgram[channel] = true;
            }
        }
    }
    return routes;
}

// Into the block's events or parameter changes; false for what VST3 cannot carry.
bool route(const Routes& routes, const TimedMidi& m, int32_t offset, std::vector<v3_event>& events, ParamChanges& params)
{
    const unsigned kind = m.bytes[0] & 0xF0;
    const int16_t channel = int16_t(m.bytes[0] & 0x0F);
    if (kind == 0x80 || kind == 0x90) {
        v3_event e{};
        e.sample_offset = offset;
        if (kind == 0x90 && m.bytes[2] > 0) {
            e.type = V3_EVENT_NOTE_ON;
            e.note_on = {channel, int16_t(m.bytes[1]), 0.0f, float(m.bytes[2]) / 127.0f, 0, -1};
        } else {
            e.type = V3_EVENT_NOTE_OFF;
            e.note_off = {channel, int16_t(m.bytes[1]), float(m.bytes[2]) / 127.0f, -1, 0.0f};
        }
        events.push_back(e);
        return true;
    }
    if (kind == 0xC0) {
        if (!routes.hasProgram[channel])
            fail("no program change parameter for channel " + std::to_string(channel + 1));
        params.add(routes.program[channel], offset, double(m.bytes[1]) / double(routes.programSteps[channel]));
        return true;
    }
    // Values in single precision, as hosts commonly compute them.
    int16_t controller = 0;
    float value = 0.0f;
    if (kind == 0xB0) {
        controller = int16_t(m.bytes[1]);
        value = float(m.bytes[2]) / 127.0f;
    } else if (kind == 0xD0) {
        controller = 128;
        value = float(m.bytes[1]) / 127.0f;
    } else if (kind == 0xE0) {
        controller = 129;
        value = float(m.bytes[1] | m.bytes[2] << 7) / 16383.0f;
    } else {
        return false;
    }
    v3_param_id id = 0;
    if (routes.mapping == nullptr ||
        v3_cpp_obj(routes.mapping)->get_midi_controller_assignment(routes.mapping, 0, channel, controller, &id) != V3_OK)
        return false;
    params.add(id, offset, value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7)
        fail("usage: vst3_probe MODULE EVENTS OUT RATE BLOCK FRAMES [--bank PATH] [--load STATE] [--save STATE] "
             "[--gui SCALE DONE]");
#ifdef _WIN32
    if (auto* init = reinterpret_cast<bool (*)()>(symbol(argv[1], "InitDll")))
        init();
#else
    if (auto* init = reinterpret_cast<bool (*)(void*)>(symbol(argv[1], "ModuleEntry")))
        init(nullptr);
#endif
    auto getFactory = reinterpret_cast<GetFactory>(symbol(argv[1], "GetPluginFactory"));
    if (getFactory == nullptr)
        fail("no GetPluginFactory");
    v3_plugin_factory** factory = getFactory();
    v3_factory_info info{};
    v3_cpp_obj(factory)->get_factory_info(factory, &info);
    std::printf("vendor: %s\nurl: %s\n", info.vendor, info.url);

    v3_plugin_factory_2** factory2 = nullptr;
    v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &factory2);
    v3_tuid component_id{};
    bool found = false;
    for (int32_t i = 0; i < v3_cpp_obj(factory)->num_classes(factory); ++i) {
        v3_class_info_2 c{};
        if (factory2 == nullptr || v3_cpp_obj(factory2)->get_class_info_2(factory2, i, &c) != V3_OK)
            continue;
        std::printf("class: %s, %s, %s, %s, %s\n", c.category, c.name, c.sub_categories, c.vendor, c.version);
        if (std::strcmp(c.category, "Audio Module Class") == 0) {
            std::memcpy(component_id, c.class_id, sizeof component_id);
            found = true;
        }
    }
    if (!found)
        fail("no audio module class");

    v3_component** component = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, component_id, v3_component_iid,
                                             reinterpret_cast<void**>(&component)) != V3_OK ||
        component == nullptr)
        fail("the component was not created");
    HostApplication host{&HOST_APPLICATION_TABLE};
    if (v3_cpp_obj_initialize(component, reinterpret_cast<v3_funknown**>(&host)) != V3_OK)
        fail("the component did not initialize");
    const int32_t eventInputs = v3_cpp_obj(component)->get_bus_count(component, V3_EVENT, V3_INPUT);
    const int32_t audioOutputs = v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, V3_OUTPUT);
    v3_bus_info bus{};
    v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, V3_OUTPUT, 0, &bus);
    std::printf("event inputs: %d\naudio outputs: %d, %d channels\n", eventInputs, audioOutputs, bus.channel_count);

    v3_audio_processor** processor = nullptr;
    if (v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor) != V3_OK || processor == nullptr)
        fail("no audio processor");
    v3_edit_controller** controller = nullptr;
    v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
    struct {
        const v3_component_handler_cpp* table;
    } handler{&HANDLER_TABLE};
    if (controller != nullptr)
        v3_cpp_obj(controller)->set_component_handler(controller, reinterpret_cast<v3_component_handler**>(&handler));
    const Routes routes = findRoutes(controller, component);
    int programChannels = 0;
    for (bool has : routes.hasProgram)
        programChannels += has ? 1 : 0;
    std::printf("program change parameters: %d channels\n", programChannels);

    std::string savePath, guiDone;
    double guiScale = 0.0;
    for (int i = 7; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--gui" && i + 2 < argc) {
            guiScale = std::atof(argv[i + 1]);
            guiDone = argv[i + 2];
            ++i;
            continue;
        }
        if (option == "--save") {
            savePath = argv[i + 1];
            continue;
        }
        Stream state{&STREAM_TABLE, {}};
        if (option == "--bank")
            state.bytes = bankState(argv[i + 1]);
        else if (option == "--load")
            state.bytes = readFile(argv[i + 1]);
        else
            fail("unknown option " + option);
        auto** stream = reinterpret_cast<v3_bstream**>(&state);
        if (v3_cpp_obj(component)->set_state(component, stream) != V3_OK)
            fail("the component did not take the state");
        if (controller != nullptr) {
            state.at = 0;
            v3_cpp_obj(controller)->set_component_state(controller, stream);
        }
    }

    if (guiScale > 0.0) {
#ifdef _WIN32
        fail("--gui is for X11");
#else
        runEditor(controller, guiScale, guiDone);
#endif
    }

    const double rate = std::atof(argv[4]);
    const int32_t block = std::atoi(argv[5]);
    const uint64_t frames = std::strtoull(argv[6], nullptr, 10);
    v3_process_setup setup{V3_OFFLINE, V3_SAMPLE_32, block, rate};
    if (v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK)
        fail("setup_processing failed");
    v3_cpp_obj(component)->activate_bus(component, V3_EVENT, V3_INPUT, 0, true);
    v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
    v3_cpp_obj(component)->set_active(component, true);
    v3_cpp_obj(processor)->set_processing(processor, true);
    std::printf("latency: %u\n", v3_cpp_obj(processor)->get_latency_samples(processor));

    const std::vector<TimedMidi> midi = readTimedMidi(argv[2]);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block)), out;
    float* channels[2] = {left.data(), right.data()};
    v3_audio_bus_buffers outputs{};
    outputs.num_channels = 2;
    outputs.channel_buffers_32 = channels;
    EventList list{&EVENT_LIST_TABLE, {}};
    ParamChanges inParams{&PARAM_CHANGES_TABLE, {}}, outParams{&PARAM_CHANGES_TABLE, {}};
    size_t next = 0, leftOut = 0;
    for (uint64_t done = 0; done < frames;) {
        const int32_t n = int32_t(std::min<uint64_t>(uint64_t(block), frames - done));
        list.events.clear();
        inParams.queues.clear();
        for (; next < midi.size() && midi[next].frame < done + uint64_t(n); ++next)
            if (!route(routes, midi[next], int32_t(midi[next].frame - done), list.events, inParams))
                ++leftOut;
        v3_process_data data{};
        data.process_mode = V3_OFFLINE;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = n;
        data.num_output_buses = 1;
        data.outputs = &outputs;
        data.input_events = reinterpret_cast<v3_event_list**>(&list);
        data.input_params = reinterpret_cast<v3_param_changes**>(&inParams);
        data.output_params = reinterpret_cast<v3_param_changes**>(&outParams);
        if (v3_cpp_obj(processor)->process(processor, &data) != V3_OK)
            fail("process failed");
        for (int32_t i = 0; i < n; ++i) {
            out.push_back(left[size_t(i)]);
            out.push_back(right[size_t(i)]);
        }
        done += uint64_t(n);
    }
    std::printf("left out: %zu messages\n", leftOut);
    v3_cpp_obj(processor)->set_processing(processor, false);
    v3_cpp_obj(component)->set_active(component, false);
    if (!savePath.empty()) {
        Stream state{&STREAM_TABLE, {}};
        if (v3_cpp_obj(component)->get_state(component, reinterpret_cast<v3_bstream**>(&state)) != V3_OK)
            fail("the component did not give its state");
        writeFile(savePath, state.bytes.data(), state.bytes.size());
    }
    if (controller != nullptr) {
        v3_cpp_obj(controller)->set_component_handler(controller, nullptr);
        v3_cpp_obj_unref(controller);
    }
    v3_cpp_obj_unref(processor);
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
    if (factory2 != nullptr)
        v3_cpp_obj_unref(factory2);
    v3_cpp_obj_unref(factory);
#ifdef _WIN32
    if (auto* exit = reinterpret_cast<bool (*)()>(symbol(argv[1], "ExitDll")))
        exit();
#else
    if (auto* exit = reinterpret_cast<bool (*)()>(symbol(argv[1], "ModuleExit")))
        exit();
#endif
    writeFile(argv[3], out.data(), out.size() * sizeof(float));
    return 0;
}
