// The patch designer's window for the VST3 and CLAP formats: the framework's own plugin UI,
// holding the designer's view over the whole window, with the macros as the host's parameters.
#include <memory>

#include "DistrhoPlugin.hpp"
#include "DistrhoUI.hpp"
#include "plugin/DesignerView.h"
#include "plugin/DpfDesigner.h"

using namespace tallisk;

START_NAMESPACE_DISTRHO

class DesignerUI : public UI, private DesignerView::Host {
public:
    DesignerUI()
        : UI(DesignerView::WIDTH, DesignerView::HEIGHT)
    {
        DesignerSession* session = nullptr;
        if (auto* designer = dynamic_cast<DpfDesigner*>(static_cast<Plugin*>(getPluginInstancePointer())))
            session = designer->designer();
        view_ = DesignerView::create(this, session, *this);
        fitToScale(getScaleFactor());
    }

protected:
    void parameterChanged(uint32_t, float) override { view_->repaint(); }
    void programLoaded(uint32_t) override { view_->repaint(); }
    void stateChanged(const char*, const char*) override { view_->repaint(); }
    void uiScaleFactorChanged(double scale) override { fitToScale(scale); }
    void uiIdle() override { view_->idle(); }
    void uiFileBrowserSelected(const char* filename) override { view_->fileChosen(filename); }
    void onNanoDisplay() override {}

    void onResize(const ResizeEvent& ev) override
    {
        UI::onResize(ev);
        if (view_ != nullptr)
            view_->setSize(ev.size);
    }

private:
    void macroMoved(int macro, float value) override { setParameterValue(uint32_t(macro), value); }
    void macroGesture(int macro, bool started) override { editParameter(uint32_t(macro), started); }

    void fitToScale(double scale)
    {
        setSize(uint(DesignerView::WIDTH * scale + 0.5), uint(DesignerView::HEIGHT * scale + 0.5));
        view_->setSize(getSize());
    }

    std::unique_ptr<DesignerView> view_;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DesignerUI)
};

UI* createUI()
{
    return new DesignerUI();
}

END_NAMESPACE_DISTRHO
