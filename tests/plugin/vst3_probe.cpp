// A small VST3 host for the tests, built for Linux and for Windows: loads the module of a
// .vst3 bundle, prints what its factory describes, and plays the notes of a timed event
// file (as clap_render reads them) through its audio processor into raw stereo floats.
//   vst3_probe MODULE EVENTS OUT RATE BLOCK FRAMES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/events.h"
#include "travesty/factory.h"

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "vst3_probe: %s\n", what.c_str());
    std::exit(1);
}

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

// The notes of the event file; VST3 hands instruments notes as events of their own.
std::vector<v3_event> readNotes(const char* path)
{
    std::ifstream in(path);
    if (!in)
        fail(std::string("cannot read ") + path);
    std::vector<v3_event> notes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint32_t frame = 0;
        unsigned status = 0, key = 0, velocity = 0;
        fields >> frame >> std::hex >> status >> key >> velocity;
        const unsigned kind = status & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            continue;
        v3_event e{};
        e.sample_offset = int32_t(frame);  // made relative to its block when sent
        if (kind == 0x90 && velocity > 0) {
            e.type = V3_EVENT_NOTE_ON;
            e.note_on = {int16_t(status & 0x0F), int16_t(key), 0.0f, float(velocity) / 127.0f, 0, -1};
        } else {
            e.type = V3_EVENT_NOTE_OFF;
            e.note_off = {int16_t(status & 0x0F), int16_t(key), float(velocity) / 127.0f, -1, 0.0f};
        }
        notes.push_back(e);
    }
    return notes;
}

// The host's objects answer for themselves and for the one interface they are; they live
// on main()'s stack, so counting references would change nothing.
template <const v3_tuid& OWN>
v3_result V3_API query(void* self, const v3_tuid iid, void** out)
{
    const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, OWN);
    *out = known ? self : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}
uint32_t V3_API ref(void*) { return 1; }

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

const v3_event_list_cpp EVENT_LIST_TABLE = [] {
    v3_event_list_cpp table{};
    table.query_interface = query<v3_event_list_iid>;
    table.ref = ref;
    table.unref = ref;
    table.list.get_event_count = EventList::count;
    table.list.get_event = EventList::get;
    table.list.add_event = EventList::add;
    return table;
}();

// Parameter changes, none in and none kept out: the instrument has no parameters of its own.
struct ParamChanges {
    const v3_param_changes_cpp* table;

    static int32_t V3_API count(void*) { return 0; }
    static v3_param_value_queue** V3_API get(void*, int32_t) { return nullptr; }
    static v3_param_value_queue** V3_API add(void*, v3_param_id*, int32_t* index)
    {
        *index = 0;
        return nullptr;
    }
};

const v3_param_changes_cpp PARAM_CHANGES_TABLE = [] {
    v3_param_changes_cpp table{};
    table.query_interface = query<v3_param_changes_iid>;
    table.ref = ref;
    table.unref = ref;
    table.changes.get_param_count = ParamChanges::count;
    table.changes.get_param_data = ParamChanges::get;
    table.changes.add_param_data = ParamChanges::add;
    return table;
}();

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7)
        fail("usage: vst3_probe MODULE EVENTS OUT RATE BLOCK FRAMES");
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
    if (v3_cpp_obj_initialize(component, nullptr) != V3_OK)
        fail("the component did not initialize");
    const int32_t eventInputs = v3_cpp_obj(component)->get_bus_count(component, V3_EVENT, V3_INPUT);
    const int32_t audioOutputs = v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, V3_OUTPUT);
    v3_bus_info bus{};
    v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, V3_OUTPUT, 0, &bus);
    std::printf("event inputs: %d\naudio outputs: %d, %d channels\n", eventInputs, audioOutputs, bus.channel_count);

    v3_audio_processor** processor = nullptr;
    if (v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor) != V3_OK || processor == nullptr)
        fail("no audio processor");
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

    const std::vector<v3_event> notes = readNotes(argv[2]);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block)), out;
    float* channels[2] = {left.data(), right.data()};
    v3_audio_bus_buffers outputs{};
    outputs.num_channels = 2;
    outputs.channel_buffers_32 = channels;
    EventList list{&EVENT_LIST_TABLE, {}};
    ParamChanges inParams{&PARAM_CHANGES_TABLE}, outParams{&PARAM_CHANGES_TABLE};
    size_t next = 0;
    for (uint64_t done = 0; done < frames;) {
        const int32_t n = int32_t(std::min<uint64_t>(uint64_t(block), frames - done));
        list.events.clear();
        for (; next < notes.size() && uint64_t(notes[next].sample_offset) < done + uint64_t(n); ++next) {
            v3_event e = notes[next];
            e.sample_offset -= int32_t(done);
            list.events.push_back(e);
        }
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
    v3_cpp_obj(processor)->set_processing(processor, false);
    v3_cpp_obj(component)->set_active(component, false);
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
    std::ofstream file(argv[3], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size() * sizeof(float)));
    return file ? 0 : 1;
}
