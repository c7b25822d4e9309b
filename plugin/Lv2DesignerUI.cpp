// The patch designer's window for LV2 hosts (ui:X11UI): the designer's view in a window of
// the framework's widget library embedded in the host's, run by the host's idle calls. It
// reaches the plugin's session directly (the instance and its extension data), as the
// framework's UI does for VST3 and CLAP: the bank document is far more than the host's
// control ports or messages could carry, and every edit, bank load and state save meets
// under the session's lock, never on the audio thread.
#include <cstring>
#include <memory>
#include <mutex>

#include <lv2/atom/atom.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "Application.hpp"
#include "TopLevelWidget.hpp"
#include "Window.hpp"
#include "plugin/DesignerView.h"
#include "plugin/DesignerSession.h"
#include "plugin/Lv2DesignerAccess.h"

namespace tallisk {

namespace {

using namespace DGL;

const void* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (; features != nullptr && *features != nullptr; ++features)
        if (std::strcmp((*features)->URI, uri) == 0)
            return (*features)->data;
    return nullptr;
}

// The host's scale for its windows, or 0 where it gives none (the window then asks the system).
double hostScale(const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return 0;
    const LV2_URID key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (; options->key != 0; ++options)
        if (options->key == key && options->type == floatType && options->size == sizeof(float))
            return double(*static_cast<const float*>(options->value));
    return 0;
}

class EmbeddedWindow : public Window {
public:
    EmbeddedWindow(Application& app, uintptr_t parent, double scale)
        : Window(app, parent, scale, false)
    {
    }
    DesignerView* view = nullptr;

protected:
    void onFileSelected(const char* filename) override
    {
        if (view != nullptr)
            view->fileChosen(filename);
    }
};

// The window's one top-level widget, under the view that fills it.
class Frame : public TopLevelWidget {
public:
    explicit Frame(Window& window)
        : TopLevelWidget(window)
    {
    }
    DesignerView* view = nullptr;

protected:
    void onDisplay() override {}
    void onResize(const ResizeEvent& ev) override
    {
        TopLevelWidget::onResize(ev);
        if (view != nullptr)
            view->setSize(ev.size);
    }
};

class Lv2Designer : private DesignerView::Host {
public:
    struct HostLink {
        LV2UI_Write_Function write;
        LV2UI_Controller controller;
        const LV2UI_Touch* touch;  // null where the host has none
    };

    Lv2Designer(DesignerSession& session, HostLink host, uintptr_t parent, double scale)
        : session_(session),
          host_(host),
          window_(app_, parent, scale)
    {
        const Window::ScopedGraphicsContext context(window_);
        frame_ = std::make_unique<Frame>(window_);
        view_ = DesignerView::create(frame_.get(), &session_, *this);
        frame_->view = view_.get();
        window_.view = view_.get();
        const double s = window_.getScaleFactor();
        window_.setSize(uint(DesignerView::WIDTH * s + 0.5), uint(DesignerView::HEIGHT * s + 0.5));
        view_->setSize(window_.getSize());
    }

    ~Lv2Designer() override
    {
        const Window::ScopedGraphicsContext context(window_);
        window_.view = nullptr;
        frame_->view = nullptr;
        view_.reset();
        frame_.reset();
    }

    uintptr_t nativeWindow() const { return window_.getNativeWindowHandle(); }
    Size<uint> size() const { return window_.getSize(); }

    // Everything the window does, it does here: the document is the session's while it runs.
    void idle()
    {
        std::lock_guard<std::mutex> hold(session_.lock());
        app_.idle();
        view_->idle();
    }

    // A macro port the host moved shows at once, ahead of the plugin's next block.
    void portChanged(uint32_t port, float value)
    {
        if (port < SYNTH_MACRO_PORT || port >= SYNTH_MACRO_PORT + DesignerSession::MACROS)
            return;
        session_.setMacroValue(int(port - SYNTH_MACRO_PORT), value);
        view_->repaint();
    }

private:
    void macroMoved(int macro, float value) override
    {
        host_.write(host_.controller, SYNTH_MACRO_PORT + uint32_t(macro), sizeof value, 0, &value);
    }
    void macroGesture(int macro, bool started) override
    {
        if (host_.touch != nullptr)
            host_.touch->touch(host_.touch->handle, SYNTH_MACRO_PORT + uint32_t(macro), started);
    }

    DesignerSession& session_;
    HostLink host_;
    Application app_{false};
    EmbeddedWindow window_;
    std::unique_ptr<Frame> frame_;
    std::unique_ptr<DesignerView> view_;
};

Lv2Designer* self(LV2UI_Handle handle) { return static_cast<Lv2Designer*>(handle); }

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    void* instance = const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI));
    const auto* data = static_cast<const LV2_Extension_Data_Feature*>(featureData(features, LV2_DATA_ACCESS_URI));
    const void* parent = featureData(features, LV2_UI__parent);
    if (std::strcmp(pluginUri, SYNTH_PLUGIN_URI) != 0 || instance == nullptr || data == nullptr || parent == nullptr)
        return nullptr;
    const auto* access = static_cast<const Lv2DesignerAccess*>(data->data_access(SYNTH_DESIGNER_ACCESS_URI));
    if (access == nullptr)
        return nullptr;
    const Lv2Designer::HostLink host{write, controller,
                                     static_cast<const LV2UI_Touch*>(featureData(features, LV2_UI__touch))};
    auto designer = std::make_unique<Lv2Designer>(access->session(instance), host,
                                                  reinterpret_cast<uintptr_t>(parent), hostScale(features));
    *widget = reinterpret_cast<LV2UI_Widget>(designer->nativeWindow());
    if (const auto* resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize))) {
        const Size<uint> size = designer->size();
        resize->ui_resize(resize->handle, int(size.getWidth()), int(size.getHeight()));
    }
    return designer.release();
}

void cleanup(LV2UI_Handle handle) { delete self(handle); }

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (format == 0 && size == sizeof(float) && buffer != nullptr)
        self(handle)->portChanged(port, *static_cast<const float*>(buffer));
}

int idle(LV2UI_Handle handle)
{
    self(handle)->idle();
    return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};

const void* extensionData(const char* uri)
{
    return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &IDLE : nullptr;
}

const LV2UI_Descriptor DESCRIPTOR = {SYNTH_UI_URI, instantiate, cleanup, portEvent, extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &DESCRIPTOR : nullptr;
}

}  // namespace tallisk
