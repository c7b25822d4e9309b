// The FLTK widgets of the window, its frame, the drag that moves it, and its message queue.
#include "app/FltkShellWindow.h"

#include <algorithm>
#include <utility>

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "app/X11Desktop.h"

namespace {

// The classic desktop's colours: face, the frame's line, the sunken edge's four shades, the bar.
const Fl_Color FACE = fl_rgb_color(212, 208, 200);
const Fl_Color PRESSED_FACE = fl_rgb_color(190, 186, 178);
const Fl_Color FRAME = FL_BLACK;
const Fl_Color SHADOW = fl_rgb_color(128, 128, 128);
const Fl_Color HIGHLIGHT = FL_WHITE;
const Fl_Color DARK_SHADOW = fl_rgb_color(64, 64, 64);
const Fl_Color LIGHT = FACE;
const Fl_Color BAR = fl_rgb_color(10, 36, 106);

constexpr int BUTTON_WIDTH = 100, BUTTON_HEIGHT = 21;
constexpr Fl_Fontsize LABEL_FONT_SIZE = 11;

struct Place {
    int x, y, w, h;
};
// Inside the frame, as the controls' table gives them.
constexpr Place PLAY_STOP = {10, 9, BUTTON_WIDTH, BUTTON_HEIGHT};
constexpr Place LABEL = {118, 10, 149, 17};
constexpr Place RENDER_WAVE = {10, 33, BUTTON_WIDTH, BUTTON_HEIGHT};
constexpr Place PROGRESS = {118, 37, 150, 12};
static_assert(PROGRESS.x + PROGRESS.w <= WINDOW_WIDTH - 2 * FRAME_WIDTH);
static_assert(RENDER_WAVE.y + RENDER_WAVE.h <= WINDOW_HEIGHT - 2 * FRAME_WIDTH);

Fl_Button* flatButton(const Place& p, const char* caption)
{
    auto* button = new Fl_Button(FRAME_WIDTH + p.x, FRAME_WIDTH + p.y, p.w, p.h);
    button->copy_label(caption);
    button->box(FL_BORDER_BOX);
    button->down_box(FL_BORDER_BOX);
    button->color(FACE);
    button->selection_color(PRESSED_FACE);
    return button;
}

} // namespace

class FltkShellWindow::MainWindow final : public Fl_Window {
public:
    MainWindow(FltkShellWindow& shellWindow, int x, int y)
        : Fl_Window(x, y, WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_TITLE), owner(shellWindow)
    {
    }

    int handle(int event) override
    {
        switch (event) {
        case FL_PUSH:
            if (Fl_Window::handle(event))
                return 1;  // a button's
            if (Fl::event_button() != FL_LEFT_MOUSE)
                return 0;
            // A press anywhere else grabs the window, as its caption bar would.
            dragging = true;
            grabRootX = Fl::event_x_root();
            grabRootY = Fl::event_y_root();
            grabX = x();
            grabY = y();
            return 1;
        case FL_DRAG:
            if (!dragging)
                break;
            followPointer();
            return 1;
        case FL_RELEASE:
            if (!dragging)
                break;
            // The toolkit merges the motion before a release into one that comes after it:
            // the release's own place ends the move.
            followPointer();
            dragging = false;
            return 1;
        case FL_KEYDOWN:
        case FL_SHORTCUT:
            // The toolkit would close the window on Escape; here the loop's query sees it.
            if (Fl::event_key() == FL_Escape) {
                owner.escapeSeen = true;
                return 1;
            }
            // The system menu's shortcut, which a window manager may not provide.
            if (Fl::event_key() == FL_F + 4 && (Fl::event_state() & FL_ALT) != 0) {
                owner.forwardClose();
                return 1;
            }
            break;
        default:
            break;
        }
        return Fl_Window::handle(event);
    }

    // The face and the controls, then around them the thin black border and the sunken
    // client edge that the window system would otherwise draw.
    void draw() override
    {
        Fl_Window::draw();
        const int r = w() - 1, b = h() - 1;
        fl_color(FRAME);
        fl_rect(0, 0, w(), h());
        fl_color(SHADOW);
        fl_xyline(1, 1, r - 1);
        fl_yxline(1, 1, b - 1);
        fl_color(HIGHLIGHT);
        fl_xyline(1, b - 1, r - 1);
        fl_yxline(r - 1, 1, b - 1);
        fl_color(DARK_SHADOW);
        fl_xyline(2, 2, r - 2);
        fl_yxline(2, 2, b - 2);
        fl_color(LIGHT);
        fl_xyline(2, b - 2, r - 2);
        fl_yxline(r - 2, 2, b - 2);
    }

private:
    void followPointer()
    {
        position(grabX + Fl::event_x_root() - grabRootX, grabY + Fl::event_y_root() - grabRootY);
    }

    FltkShellWindow& owner;
    bool dragging = false;
    int grabRootX = 0, grabRootY = 0, grabX = 0, grabY = 0;
};

FltkShellWindow::FltkShellWindow(const char* webAddress)
{
    // A clicked button shows no focus frame, as on the classic desktop until a key is used.
    Fl::visible_focus(0);
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
    Fl::screen_xywh(screenX, screenY, screenW, screenH, 0);
    const WindowPosition at = centredPosition(screenW, screenH);
    window = std::make_unique<MainWindow>(*this, screenX + at.x, screenY + at.y);
    window->border(0);
    window->xclass("tallisk");
    window->color(FACE);
    window->callback([](Fl_Widget*, void* self) { static_cast<FltkShellWindow*>(self)->forwardClose(); }, this);

    playStop = flatButton(PLAY_STOP, CAPTION_PLAY);
    label = new Fl_Box(FRAME_WIDTH + LABEL.x, FRAME_WIDTH + LABEL.y, LABEL.w, LABEL.h);
    label->copy_label(webAddress);
    label->labelfont(FL_HELVETICA);
    label->labelsize(LABEL_FONT_SIZE);
    label->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
    label->deactivate();
    renderWave = flatButton(RENDER_WAVE, CAPTION_RENDER);
    progress = new Fl_Progress(FRAME_WIDTH + PROGRESS.x, FRAME_WIDTH + PROGRESS.y, PROGRESS.w, PROGRESS.h);
    progress->box(FL_THIN_DOWN_BOX);
    progress->color(FACE);
    progress->selection_color(BAR);
    progress->minimum(0.0f);
    progress->maximum(float(PROGRESS_RANGE));
    progress->value(0.0f);
    for (Fl_Widget* button : {static_cast<Fl_Widget*>(playStop), static_cast<Fl_Widget*>(renderWave)})
        button->callback(onButton, this);
    window->end();
}

FltkShellWindow::~FltkShellWindow()
{
    Fl::remove_timeout(onPosted, this);
}

void FltkShellWindow::moveTo(int x, int y) { window->position(x, y); }

void FltkShellWindow::show()
{
    window->show();
    requestDesktopState(*window);
}

unsigned long FltkShellWindow::xid() const { return window->shown() ? fl_xid(window.get()) : 0; }

void FltkShellWindow::setCaption(Control button, const char* text)
{
    Fl_Button* target = button == Control::PlayStop ? playStop : button == Control::RenderWave ? renderWave : nullptr;
    if (target == nullptr)
        return;
    target->copy_label(text);
    target->redraw();
    Fl::flush();
}

void FltkShellWindow::setProgress(int position)
{
    const float value = float(std::clamp(position, 0, PROGRESS_RANGE));
    if (value == progress->value())
        return;
    progress->value(value);
    // Painted now: during a render nothing else gets the window painted.
    progress->redraw();
    Fl::flush();
}

void FltkShellWindow::postCommand(Control control)
{
    posted.push_back(control);
    Fl::add_timeout(0.0, onPosted, this);
}

bool FltkShellWindow::dispatchMessages()
{
    if (!Fl::ready())
        return false;
    Fl::check();
    return true;
}

void FltkShellWindow::sleep(uint32_t milliseconds)
{
    // Paints what is due and waits, waking early only to dispatch a message.
    Fl::wait(milliseconds / 1000.0);
}

bool FltkShellWindow::escapePressed()
{
    const bool seen = std::exchange(escapeSeen, false);
    return escapeKeyDown() || seen;
}

void FltkShellWindow::destroy()
{
    window->hide();
    isDestroyed = true;
}

void FltkShellWindow::onButton(Fl_Widget* button, void* self)
{
    auto* owner = static_cast<FltkShellWindow*>(self);
    owner->forward(button == owner->playStop ? Control::PlayStop : Control::RenderWave);
}

void FltkShellWindow::onPosted(void* self)
{
    auto* owner = static_cast<FltkShellWindow*>(self);
    if (owner->posted.empty())
        return;
    const Control control = owner->posted.front();
    owner->posted.pop_front();
    owner->forward(control);
}

void FltkShellWindow::forward(Control from)
{
    if (shell != nullptr)
        shell->command(from);
}

void FltkShellWindow::forwardClose()
{
    if (shell != nullptr)
        shell->close();
    else
        destroy();
}
