// The patch designer's window contents: the pages, their controls and the mouse and keys
// that work them, drawn with NanoVG in the framework's widget library, so that each plugin
// format's window (the framework's own UI for VST3 and CLAP, ours for LV2) only hosts it.
#pragma once

#include <memory>

#include "NanoVG.hpp"

namespace tallisk {

class DesignerSession;

class DesignerView : public DGL::NanoSubWidget {
public:
    // The size at 100 %.
    static constexpr unsigned WIDTH = 1020, HEIGHT = 620;

    // What the window's host hears of the macros, so that it can show and record them.
    class Host {
    public:
        virtual ~Host() = default;
        virtual void macroMoved(int macro, float value) = 0;
        // A drag over a macro's value begins (true) or ends: one gesture for the host.
        virtual void macroGesture(int macro, bool started) = 0;
    };

    // With the graphics context current. `session` may be null: the window then says that
    // the synthesizer did not start.
    static std::unique_ptr<DesignerView> create(DGL::Widget* parent, DesignerSession* session, Host& host);

    // What the window's file dialog chose; null when it was cancelled.
    virtual void fileChosen(const char* filename) = 0;
    // Repaints where the synthesizer or the host changed what is shown (a program change in
    // the MIDI, a bank loaded by the host); frees what the audio thread gave back.
    virtual void idle() = 0;

protected:
    explicit DesignerView(DGL::Widget* parent)
        : NanoSubWidget(parent)
    {
    }
};

}  // namespace tallisk
