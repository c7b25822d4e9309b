// The tests' VST3 host's window for a plugin's editor on X11, with the run loop Linux hosts
// give an editor through its frame.
#include "Vst3Editor.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "HostFiles.h"
#include "Vst3Com.h"
#include "travesty/view.h"

namespace {

using Clock = std::chrono::steady_clock;

// The run loop Linux hosts give an editor for its timers and its connection's events,
// turned by the window's loop.
struct RunLoop {
    const v3_run_loop_cpp* table;
    struct Watch {
        v3_event_handler** handler;
        int fd;
    };
    struct Timer {
        v3_timer_handler** handler;
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    std::vector<Watch> watches;
    std::vector<Timer> timers;

    static RunLoop& of(void* self) { return *static_cast<RunLoop*>(self); }
    static v3_result V3_API watch(void* self, v3_event_handler** handler, int fd)
    {
        v3_cpp_obj_ref(handler);
        of(self).watches.push_back({handler, fd});
        return V3_OK;
    }
    static v3_result V3_API unwatch(void* self, v3_event_handler** handler)
    {
        forget(of(self).watches, handler);
        return V3_OK;
    }
    static v3_result V3_API startTimer(void* self, v3_timer_handler** handler, uint64_t ms)
    {
        v3_cpp_obj_ref(handler);
        const std::chrono::milliseconds period(std::max<uint64_t>(ms, 1));
        of(self).timers.push_back({handler, period, Clock::now() + period});
        return V3_OK;
    }
    static v3_result V3_API stopTimer(void* self, v3_timer_handler** handler)
    {
        forget(of(self).timers, handler);
        return V3_OK;
    }
    template <typename List, typename Handler>
    static void forget(List& list, Handler** handler)
    {
        for (auto it = list.begin(); it != list.end();)
            if (it->handler == handler) {
                v3_cpp_obj_unref(handler);
                it = list.erase(it);
            } else {
                ++it;
            }
    }

    // The events that come within the wait (or before the next timer), then the timers due.
    // A handler may end watches or timers, so each is looked up again before its call.
    void turn(int xConnection, std::chrono::milliseconds wait)
    {
        const Clock::time_point now = Clock::now();
        for (const Timer& t : timers)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                      std::max<Clock::duration>(t.due - now, Clock::duration::zero())));
        std::vector<pollfd> fds{{xConnection, POLLIN, 0}};
        for (const Watch& w : watches)
            fds.push_back({w.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), int(wait.count())) > 0)
            for (size_t i = 1; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    for (const Watch& w : std::vector<Watch>(watches))
                        if (w.fd == fds[i].fd && isListed(watches, w.handler))
                            v3_cpp_obj(w.handler)->on_fd_is_set(w.handler, w.fd);
        std::vector<v3_timer_handler**> due;
        for (Timer& t : timers)
            if (Clock::now() >= t.due) {
                t.due = Clock::now() + t.period;
                due.push_back(t.handler);
            }
        for (v3_timer_handler** handler : due)
            if (isListed(timers, handler))
                v3_cpp_obj(handler)->on_timer(handler);
    }
    template <typename List, typename Handler>
    static bool isListed(const List& list, Handler** handler)
    {
        return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.handler == handler; });
    }
};

const auto RUN_LOOP_TABLE = comTable<v3_run_loop_cpp, v3_run_loop_iid>([](v3_run_loop_cpp& t) {
    t.loop = {RunLoop::watch, RunLoop::unwatch, RunLoop::startTimer, RunLoop::stopTimer};
});

// The editor's frame: the host's window, which follows the size the editor asks for.
struct Frame {
    const v3_plugin_frame_cpp* table;
    Display* display;
    Window window;
    RunLoop loop;

    static v3_result V3_API resize(void* self, v3_plugin_view** view, v3_view_rect* rect)
    {
        auto* frame = static_cast<Frame*>(self);
        XResizeWindow(frame->display, frame->window, unsigned(rect->right - rect->left),
                      unsigned(rect->bottom - rect->top));
        XSync(frame->display, False);
        return v3_cpp_obj(view)->on_size(view, rect);
    }
};

void* frameLoop(void* self) { return &static_cast<Frame*>(self)->loop; }
const auto FRAME_TABLE = comTable<v3_plugin_frame_cpp, v3_plugin_frame_iid>(
    [](v3_plugin_frame_cpp& t) { t.frame = {Frame::resize}; }, queryBoth<v3_plugin_frame_iid, v3_run_loop_iid, frameLoop>);

}  // namespace

void runEditor(v3_edit_controller** controller, double scale, const std::string& donePath)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        fail("no X display");
    v3_plugin_view** view = controller != nullptr ? v3_cpp_obj(controller)->create_view(controller, "editor") : nullptr;
    if (view == nullptr || v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11) != V3_TRUE)
        fail("the plugin has no X11 editor");
    Frame frame{&FRAME_TABLE, display, 0, {&RUN_LOOP_TABLE, {}, {}}};
    auto** framePointer = reinterpret_cast<v3_plugin_frame**>(&frame);
    v3_cpp_obj(view)->set_frame(view, framePointer);
    if (scale != 1.0) {
        v3_plugin_view_content_scale** scaling = nullptr;
        if (v3_cpp_obj_query_interface(view, v3_plugin_view_content_scale_iid, &scaling) != V3_OK || scaling == nullptr)
            fail("the editor does not scale");
        v3_cpp_obj(scaling)->set_content_scale_factor(scaling, float(scale));
        v3_cpp_obj_unref(scaling);
    }
    v3_view_rect rect{};
    if (v3_cpp_obj(view)->get_size(view, &rect) != V3_OK || rect.right <= rect.left || rect.bottom <= rect.top)
        fail("the editor has no size");
    frame.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(rect.right - rect.left),
                                       unsigned(rect.bottom - rect.top), 0, 0, 0);
    XStoreName(display, frame.window, "vst3_probe");
    XMapWindow(display, frame.window);
    XSync(display, False);
    if (v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(frame.window), V3_VIEW_PLATFORM_TYPE_X11) != V3_OK)
        fail("the editor was not attached");
    v3_cpp_obj(view)->get_size(view, &rect);
    XResizeWindow(display, frame.window, unsigned(rect.right - rect.left), unsigned(rect.bottom - rect.top));
    XSync(display, False);
    std::fprintf(stderr, "gui: %dx%d window %lu\n", rect.right - rect.left, rect.bottom - rect.top, frame.window);
    if (frame.loop.timers.empty() && frame.loop.watches.empty())
        fail("the editor asked the run loop for nothing: it would never draw");
    const auto until = Clock::now() + std::chrono::seconds(120);
    struct stat done {};
    while (stat(donePath.c_str(), &done) != 0) {
        if (Clock::now() > until)
            fail("the editor was never let go");
        frame.loop.turn(ConnectionNumber(display), std::chrono::milliseconds(10));
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
    v3_cpp_obj(view)->removed(view);
    v3_cpp_obj(view)->set_frame(view, nullptr);
    v3_cpp_obj_unref(view);
    if (!frame.loop.timers.empty() || !frame.loop.watches.empty())
        fail("the editor left timers or watches in the run loop");
    XDestroyWindow(display, frame.window);
    XCloseDisplay(display);
}
