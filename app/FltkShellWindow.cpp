// The FLTK widgets of the window, drawn by hand in one palette: the face, the frame, the two
// buttons, the label that fits its text, the bar with the time on it; the drag that moves the
// window, and its message queue.
#include "app/FltkShellWindow.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "app/X11Desktop.h"

namespace tallisk {

namespace {

// A night sky: slate faces, silver text, the bar in sky blue while playing and in amber while
// a file is written.
const Fl_Color FACE_TOP = fl_rgb_color(44, 50, 63);
const Fl_Color FACE_BOTTOM = fl_rgb_color(30, 34, 43);
const Fl_Color FRAME_OUTER = fl_rgb_color(10, 12, 16);
const Fl_Color FRAME_LIGHT = fl_rgb_color(68, 76, 94);
const Fl_Color FRAME_DARK = fl_rgb_color(20, 23, 30);
const Fl_Color BUTTON_TOP = fl_rgb_color(70, 80, 100);
const Fl_Color BUTTON_BOTTOM = fl_rgb_color(52, 60, 76);
const Fl_Color HOVER_TOP = fl_rgb_color(84, 95, 118);
const Fl_Color HOVER_BOTTOM = fl_rgb_color(62, 71, 90);
const Fl_Color PRESSED_TOP = fl_rgb_color(34, 39, 50);
const Fl_Color PRESSED_BOTTOM = fl_rgb_color(44, 51, 65);
const Fl_Color OFF_FACE = fl_rgb_color(38, 43, 54);
const Fl_Color BUTTON_BORDER = fl_rgb_color(14, 16, 21);
const Fl_Color BUTTON_TEXT = fl_rgb_color(238, 241, 246);
const Fl_Color OFF_TEXT = fl_rgb_color(150, 158, 174);
const Fl_Color RESTING_TEXT = fl_rgb_color(206, 213, 224);
const Fl_Color DONE_TEXT = fl_rgb_color(138, 214, 160);
const Fl_Color FAILED_TEXT = fl_rgb_color(255, 150, 140);
const Fl_Color TROUGH = fl_rgb_color(18, 21, 28);
const Fl_Color TROUGH_BORDER = fl_rgb_color(8, 10, 13);
const Fl_Color PLAY_FILL = fl_rgb_color(79, 163, 224);
const Fl_Color RENDER_FILL = fl_rgb_color(232, 164, 64);
const Fl_Color TIME_ON_TROUGH = fl_rgb_color(214, 221, 232);
const Fl_Color TIME_ON_FILL = fl_rgb_color(10, 20, 32);

constexpr Fl_Font BUTTON_FONT = FL_HELVETICA_BOLD;
constexpr Fl_Fontsize BUTTON_FONT_SIZE = 12;
constexpr Fl_Font LABEL_FONT = FL_HELVETICA;
constexpr Fl_Fontsize LABEL_FONT_SIZE = 12;
constexpr Fl_Fontsize LABEL_SMALLEST_SIZE = 10;  // a longer text shrinks to this, then loses its middle
constexpr Fl_Font TIME_FONT = FL_HELVETICA_BOLD;
constexpr Fl_Fontsize TIME_FONT_SIZE = 9;

constexpr int BUTTON_WIDTH = 100, BUTTON_HEIGHT = 21;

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

Fl_Color mix(Fl_Color from, Fl_Color to, int step, int steps)
{
    return steps <= 0 ? from : fl_color_average(to, from, float(step) / float(steps));
}

// A taller window (the alert) goes on below in the bottom colour.
Fl_Color faceAt(int y) { return mix(FACE_TOP, FACE_BOTTOM, std::clamp(y, 0, WINDOW_HEIGHT - 1), WINDOW_HEIGHT - 1); }

// The window's face under any part of it: each widget paints its own background with it, so
// that a widget redrawn alone matches the rest.
void paintFace(int x, int y, int w, int h)
{
    for (int row = y; row < y + h; ++row) {
        fl_color(faceAt(row));
        fl_xyline(x, row, x + w - 1);
    }
}

// The face and frame of a window of any size.
void paintFrame(int w, int h)
{
    paintFace(0, 0, w, h);
    const int r = w - 1, b = h - 1;
    fl_color(FRAME_OUTER);
    fl_rect(0, 0, w, h);
    fl_color(FRAME_LIGHT);
    fl_xyline(1, 1, r - 1);
    fl_yxline(1, 1, b - 1);
    fl_color(FRAME_DARK);
    fl_xyline(1, b - 1, r - 1);
    fl_yxline(r - 1, 1, b - 1);
}

// A box with corners of two pixels' radius, filled top to bottom from one colour to the other;
// the pixels beside each corner are half border, half face, so that the corner looks round.
void roundedBox(int x, int y, int w, int h, Fl_Color top, Fl_Color bottom, Fl_Color border)
{
    for (int row = 1; row < h - 1; ++row) {
        fl_color(mix(top, bottom, row - 1, h - 3));
        fl_xyline(x + 1, y + row, x + w - 2);
    }
    fl_color(border);
    fl_xyline(x + 2, y, x + w - 3);
    fl_xyline(x + 2, y + h - 1, x + w - 3);
    fl_yxline(x, y + 2, y + h - 3);
    fl_yxline(x + w - 1, y + 2, y + h - 3);
    for (const auto& [cx, cy] : {std::pair{x + 1, y + 1}, std::pair{x + w - 2, y + 1}, std::pair{x + 1, y + h - 2},
                                 std::pair{x + w - 2, y + h - 2}})
        fl_point(cx, cy);
    const Fl_Color topEdge = fl_color_average(border, faceAt(y), 0.5f);
    const Fl_Color bottomEdge = fl_color_average(border, faceAt(y + h - 1), 0.5f);
    fl_color(topEdge);
    fl_point(x + 1, y);
    fl_point(x + w - 2, y);
    fl_point(x, y + 1);
    fl_point(x + w - 1, y + 1);
    fl_color(bottomEdge);
    fl_point(x + 1, y + h - 1);
    fl_point(x + w - 2, y + h - 1);
    fl_point(x, y + h - 2);
    fl_point(x + w - 1, y + h - 2);
}

// The baseline that centres digits and capitals in a box of height h from y.
int centredBaseline(int y, int h)
{
    const int capital = fl_height() - fl_descent() - fl_descent();  // about the capitals' height
    return y + (h + capital + 1) / 2;
}

} // namespace

// A flat push button with rounded corners that lights up under the pointer until it is pressed
// (a render that follows a press leaves no events handled, so the light would stay on).
class FltkShellWindow::Button final : public Fl_Button {
public:
    Button(const Place& p, const char* caption)
        : Fl_Button(FRAME_WIDTH + p.x, FRAME_WIDTH + p.y, p.w, p.h)
    {
        copy_label(caption);
        box(FL_NO_BOX);
        clear_visible_focus();
    }

    int handle(int event) override
    {
        if (event == FL_ENTER || event == FL_LEAVE) {
            hovered = event == FL_ENTER;
            redraw();
            return 1;
        }
        if (event == FL_PUSH)
            hovered = false;
        return Fl_Button::handle(event);
    }

    void draw() override
    {
        paintFace(x(), y(), w(), h());
        const bool off = !active_r();
        const bool down = value() != 0 && !off;
        if (off)
            roundedBox(x(), y(), w(), h(), OFF_FACE, OFF_FACE, BUTTON_BORDER);
        else if (down)
            roundedBox(x(), y(), w(), h(), PRESSED_TOP, PRESSED_BOTTOM, BUTTON_BORDER);
        else if (hovered)
            roundedBox(x(), y(), w(), h(), HOVER_TOP, HOVER_BOTTOM, BUTTON_BORDER);
        else
            roundedBox(x(), y(), w(), h(), BUTTON_TOP, BUTTON_BOTTOM, BUTTON_BORDER);
        if (!off && !down) {
            // A thin light along the top edge, as on a raised face.
            fl_color(fl_color_average(BUTTON_TEXT, hovered ? HOVER_TOP : BUTTON_TOP, 0.18f));
            fl_xyline(x() + 2, y() + 1, x() + w() - 3);
        }
        fl_font(BUTTON_FONT, BUTTON_FONT_SIZE);
        fl_color(off ? OFF_TEXT : BUTTON_TEXT);
        const char* text = label() != nullptr ? label() : "";
        const int width = int(fl_width(text));
        fl_draw(text, x() + (w() - width) / 2, centredBaseline(y(), h()) + (down ? 1 : 0));
    }

private:
    bool hovered = false;
};

// One line of text, centred; a text too long for it shrinks, then loses its middle to an ellipsis.
// It takes no clicks, so that a press on it grabs the window.
class FltkShellWindow::Label final : public Fl_Widget {
public:
    Label(const Place& p, const char* text) : Fl_Widget(FRAME_WIDTH + p.x, FRAME_WIDTH + p.y, p.w, p.h), shown(text)
    {
        box(FL_NO_BOX);
        clear_visible_focus();
    }

    void set(const char* text, LabelKind labelKind)
    {
        shown = text;
        kind = labelKind;
        redraw();
    }

    int handle(int event) override
    {
        // Under the pointer, for the tooltip; never a click.
        return event == FL_ENTER || event == FL_LEAVE || event == FL_MOVE ? 1 : 0;
    }

    void draw() override
    {
        paintFace(x(), y(), w(), h());
        const int room = w();
        Fl_Fontsize size = LABEL_FONT_SIZE;
        fl_font(LABEL_FONT, size);
        while (fl_width(shown.c_str()) > room && size > LABEL_SMALLEST_SIZE)
            fl_font(LABEL_FONT, --size);
        const std::string text = fitted(room);
        fl_color(kind == LabelKind::Done ? DONE_TEXT : kind == LabelKind::Failed ? FAILED_TEXT : RESTING_TEXT);
        const int width = int(fl_width(text.c_str()));
        fl_push_clip(x(), y(), w(), h());
        fl_draw(text.c_str(), x() + (w() - width) / 2, centredBaseline(y(), h()));
        fl_pop_clip();
    }

private:
    // The text, or its two ends around an ellipsis, within `room` pixels of the current font.
    std::string fitted(int room) const
    {
        return Shell::fitText(shown, room, [](const std::string& text) { return int(fl_width(text.c_str())); });
    }

    std::string shown;
    LabelKind kind = LabelKind::Resting;
};

// A trough with a fill: the render's progress in amber, or the playing song's place in blue
// with its time written over both, dark on the fill and light on the trough.
class FltkShellWindow::Bar final : public Fl_Widget {
public:
    explicit Bar(const Place& p) : Fl_Widget(FRAME_WIDTH + p.x, FRAME_WIDTH + p.y, p.w, p.h) { box(FL_NO_BOX); }

    // True when the bar looks different now.
    bool setProgress(int position)
    {
        const int clamped = std::clamp(position, 0, PROGRESS_RANGE);
        return change(false, innerWidth() * clamped / PROGRESS_RANGE, {});
    }
    bool setPlayPosition(float fraction, const char* time)
    {
        const float clamped = std::clamp(fraction, 0.0f, 1.0f);
        return change(true, int(clamped * float(innerWidth())), time != nullptr ? time : "");
    }

    void draw() override
    {
        paintFace(x(), y(), w(), h());
        roundedBox(x(), y(), w(), h(), TROUGH, TROUGH, TROUGH_BORDER);
        const Fl_Color fill = playing ? PLAY_FILL : RENDER_FILL;
        const int fx = x() + 1, fy = y() + 1, fh = h() - 2;
        if (filled > 0) {
            fl_color(fill);
            fl_rectf(fx, fy, filled, fh);
            // A lighter first row: the fill's face catches the light as the buttons' do.
            fl_color(fl_color_average(FL_WHITE, fill, 0.3f));
            fl_xyline(fx, fy, fx + filled - 1);
        }
        if (time.empty())
            return;
        fl_font(TIME_FONT, TIME_FONT_SIZE);
        const int width = int(fl_width(time.c_str()));
        const int tx = x() + (w() - width) / 2, baseline = centredBaseline(y(), h());
        fl_push_clip(fx, fy, filled, fh);
        fl_color(TIME_ON_FILL);
        fl_draw(time.c_str(), tx, baseline);
        fl_pop_clip();
        fl_push_clip(fx + filled, fy, innerWidth() - filled, fh);
        fl_color(TIME_ON_TROUGH);
        fl_draw(time.c_str(), tx, baseline);
        fl_pop_clip();
    }

private:
    int innerWidth() const { return w() - 2; }
    bool change(bool play, int fill, std::string text)
    {
        if (play == playing && fill == filled && text == time)
            return false;
        playing = play;
        filled = fill;
        time = std::move(text);
        redraw();
        return true;
    }

    bool playing = false;
    int filled = 0;  // pixels
    std::string time;
};

class FltkShellWindow::MainWindow final : public Fl_Window {
public:
    MainWindow(FltkShellWindow& shellWindow, int x, int y, const char* title)
        : Fl_Window(x, y, WINDOW_WIDTH, WINDOW_HEIGHT), owner(shellWindow)
    {
        copy_label(title);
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

    // The face and its frame, then the controls; a control's own redraw paints only itself.
    void draw() override
    {
        if ((damage() & ~FL_DAMAGE_CHILD) == 0) {
            for (int i = 0; i < children(); ++i)
                update_child(*child(i));
            return;
        }
        paintFrame(w(), h());
        for (int i = 0; i < children(); ++i)
            draw_child(*child(i));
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

// The alert: the message in the label's colours over the window's face, and one OK button.
class FltkShellWindow::AlertWindow final : public Fl_Window {
public:
    static constexpr int WIDTH = 360, MARGIN = 14, TEXT_WIDTH = WIDTH - 2 * MARGIN;

    AlertWindow(const char* title, const std::string& message, int textHeight)
        : Fl_Window(WIDTH, MARGIN + textHeight + MARGIN + BUTTON_HEIGHT + MARGIN), text(message)
    {
        copy_label(title);
        const int buttonY = MARGIN + textHeight + MARGIN - FRAME_WIDTH;
        ok = new Button(Place{(WIDTH - BUTTON_WIDTH) / 2 - FRAME_WIDTH, buttonY, BUTTON_WIDTH, BUTTON_HEIGHT}, "OK");
        ok->callback([](Fl_Widget*, void* self) { static_cast<AlertWindow*>(self)->hide(); }, this);
        end();
        color(FACE_BOTTOM);
        xclass("tallisk");
        set_modal();
    }

    int handle(int event) override
    {
        if ((event == FL_KEYDOWN || event == FL_SHORTCUT) &&
            (Fl::event_key() == FL_Escape || Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            hide();
            return 1;
        }
        return Fl_Window::handle(event);
    }

    void draw() override
    {
        paintFrame(w(), h());
        fl_font(LABEL_FONT, LABEL_FONT_SIZE + 1);
        fl_color(RESTING_TEXT);
        fl_draw(text.c_str(), MARGIN, MARGIN, TEXT_WIDTH, h() - 3 * MARGIN - BUTTON_HEIGHT,
                FL_ALIGN_TOP_LEFT | FL_ALIGN_WRAP | FL_ALIGN_INSIDE, nullptr, 0);
        draw_child(*ok);
    }

private:
    std::string text;
    Button* ok = nullptr;
};

void FltkShellWindow::alert(const char* title, const std::string& message)
{
    fl_font(LABEL_FONT, LABEL_FONT_SIZE + 1);
    int textWidth = AlertWindow::TEXT_WIDTH, textHeight = 0;
    fl_measure(message.c_str(), textWidth, textHeight, 0);
    AlertWindow alertWindow(title, message, std::max(textHeight, int(fl_height())));
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
    Fl::screen_xywh(screenX, screenY, screenW, screenH, 0);
    alertWindow.position(screenX + (screenW - alertWindow.w()) / 2, screenY + (screenH - alertWindow.h()) / 2);
    alertWindow.show();
    while (alertWindow.shown())
        Fl::wait();
}

FltkShellWindow::FltkShellWindow(const char* labelText, const char* windowTitle)
{
    Fl::scheme("gtk+");
    // A clicked button shows no focus frame, as on the classic desktop until a key is used.
    Fl::visible_focus(0);
    Fl_Tooltip::color(fl_rgb_color(250, 246, 232));
    Fl_Tooltip::textcolor(fl_rgb_color(20, 23, 30));
    Fl_Tooltip::font(FL_HELVETICA);
    Fl_Tooltip::size(12);
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
    Fl::screen_xywh(screenX, screenY, screenW, screenH, 0);
    const WindowPosition at = centredPosition(screenW, screenH);
    window = std::make_unique<MainWindow>(*this, screenX + at.x, screenY + at.y, windowTitle);
    window->border(0);
    window->xclass("tallisk");
    window->color(FACE_BOTTOM);
    window->callback([](Fl_Widget*, void* self) { static_cast<FltkShellWindow*>(self)->forwardClose(); }, this);

    playStop = new Button(PLAY_STOP, CAPTION_PLAY);
    label = new Label(LABEL, labelText);
    renderWave = new Button(RENDER_WAVE, CAPTION_RENDER);
    bar = new Bar(PROGRESS);
    for (Fl_Widget* control : {static_cast<Fl_Widget*>(playStop), static_cast<Fl_Widget*>(renderWave)})
        control->callback(onButton, this);
    window->end();

    if (!watchEscapeKey(&escapeSeen))
        std::fprintf(stderr, "tallisk: the X server has no XInput 2.1: Escape ends the program only while its window "
                             "has the focus\n");
}

FltkShellWindow::~FltkShellWindow()
{
    unwatchEscapeKey(&escapeSeen);
    Fl::remove_timeout(onPosted, this);
}

void FltkShellWindow::moveTo(int x, int y) { window->position(x, y); }

void FltkShellWindow::show()
{
    window->show();
    requestDesktopState(*window);
}

unsigned long FltkShellWindow::xid() const { return window->shown() ? fl_xid(window.get()) : 0; }

FltkShellWindow::Button* FltkShellWindow::button(Control control) const
{
    return control == Control::PlayStop ? playStop : control == Control::RenderWave ? renderWave : nullptr;
}

void FltkShellWindow::setCaption(Control control, const char* text)
{
    Button* target = button(control);
    if (target == nullptr)
        return;
    target->copy_label(text);
    target->redraw();
    Fl::flush();
}

void FltkShellWindow::setProgress(int position)
{
    // Painted now: during a render nothing else gets the window painted.
    if (bar->setProgress(position))
        Fl::flush();
}

void FltkShellWindow::setPlayPosition(float fraction, const char* time)
{
    if (bar->setPlayPosition(fraction, time))
        Fl::flush();
}

void FltkShellWindow::setLabel(const char* text, const char* detail, LabelKind kind)
{
    label->set(text, kind);
    label->copy_tooltip(detail);
    Fl::flush();
}

void FltkShellWindow::setEnabled(Control control, bool enabled)
{
    Button* target = button(control);
    if (target == nullptr)
        return;
    if (enabled)
        target->activate();
    else
        target->deactivate();
    target->redraw();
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

bool FltkShellWindow::escapePressed() { return std::exchange(escapeSeen, false); }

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

}  // namespace tallisk
