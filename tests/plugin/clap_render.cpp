// A small CLAP host for the tests, built for Linux and for Windows: loads a .clap, prints
// what it describes, and renders timed MIDI through it into raw interleaved stereo floats.
//   clap_render PLUGIN describe
//   clap_render PLUGIN render EVENTS OUT RATE BLOCK FRAMES [--bank PATH] [--load STATE] [--save STATE]
//                                                        [--bank-at FRAME PATH]
// EVENTS holds one message a line: its frame, then its bytes in hex. --bank loads a state
// that names the bank file, as the plugin itself saves it; --load and --save read and
// write the plugin's state as the host keeps it. --bank-at loads such a state from another
// thread, as a host's main thread does, once the render has reached FRAME, and goes on
// rendering meanwhile. --param-at FRAME ID VALUE sets a parameter on that frame (repeatable).
// --gui SCALE DONE opens the plugin's window at that scale in a window of the host's (X11 or
// Windows) before the render, prints "gui: WIDTHxHEIGHT window ID", and keeps
// it running until the file DONE exists. The plugin's word that the session changed is
// printed as "dirty: the session changed".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include "entry.h"
#include "ext/audio-ports.h"
#include "ext/gui.h"
#include "ext/latency.h"
#include "ext/note-ports.h"
#include "ext/params.h"
#include "ext/state.h"
#include "ext/timer-support.h"
#include "plugin-factory.h"
#include "HostFiles.h"

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "clap_render: %s\n", what.c_str());
    std::exit(1);
}

namespace {

const clap_plugin_entry_t* openEntry(const char* path)
{
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr)
        fail(std::string("cannot load ") + path);
    auto* entry = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(module, "clap_entry"));
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        fail(dlerror());
    auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(module, "clap_entry"));
#endif
    if (entry == nullptr)
        fail(std::string(path) + " has no clap_entry");
    if (!entry->init(path))
        fail("the entry's init failed");
    return entry;
}

void hostRequest(const clap_host_t*) {}
// Hosts offer the latency extension, and plugins may count on it.
const clap_host_latency_t HOST_LATENCY = {hostRequest};

// The plugin's window asks for timers to run its drawing and events on the host's thread.
struct Timer {
    clap_id id;
    uint32_t periodMs;
};
std::vector<Timer> timers;
bool registerTimer(const clap_host_t*, uint32_t periodMs, clap_id* id)
{
    *id = clap_id(timers.size() + 1);
    timers.push_back({*id, periodMs});
    return true;
}
bool unregisterTimer(const clap_host_t*, clap_id id)
{
    std::erase_if(timers, [&](const Timer& t) { return t.id == id; });
    return true;
}
const clap_host_timer_support_t HOST_TIMERS = {registerTimer, unregisterTimer};
bool hostResize(const clap_host_t*, uint32_t, uint32_t) { return true; }
bool hostShow(const clap_host_t*) { return true; }
void hostClosed(const clap_host_t*, bool) {}
const clap_host_gui_t HOST_GUI = {hostRequest, hostResize, hostShow, hostShow, hostClosed};
void markDirty(const clap_host_t*) { std::fprintf(stderr, "dirty: the session changed\n"); }
const clap_host_state_t HOST_STATE = {markDirty};

const void* hostExtension(const clap_host_t*, const char* id)
{
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &HOST_TIMERS;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &HOST_GUI;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &HOST_STATE;
    return std::strcmp(id, CLAP_EXT_LATENCY) == 0 ? &HOST_LATENCY : nullptr;
}

const clap_host_t HOST = {CLAP_VERSION_INIT, nullptr, "clap_render", "tests", "", "1", hostExtension,
                          hostRequest, hostRequest, hostRequest};

union AnyEvent {
    clap_event_header_t header;
    clap_event_midi_t midi;
    clap_event_param_value_t param;
};

struct InputEvents {
    std::vector<AnyEvent> events;
    static uint32_t size(const clap_input_events_t* list)
    {
        return uint32_t(static_cast<const InputEvents*>(list->ctx)->events.size());
    }
    static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index)
    {
        return &static_cast<const InputEvents*>(list->ctx)->events[index].header;
    }
};

bool dropOutput(const clap_output_events_t*, const clap_event_header_t*) { return true; }

struct Bytes {
    std::vector<uint8_t> data;
    size_t at = 0;
    static int64_t read(const clap_istream_t* stream, void* buffer, uint64_t size)
    {
        auto* self = static_cast<Bytes*>(stream->ctx);
        const size_t n = std::min<size_t>(size_t(size), self->data.size() - self->at);
        std::memcpy(buffer, self->data.data() + self->at, n);
        self->at += n;
        return int64_t(n);
    }
    static int64_t write(const clap_ostream_t* stream, const void* buffer, uint64_t size)
    {
        auto* self = static_cast<Bytes*>(stream->ctx);
        const auto* p = static_cast<const uint8_t*>(buffer);
        self->data.insert(self->data.end(), p, p + size);
        return int64_t(size);
    }
};

void describe(const clap_plugin_t* plugin)
{
    const clap_plugin_descriptor_t* d = plugin->desc;
    std::printf("id: %s\nname: %s\nvendor: %s\nurl: %s\nversion: %s\ndescription: %s\nfeatures:", d->id, d->name,
                d->vendor, d->url, d->version, d->description);
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        std::printf(" %s", *f);
    std::printf("\n");
    auto* audio = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    auto* notes = static_cast<const clap_plugin_note_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_NOTE_PORTS));
    if (audio != nullptr) {
        std::printf("audio inputs: %u\n", audio->count(plugin, true));
        for (uint32_t i = 0; i < audio->count(plugin, false); ++i) {
            clap_audio_port_info_t info{};
            audio->get(plugin, i, false, &info);
            std::printf("audio output: %s, %u channels, %s\n", info.name, info.channel_count,
                        info.port_type != nullptr ? info.port_type : "");
        }
    }
    if (notes != nullptr)
        for (uint32_t i = 0; i < notes->count(plugin, true); ++i) {
            clap_note_port_info_t info{};
            notes->get(plugin, i, true, &info);
            std::printf("note input: %s, %s\n", info.name,
                        (info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0 ? "MIDI" : "no MIDI");
        }
    std::printf("state: %s\n", plugin->get_extension(plugin, CLAP_EXT_STATE) != nullptr ? "yes" : "no");
}

// The host's window that holds the plugin's, on X11 or Windows.
#ifdef _WIN32
struct HostWindow {
    static constexpr const char* API = CLAP_WINDOW_API_WIN32;
    HWND window = nullptr;

    HostWindow(uint32_t width, uint32_t height)
    {
        WNDCLASSA kind{};
        kind.lpfnWndProc = DefWindowProcA;
        kind.hInstance = GetModuleHandleA(nullptr);
        kind.lpszClassName = "clap_render";
        RegisterClassA(&kind);
        window = CreateWindowA("clap_render", "clap_render", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 1, 1,
                               nullptr, nullptr, kind.hInstance, nullptr);
        if (window == nullptr)
            fail("no window of the host's");
        resize(width, height);
    }
    ~HostWindow() { DestroyWindow(window); }
    clap_window_t embed() const
    {
        clap_window_t w{};
        w.api = API;
        w.win32 = window;
        return w;
    }
    void resize(uint32_t width, uint32_t height)
    {
        RECT r{0, 0, LONG(width), LONG(height)};
        AdjustWindowRect(&r, WS_OVERLAPPED | WS_CAPTION, FALSE);
        SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    unsigned long id() const { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)); }
    void pump()
    {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    static bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
};
#else
struct HostWindow {
    static constexpr const char* API = CLAP_WINDOW_API_X11;
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;

    HostWindow(uint32_t width, uint32_t height)
    {
        if (display == nullptr)
            fail("no X display");
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XStoreName(display, window, "clap_render");
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    clap_window_t embed() const
    {
        clap_window_t w{};
        w.api = API;
        w.x11 = window;
        return w;
    }
    void resize(uint32_t width, uint32_t height)
    {
        XResizeWindow(display, window, width, height);
        XSync(display, False);
    }
    unsigned long id() const { return window; }
    void pump()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
    static bool exists(const std::string& path)
    {
        struct stat done {};
        return stat(path.c_str(), &done) == 0;
    }
};
#endif

// The plugin's window inside one of ours, as a host embeds it, until `donePath` appears.
void runGui(const clap_plugin_t* plugin, double scale, const std::string& donePath)
{
    auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    auto* timer = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    // On Windows the plugin's window has timers of its own, which the host's loop runs.
    if (gui == nullptr || !gui->is_api_supported(plugin, HostWindow::API, false))
        fail(std::string("the plugin has no window for ") + HostWindow::API);
    if (!gui->create(plugin, HostWindow::API, false) || !gui->set_scale(plugin, scale))
        fail("the plugin's window was not created");
    uint32_t width = 0, height = 0;
    if (!gui->get_size(plugin, &width, &height))
        fail("the plugin's window has no size");
    {
        HostWindow parent(width, height);
        const clap_window_t window = parent.embed();
        if (!gui->set_parent(plugin, &window) || !gui->show(plugin))
            fail("the plugin's window was not shown");
        gui->get_size(plugin, &width, &height);
        parent.resize(width, height);
        std::fprintf(stderr, "gui: %ux%u window %lu\n", width, height, parent.id());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!HostWindow::exists(donePath)) {
            if (std::chrono::steady_clock::now() > until)
                fail("the window was never let go");
            for (const Timer& t : std::vector<Timer>(timers))
                if (timer != nullptr)
                    timer->on_timer(plugin, t.id);
            parent.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        gui->hide(plugin);
        gui->destroy(plugin);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        fail("usage: clap_render PLUGIN describe | render EVENTS OUT RATE BLOCK FRAMES [options]");
    const clap_plugin_entry_t* entry = openEntry(argv[1]);
    auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr || factory->get_plugin_count(factory) != 1)
        fail("the factory does not offer one plugin");
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    const clap_plugin_t* plugin = factory->create_plugin(factory, &HOST, descriptor->id);
    if (plugin == nullptr || !plugin->init(plugin))
        fail("the plugin was not created");

    const std::string mode = argv[2];
    if (mode == "describe") {
        describe(plugin);
        plugin->destroy(plugin);
        entry->deinit();
        return 0;
    }
    if (mode != "render" || argc < 8)
        fail("render needs EVENTS OUT RATE BLOCK FRAMES");
    const std::vector<TimedMidi> events = readTimedMidi(argv[3]);
    const std::string outPath = argv[4];
    const double rate = std::atof(argv[5]);
    const uint32_t block = uint32_t(std::atoi(argv[6]));
    const uint64_t frames = std::strtoull(argv[7], nullptr, 10);
    std::string savePath;
    uint64_t bankAt = UINT64_MAX;
    std::string lateBank;
    auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    double guiScale = 0.0;
    std::string guiDone;
    struct ParamChange {
        uint64_t frame;
        clap_id id;
        double value;
    };
    std::vector<ParamChange> paramChanges;
    for (int i = 8; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--param-at" && i + 3 < argc) {
            paramChanges.push_back({std::strtoull(argv[i + 1], nullptr, 10), clap_id(std::atoi(argv[i + 2])),
                                    std::atof(argv[i + 3])});
            i += 2;
            continue;
        }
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
        if (option == "--bank-at" && i + 2 < argc) {
            bankAt = std::strtoull(argv[i + 1], nullptr, 10);
            lateBank = argv[i + 2];
            ++i;
            continue;
        }
        Bytes bytes;
        if (option == "--bank")
            bytes.data = bankState(argv[i + 1]);
        else if (option == "--load")
            bytes.data = readFile(argv[i + 1]);
        else
            fail("unknown option " + option);
        const clap_istream_t stream{&bytes, Bytes::read};
        if (state == nullptr || !state->load(plugin, &stream))
            fail("the state was not loaded");
    }

    if (guiScale > 0.0) {
        runGui(plugin, guiScale, guiDone);
    }
    if (!plugin->activate(plugin, rate, 1, block) || !plugin->start_processing(plugin))
        fail("the plugin did not start");
    auto* latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    std::fprintf(stderr, "latency: %u\n", latency != nullptr ? latency->get(plugin) : 0u);

    std::vector<float> left(block), right(block), out;
    out.reserve(size_t(2 * frames));
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer_t output{channels, nullptr, 2, 0, 0};
    InputEvents input;
    const clap_input_events_t inEvents{&input, InputEvents::size, InputEvents::get};
    const clap_output_events_t outEvents{nullptr, dropOutput};
    size_t next = 0;
    Bytes late;
    std::thread loader;
    for (uint64_t done = 0; done < frames;) {
        if (done >= bankAt && !loader.joinable()) {
            if (state == nullptr)
                fail("no state to load");
            late.data = bankState(lateBank);
            loader = std::thread([&] {
                const clap_istream_t stream{&late, Bytes::read};
                if (!state->load(plugin, &stream))
                    fail("the state was not loaded while playing");
            });
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(block, frames - done));
        input.events.clear();
        for (const ParamChange& c : paramChanges)
            if (c.frame >= done && c.frame < done + n) {
                AnyEvent e{};
                e.param.header = {sizeof e.param, uint32_t(c.frame - done), CLAP_CORE_EVENT_SPACE_ID,
                                  CLAP_EVENT_PARAM_VALUE, 0};
                e.param.param_id = c.id;
                e.param.note_id = e.param.port_index = e.param.channel = e.param.key = -1;
                e.param.value = c.value;
                input.events.push_back(e);
            }
        for (; next < events.size() && events[next].frame < done + n; ++next) {
            AnyEvent e{};
            e.midi.header = {sizeof e.midi, uint32_t(events[next].frame - done), CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
            std::memcpy(e.midi.data, events[next].bytes, 3);
            input.events.push_back(e);
        }
        std::stable_sort(input.events.begin(), input.events.end(),
                         [](const AnyEvent& a, const AnyEvent& b) { return a.header.time < b.header.time; });
        const clap_process_t process{int64_t(done), n, nullptr, nullptr, &output, 0, 1, &inEvents, &outEvents};
        if (plugin->process(plugin, &process) == CLAP_PROCESS_ERROR)
            fail("process failed");
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(left[i]);
            out.push_back(right[i]);
        }
        done += n;
    }
    if (loader.joinable())
        loader.join();
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    writeFile(outPath, out.data(), out.size() * sizeof(float));
    if (!savePath.empty()) {
        Bytes saved;
        const clap_ostream_t stream{&saved, Bytes::write};
        if (state == nullptr || !state->save(plugin, &stream))
            fail("the state was not saved");
        writeFile(savePath, saved.data.data(), saved.data.size());
    }
    plugin->destroy(plugin);
    entry->deinit();
    return 0;
}
