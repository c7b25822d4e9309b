// Opens the X display on a thread of its own and gives up on it after a deadline.
#include "app/DisplayConnection.h"

#include <future>
#include <memory>
#include <thread>

namespace tallisk {

Display* openDisplayWithin(int seconds, std::string& error)
{
    const std::string name = XDisplayName(nullptr);
    // Xlib cannot be interrupted inside XOpenDisplay; a display that never answers keeps its
    // thread, left detached, until the program ends.
    auto opened = std::make_shared<std::promise<Display*>>();
    std::future<Display*> result = opened->get_future();
    std::thread([opened] { opened->set_value(XOpenDisplay(nullptr)); }).detach();
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        error = "the X display \"" + name + "\" did not answer within " + std::to_string(seconds) + " seconds";
        return nullptr;
    }
    Display* display = result.get();
    if (display == nullptr)
        error = "cannot open the X display \"" + name + "\"" + (name.empty() ? " (DISPLAY is not set)" : "");
    return display;
}

}  // namespace tallisk
