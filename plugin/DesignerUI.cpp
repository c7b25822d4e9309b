// The patch designer's window for the VST3 and CLAP formats: the framework's widget library
// on OpenGL, drawn with NanoVG and its own font, so that it looks the same on X11 and
// Windows and at any scale. Mouse only: drag or wheel a value, click a choice (right click
// goes back, or sets a number to the neutral patch's value).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "DistrhoUI.hpp"
#include "plugin/DesignerPages.h"
#include "plugin/DesignerSession.h"
#include "plugin/DpfDesigner.h"
#include "plugin/ParamText.h"
#include "synth/Patch.h"
#include "synth/PatchLayout.h"

using namespace tallisk;

START_NAMESPACE_DISTRHO

namespace {

constexpr float WIDTH = 1020, HEIGHT = 620;
constexpr float TOP_BAR = 40, TAB_BAR = 30, STATUS_BAR = 24, MARGIN = 10;
constexpr float PANEL_WIDTH = 118, PANEL_GAP = 6, PANEL_TITLE = 22, CONTROL_HEIGHT = 34;
constexpr float ROUTE_ROW = 28;
constexpr int ROUTES_PER_COLUMN = 17;
// Pixels of vertical drag per step of a byte.
constexpr float DRAG_PIXELS = 2;
// The end of a longer bank path fits beside the tabs.
constexpr size_t MAX_PATH_SHOWN = 60;

// The window's palette, as the player's window has it.
struct Rgb {
    int r, g, b;
};
constexpr Rgb FACE_TOP{44, 50, 63}, FACE_BOTTOM{30, 34, 43}, FRAME_LIGHT{68, 76, 94}, PANEL{36, 41, 52};
constexpr Rgb BUTTON_TOP{70, 80, 100}, BUTTON_BOTTOM{52, 60, 76}, PRESSED_TOP{34, 39, 50}, BORDER{14, 16, 21};
constexpr Rgb TEXT{238, 241, 246}, RESTING_TEXT{206, 213, 224}, OFF_TEXT{150, 158, 174};
constexpr Rgb DONE_TEXT{138, 214, 160}, FAILED_TEXT{255, 150, 140};
constexpr Rgb TROUGH{18, 21, 28}, FILL{79, 163, 224}, EDITED_FILL{232, 164, 64};

enum class Zone {
    ChannelDown, ChannelUp, Channel, ProgramDown, ProgramUp, Program, Tab, Open, Undo, Save, SaveAs,
    Param, RouteSource, RouteAmount, RouteDest, RouteRemove, RouteAdd, MacroValue, MacroAssign, MacroClear,
    NameSave, NameCancel,
};

struct Hot {
    float x, y, w, h;
    Zone zone;
    int item;  // the tab, the byte, or the route
    const ParamInfo* param;

    bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The values a byte may take by clicking: the names a list has, in order.
int stepNamed(const std::vector<std::string>& names, int value, int step)
{
    const int n = int(names.size());
    for (int i = 1; i <= n; ++i) {
        const int next = ((value + step * i) % n + n) % n;
        if (!names[size_t(next)].empty())
            return next;
    }
    return value;
}

}  // namespace

class DesignerUI : public UI {
public:
    DesignerUI()
        : UI(uint(WIDTH), uint(HEIGHT))
    {
        loadSharedResources();
        Plugin* plugin = static_cast<Plugin*>(getPluginInstancePointer());
        if (auto* designer = dynamic_cast<DpfDesigner*>(plugin))
            session_ = designer->designer();
        fitToScale(getScaleFactor());
        for (const ParamInfo& p : patchParams())
            if (p.index != int(MOD_COUNT_INDEX))
                destinations_.push_back(p.key);
    }

protected:
    void parameterChanged(uint32_t, float) override { repaint(); }
    void programLoaded(uint32_t) override { repaint(); }
    void stateChanged(const char*, const char*) override { repaint(); }
    void uiScaleFactorChanged(double scale) override { fitToScale(scale); }

    // What the host's MIDI does to the channel's program, and a bank the host loads, show
    // without a click.
    void uiIdle() override
    {
        if (session_ == nullptr)
            return;
        session_->collect();
        const int now = session_->program(channel_);
        if (now != shownProgram_ || session_->version() != shownVersion_) {
            shownProgram_ = now;
            shownVersion_ = session_->version();
            repaint();
        }
    }

    void uiFileBrowserSelected(const char* filename) override
    {
        if (filename == nullptr || session_ == nullptr)
            return;
        if (opening_)
            open(filename);
        else
            save(filename);
    }

    void onNanoDisplay() override
    {
        const float s = float(getScaleFactor());
        scale(s, s);
        hot_.clear();
        beginPath();
        rect(0, 0, WIDTH, HEIGHT);
        fillPaint(linearGradient(0, 0, 0, HEIGHT, colour(FACE_TOP), colour(FACE_BOTTOM)));
        fill();
        fontFace(NANOVG_DEJAVU_SANS_TTF);
        if (session_ == nullptr) {
            label(MARGIN, HEIGHT / 2, "The synthesizer did not start; see the host's log.", FAILED_TEXT, 14);
            return;
        }
        drawTopBar();
        const DesignerPage& page = designerPages()[size_t(page_)];
        if (page.routes)
            drawRoutes();
        else if (page.macros)
            drawMacros();
        else
            drawPanels(page);
        drawStatus();
    }

    bool onMouse(const MouseEvent& ev) override
    {
        if (session_ == nullptr)
            return false;
        const float s = float(getScaleFactor());
        const float x = float(ev.pos.getX()) / s, y = float(ev.pos.getY()) / s;
        if (!ev.press) {
            if (dragging_ != nullptr && dragMacro() >= 0)
                editParameter(uint32_t(dragMacro()), false);
            dragging_ = nullptr;
            return true;
        }
        const Hot* hot = hit(x, y);
        if (hot == nullptr)
            return false;
        const bool back = ev.button == 3;
        if (ev.button != 1 && !back)
            return false;
        click(*hot, back, y);
        if (dragging_ != nullptr && dragMacro() >= 0)
            editParameter(uint32_t(dragMacro()), true);
        return true;
    }

    bool onMotion(const MotionEvent& ev) override
    {
        if (dragging_ == nullptr || session_ == nullptr)
            return false;
        const float y = float(ev.pos.getY() / getScaleFactor());
        const int value = std::clamp(dragStart_ + int((dragY_ - y) / DRAG_PIXELS), 0, int(MAX_PARAM_VALUE));
        setValue(dragHot_, value);
        return true;
    }

    // Typing goes to the name being asked for, and nowhere else.
    bool onCharacterInput(const CharacterInputEvent& ev) override
    {
        if (!naming_ || ev.character < 0x20 || ev.character == kKeyDelete)
            return false;
        name_ += ev.string;
        repaint();
        return true;
    }

    bool onKeyboard(const KeyboardEvent& ev) override
    {
        if (!naming_ || !ev.press)
            return false;
        if (ev.key == kKeyBackspace && !name_.empty()) {
            // A whole UTF-8 character.
            size_t end = name_.size() - 1;
            while (end > 0 && (uint8_t(name_[end]) & 0xC0) == 0x80)
                --end;
            name_.erase(end);
        } else if (ev.key == '\r' || ev.key == '\n') {
            naming_ = false;
            save(name_);
            return true;
        } else if (ev.key == kKeyEscape) {
            naming_ = false;
        } else {
            return false;
        }
        repaint();
        return true;
    }

    bool onScroll(const ScrollEvent& ev) override
    {
        if (session_ == nullptr)
            return false;
        const float s = float(getScaleFactor());
        const Hot* hot = hit(float(ev.pos.getX()) / s, float(ev.pos.getY()) / s);
        const double dy = ev.delta.getY();
        if (hot == nullptr || dy == 0.0)
            return false;
        step(*hot, dy > 0 ? 1 : -1);
        return true;
    }

private:
    // The macro a drag moves, told to the host as one gesture; -1 for none.
    int dragMacro() const
    {
        if (dragHot_.zone == Zone::MacroValue)
            return dragHot_.item;
        if (dragHot_.zone != Zone::Param)
            return -1;
        const bool global = designerPages()[size_t(page_)].global;
        return session_->macroOf({global, global ? 0 : program(), dragHot_.item});
    }

    void fitToScale(double scale) { setSize(uint(WIDTH * scale + 0.5), uint(HEIGHT * scale + 0.5)); }

    static Color colour(Rgb c, float alpha = 1.0f) { return Color(c.r, c.g, c.b, alpha); }

    void label(float x, float y, const std::string& text, Rgb c, float size, int align = ALIGN_LEFT | ALIGN_MIDDLE)
    {
        if (text.empty())
            return;
        fontSize(size);
        fillColor(colour(c));
        textAlign(align);
        this->text(x, y, text.c_str(), nullptr);
    }

    void box(float x, float y, float w, float h, Rgb top, Rgb bottom)
    {
        beginPath();
        roundedRect(x + 0.5f, y + 0.5f, w - 1, h - 1, 3);
        fillPaint(linearGradient(x, y, x, y + h, colour(top), colour(bottom)));
        fill();
        strokeColor(colour(BORDER));
        strokeWidth(1);
        stroke();
    }

    void button(float x, float y, float w, float h, const std::string& text, Zone zone, int item = 0,
                bool on = false, bool enabled = true)
    {
        box(x, y, w, h, on ? PRESSED_TOP : BUTTON_TOP, on ? FACE_BOTTOM : BUTTON_BOTTOM);
        label(x + w / 2, y + h / 2, text, enabled ? (on ? FILL : TEXT) : OFF_TEXT, 13, ALIGN_CENTER | ALIGN_MIDDLE);
        if (enabled)
            hot_.push_back({x, y, w, h, zone, item, nullptr});
    }

    // A value in its trough: the bar shows the byte, orange where it differs from neutral.
    void valueBox(float x, float y, float w, float h, int value, int neutral, const std::string& text, bool bar,
                  Zone zone, int item, const ParamInfo* param)
    {
        shownValue(x, y, w, h, value, neutral, text, bar);
        hot_.push_back({x, y, w, h, zone, item, param});
    }

    void shownValue(float x, float y, float w, float h, int value, int neutral, const std::string& text, bool bar)
    {
        box(x, y, w, h, TROUGH, TROUGH);
        if (bar && value > 0) {
            beginPath();
            rect(x + 2, y + h - 4, (w - 4) * float(value) / float(MAX_PARAM_VALUE), 2);
            fillColor(colour(value == neutral ? FILL : EDITED_FILL));
            fill();
        }
        label(x + w / 2, y + h / 2 - 1, text, value == neutral ? RESTING_TEXT : TEXT, 12, ALIGN_CENTER | ALIGN_MIDDLE);
    }

    int program() const { return session_->program(channel_); }

    void drawTopBar()
    {
        const BankDocument& doc = session_->document();
        float x = MARGIN;
        const float y = 8, h = 24;
        label(x, y + h / 2, "Channel", RESTING_TEXT, 13);
        x += 58;
        button(x, y, 22, h, "<", Zone::ChannelDown);
        valueBox(x + 24, y, 34, h, 0, 0, std::to_string(channel_ + 1), false, Zone::Channel, 0, nullptr);
        button(x + 60, y, 22, h, ">", Zone::ChannelUp);
        x += 96;
        label(x, y + h / 2, "Program", RESTING_TEXT, 13);
        x += 60;
        const int p = program();
        std::string name = doc.programName(p);
        button(x, y, 22, h, "<", Zone::ProgramDown);
        valueBox(x + 24, y, 236, h, 0, 0, std::to_string(p + 1) + "  " + (name.empty() ? "(no patch)" : name), false,
                 Zone::Program, 0, nullptr);
        button(x + 262, y, 22, h, ">", Zone::ProgramUp);
        x = WIDTH - MARGIN - 3 * 96;
        button(x - 96, y, 90, h, "Open bank", Zone::Open);
        button(x, y, 90, h, "Undo", Zone::Undo, 0, false, doc.canUndo());
        button(x + 96, y, 90, h, "Save bank", Zone::Save, 0, false, !doc.path().empty());
        button(x + 192, y, 90, h, "Save as", Zone::SaveAs);

        const auto& pages = designerPages();
        for (size_t i = 0; i < pages.size(); ++i)
            button(MARGIN + float(i) * 124, TOP_BAR, 118, TAB_BAR - 6, pages[i].title, Zone::Tab, int(i),
                   int(i) == page_);
        std::string where = doc.path().empty() ? "General MIDI bank" : doc.path();
        if (where.size() > MAX_PATH_SHOWN)
            where = "..." + where.substr(where.size() - MAX_PATH_SHOWN);
        label(WIDTH - MARGIN, TOP_BAR + (TAB_BAR - 6) / 2, where + (doc.edited() ? "  (edited)" : ""),
              doc.edited() ? EDITED_FILL : OFF_TEXT, 12, ALIGN_RIGHT | ALIGN_MIDDLE);
    }

    void drawPanels(const DesignerPage& page)
    {
        const BankDocument& doc = session_->document();
        const std::vector<uint8_t>& bytes = page.global ? doc.bank().globals : doc.patch(program());
        float x = MARGIN, y = TOP_BAR + TAB_BAR + 4, rowHeight = 0;
        for (const DesignerPanel& panel : page.panels) {
            const float h = PANEL_TITLE + CONTROL_HEIGHT * float(panel.params.size()) + 4;
            if (x + PANEL_WIDTH > WIDTH - MARGIN) {
                x = MARGIN;
                y += rowHeight + PANEL_GAP;
                rowHeight = 0;
            }
            rowHeight = std::max(rowHeight, h);
            beginPath();
            roundedRect(x, y, PANEL_WIDTH, h, 4);
            fillColor(colour(PANEL));
            fill();
            strokeColor(colour(FRAME_LIGHT));
            stroke();
            label(x + 8, y + PANEL_TITLE / 2 + 1, panel.title, TEXT, 13);
            float cy = y + PANEL_TITLE;
            for (const ParamInfo* p : panel.params) {
                const int macro = session_->macroOf({page.global, page.global ? 0 : program(), p->index});
                const int v = macro >= 0 ? int(session_->macroValue(macro)) : bytes[size_t(p->index)];
                label(x + 8, cy + 7, controlLabel(panel, *p), OFF_TEXT, 11);
                if (macro >= 0)
                    label(x + PANEL_WIDTH - 8, cy + 7, "macro " + std::to_string(macro + 1), FILL, 10,
                          ALIGN_RIGHT | ALIGN_MIDDLE);
                valueBox(x + 6, cy + 14, PANEL_WIDTH - 12, 18, v, p->initial, paramText(p->key, *p, uint8_t(v)),
                         p->style == ParamStyle::Number, Zone::Param, p->index, p);
                cy += CONTROL_HEIGHT;
            }
            x += PANEL_WIDTH + PANEL_GAP;
        }
    }

    void drawRoutes()
    {
        const std::vector<uint8_t>& bytes = session_->document().patch(program());
        const int count = bytes[MOD_COUNT_INDEX];
        const float top = TOP_BAR + TAB_BAR + 8;
        const ParamNames& sources = modSourceNames();
        for (int r = 0; r < count; ++r) {
            const float x = MARGIN + float(r / ROUTES_PER_COLUMN) * 504;
            const float y = top + float(r % ROUTES_PER_COLUMN) * ROUTE_ROW;
            const size_t at = PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(r);
            const uint8_t source = bytes[at], amount = bytes[at + 1], dest = bytes[at + 2];
            label(x, y + 11, "route " + std::to_string(r + 1), OFF_TEXT, 12);
            const std::string sourceName = source < sources.size() ? sources[source] : std::to_string(source);
            valueBox(x + 58, y, 104, 22, 0, 0, sourceName, false, Zone::RouteSource, r, nullptr);
            valueBox(x + 166, y, 96, 22, amount, 64, routeAmountText(amount), true, Zone::RouteAmount, r, nullptr);
            const ParamInfo* target = patchParamAt(dest);
            valueBox(x + 266, y, 190, 22, 0, 0, target != nullptr ? target->key : std::to_string(dest), false,
                     Zone::RouteDest, r, nullptr);
            button(x + 460, y, 24, 22, "x", Zone::RouteRemove, r);
        }
        const float y = top + float(std::min(count, ROUTES_PER_COLUMN)) * ROUTE_ROW + 6;
        button(MARGIN, y, 110, 22, "Add route", Zone::RouteAdd, 0, false, count < MAX_MOD_ROUTES);
    }

    std::string targetName(const MacroTarget& t) const
    {
        if (t.index < 0)
            return "(none)";
        const ParamInfo* p = nullptr;
        for (const ParamInfo& q : t.global ? globalParams() : patchParams())
            if (q.index == t.index)
                p = &q;
        const std::string key = p != nullptr ? p->key : std::to_string(t.index);
        return t.global ? "master page: " + key : "program " + std::to_string(t.program + 1) + ": " + key;
    }

    void drawMacros()
    {
        const float top = TOP_BAR + TAB_BAR + 8;
        label(MARGIN, top + 10,
              "The host automates these. Move a control, then Assign: the macro plays over it, and the bank keeps "
              "its own value. Last moved: " + targetName(lastTouched_),
              OFF_TEXT, 12);
        for (int m = 0; m < DesignerSession::MACROS; ++m) {
            const float y = top + 28 + float(m) * ROUTE_ROW;
            const MacroTarget t = session_->macroTarget(m);
            label(MARGIN, y + 11, "macro " + std::to_string(m + 1), TEXT, 12);
            shownValue(MARGIN + 70, y, 300, 22, 0, 0, targetName(t), false);
            const int v = int(session_->macroValue(m));
            if (t.index >= 0)
                valueBox(MARGIN + 376, y, 96, 22, v, -1, std::to_string(v), true, Zone::MacroValue, m, nullptr);
            button(MARGIN + 478, y, 150, 22, "Assign", Zone::MacroAssign, m, false, lastTouched_.index >= 0);
            button(MARGIN + 634, y, 60, 22, "Clear", Zone::MacroClear, m, false, t.index >= 0);
        }
    }

    void drawStatus()
    {
        const float y = HEIGHT - STATUS_BAR;
        beginPath();
        rect(0, y, WIDTH, STATUS_BAR);
        fillColor(colour(FACE_BOTTOM));
        fill();
        if (naming_) {
            label(MARGIN, y + STATUS_BAR / 2, "Save as", TEXT, 12);
            const float boxWidth = WIDTH - 2 * MARGIN - 60 - 2 * 84;
            shownValue(MARGIN + 56, y + 2, boxWidth, STATUS_BAR - 4, 0, 0, "", false);
            label(MARGIN + 62, y + STATUS_BAR / 2, name_ + "|", TEXT, 12);
            button(WIDTH - MARGIN - 164, y + 2, 80, STATUS_BAR - 4, "Save", Zone::NameSave);
            button(WIDTH - MARGIN - 80, y + 2, 80, STATUS_BAR - 4, "Cancel", Zone::NameCancel);
            return;
        }
        label(MARGIN, y + STATUS_BAR / 2, status_, statusFailed_ ? FAILED_TEXT : DONE_TEXT, 12);
    }

    const Hot* hit(float x, float y) const
    {
        for (const Hot& h : hot_)
            if (h.contains(x, y))
                return &h;
        return nullptr;
    }

    // The byte a zone shows, or -1.
    int valueOf(const Hot& hot) const
    {
        const BankDocument& doc = session_->document();
        if (hot.zone == Zone::MacroValue)
            return int(session_->macroValue(hot.item));
        if (hot.zone == Zone::Param) {
            const bool global = designerPages()[size_t(page_)].global;
            const int macro = session_->macroOf({global, global ? 0 : program(), hot.item});
            if (macro >= 0)
                return int(session_->macroValue(macro));
        }
        if (hot.zone == Zone::Param)
            return designerPages()[size_t(page_)].global ? doc.bank().globals[size_t(hot.item)]
                                                         : doc.patch(program())[size_t(hot.item)];
        const int k = hot.zone == Zone::RouteSource ? 0 : hot.zone == Zone::RouteAmount ? 1 : hot.zone == Zone::RouteDest ? 2 : -1;
        if (k < 0)
            return -1;
        return doc.patch(program())[PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(hot.item) + size_t(k)];
    }

    void setValue(const Hot& hot, int value)
    {
        BankDocument& doc = session_->document();
        if (hot.zone == Zone::MacroValue) {
            moveMacro(hot.item, value);
            return;
        }
        bool changed = false;
        if (hot.zone == Zone::Param) {
            const bool global = designerPages()[size_t(page_)].global;
            lastTouched_ = {global, global ? 0 : program(), hot.item};
            const int macro = session_->macroOf(lastTouched_);
            if (macro >= 0)
                moveMacro(macro, value);
        }
        if (hot.zone == Zone::Param && designerPages()[size_t(page_)].global)
            changed = doc.setGlobal(hot.item, uint8_t(value));
        else if (hot.zone == Zone::Param)
            changed = doc.setPatchByte(program(), hot.item, uint8_t(value));
        else {
            const int k = hot.zone == Zone::RouteSource ? 0 : hot.zone == Zone::RouteAmount ? 1 : 2;
            changed = doc.setPatchByte(program(), int(PATCH_HEADER_SIZE + MOD_ROUTE_SIZE * size_t(hot.item)) + k,
                                       uint8_t(value));
        }
        if (changed)
            edited();
    }

    // The host hears of it, so that it can record the move.
    void moveMacro(int macro, int value)
    {
        if (value == int(session_->macroValue(macro)))
            return;
        session_->setMacroValue(macro, float(value));
        setParameterValue(uint32_t(macro), float(value));
        repaint();
    }

    void edited()
    {
        session_->publish();
        session_->changedByUser();
        status_.clear();
        repaint();
    }

    // A wheel step, or a click on a choice.
    void step(const Hot& hot, int by)
    {
        const int value = valueOf(hot);
        switch (hot.zone) {
        case Zone::Channel:
            channel_ = std::clamp(channel_ + by, 0, NUM_CHANNELS - 1);
            repaint();
            return;
        case Zone::Program:
            session_->chooseProgram(channel_, std::clamp(program() + by, 0, MAX_PROGRAMS - 1));
            repaint();
            return;
        case Zone::RouteSource:
            setValue(hot, stepNamed(modSourceNames(), value, by));
            return;
        case Zone::RouteDest: {
            const ParamInfo* now = patchParamAt(value);
            int at = 0;
            for (size_t i = 0; i < destinations_.size(); ++i)
                if (now != nullptr && destinations_[i] == now->key)
                    at = int(i);
            const int n = int(destinations_.size());
            setValue(hot, patchParamIndex(destinations_[size_t(((at + by) % n + n) % n)]));
            return;
        }
        case Zone::Param:
            if (hot.param->style == ParamStyle::Named) {
                setValue(hot, stepNamed(*hot.param->names, value, by));
                return;
            }
            if (hot.param->style == ParamStyle::Flag) {
                setValue(hot, value == 0 ? 1 : 0);
                return;
            }
            [[fallthrough]];
        case Zone::RouteAmount:
        case Zone::MacroValue:
            setValue(hot, std::clamp(value + by, 0, int(MAX_PARAM_VALUE)));
            return;
        default:
            return;
        }
    }

    void click(const Hot& hot, bool back, float y)
    {
        const int by = back ? -1 : 1;
        switch (hot.zone) {
        case Zone::ChannelDown:
        case Zone::ChannelUp:
            channel_ = std::clamp(channel_ + (hot.zone == Zone::ChannelUp ? 1 : -1), 0, NUM_CHANNELS - 1);
            repaint();
            return;
        case Zone::ProgramDown:
        case Zone::ProgramUp:
            session_->chooseProgram(channel_, std::clamp(program() + (hot.zone == Zone::ProgramUp ? 1 : -1), 0,
                                                         MAX_PROGRAMS - 1));
            repaint();
            return;
        case Zone::Tab:
            page_ = hot.item;
            repaint();
            return;
        case Zone::Undo:
            if (session_->document().undo())
                edited();
            return;
        case Zone::Save:
            save(session_->document().path());
            return;
        case Zone::Open: {
            FileBrowserOptions options;
            options.title = "Open a bank";
            const std::string folder = std::filesystem::path(session_->document().path()).parent_path().string();
            options.startDir = folder.empty() ? nullptr : folder.c_str();
            opening_ = true;
            if (!openFileBrowser(options)) {
                statusFailed_ = true;
                status_ = "This system offers no dialog to choose a file";
                repaint();
            }
            return;
        }
        case Zone::SaveAs: {
            opening_ = false;
            FileBrowserOptions options;
            options.saving = true;
            options.defaultName = "bank.toml";
            options.title = "Save the bank as";
            // Where the system has no dialog for a new file (X11), the name is asked here.
            if (!openFileBrowser(options)) {
                naming_ = true;
                name_ = freeCopyName();
                repaint();
            }
            return;
        }
        case Zone::NameSave:
            naming_ = false;
            save(name_);
            return;
        case Zone::NameCancel:
            naming_ = false;
            repaint();
            return;
        case Zone::RouteAdd:
            session_->document().addRoute(program());
            edited();
            return;
        case Zone::RouteRemove:
            session_->document().removeRoute(program(), hot.item);
            edited();
            return;
        case Zone::MacroAssign:
            session_->assignMacro(hot.item, lastTouched_);
            setParameterValue(uint32_t(hot.item), session_->macroValue(hot.item));
            repaint();
            return;
        case Zone::MacroClear:
            session_->assignMacro(hot.item, {});
            repaint();
            return;
        case Zone::MacroValue:
        case Zone::RouteAmount:
        case Zone::Param:
            if (hot.zone != Zone::Param || hot.param->style == ParamStyle::Number) {
                if (back) {
                    setValue(hot, hot.param != nullptr ? hot.param->initial : 64);
                    return;
                }
                dragging_ = &dragHot_;
                dragHot_ = hot;
                dragStart_ = valueOf(hot);
                dragY_ = y;
                return;
            }
            step(hot, by);
            return;
        default:
            step(hot, by);
            return;
        }
    }

    // The name Save as offers first: beside the bank file (or in the home folder for the
    // built-in bank), NAME-2.toml, -3, ... whichever is free.
    std::string freeCopyName() const
    {
        namespace fs = std::filesystem;
        const std::string& current = session_->document().path();
        const char* home = std::getenv("HOME");
        const fs::path folder = !current.empty() ? fs::path(current).parent_path() : fs::path(home != nullptr ? home : ".");
        const std::string stem = !current.empty() ? fs::path(current).stem().string() : "bank";
        std::error_code ignored;
        for (int n = 2;; ++n) {
            const fs::path candidate = folder / (stem + "-" + std::to_string(n) + ".toml");
            if (!fs::exists(candidate, ignored))
                return candidate.string();
        }
    }

    // The file becomes the document and what the plugin plays; edits not saved are let go.
    void open(const std::string& path)
    {
        std::string error;
        statusFailed_ = !session_->openBank(path, error);
        status_ = statusFailed_ ? "Not opened, the bank before plays on: " + error : "Opened " + path;
        if (!statusFailed_)
            session_->changedByUser();
        repaint();
    }

    void save(const std::string& path)
    {
        std::string error;
        BankDocument& doc = session_->document();
        const bool losesLayout = doc.losesLayout();
        statusFailed_ = !doc.saveAs(path, error);
        if (statusFailed_)
            status_ = "Not saved: " + error;
        else
            status_ = "Saved " + path + (losesLayout ? "; the file's comments and key order were not kept" : "");
        // The session now names the file, and holds no edits of its own.
        if (!statusFailed_)
            session_->changedByUser();
        repaint();
    }

    DesignerSession* session_ = nullptr;
    std::vector<std::string> destinations_;
    std::vector<Hot> hot_;
    int channel_ = 0;
    int page_ = 0;
    int shownProgram_ = -1;
    uint32_t shownVersion_ = 0;
    MacroTarget lastTouched_;
    Hot dragHot_{};
    const Hot* dragging_ = nullptr;
    int dragStart_ = 0;
    float dragY_ = 0;
    bool opening_ = false;  // the file dialog chooses a bank to open, not a name to save as
    bool naming_ = false;   // asking for the name Save as writes to
    std::string name_;
    std::string status_ = "Drag or wheel a value; click a choice; right click goes back or to the neutral value.";
    bool statusFailed_ = false;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DesignerUI)
};

UI* createUI()
{
    return new DesignerUI();
}

END_NAMESPACE_DISTRHO
