// Native controls: buttons, check boxes and radio buttons, statics, single-line edits,
// combo boxes, list boxes, scroll bars and track bars. Each is a child window whose
// procedure draws it in the classic look and tells its parent what the user did with
// the classic notifications, so code above can subclass and drive it as it would the
// system's controls.
#include "platform/display/display_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Timer id shared by scroll bars and track bars: it repeats a step while the mouse button is held
// on an arrow or beside the thumb.
const uintptr_t REPEAT_TIMER = 0x7FFF0D01; // unlikely to meet a program's timer id
const uint32_t NOFRAME = 0x1000;           // edit inside a combo box
const int ARROW_W = 17;

// One record serves all the control kinds, so some fields have several users: focused is set by
// edits, lists, combo boxes and track bars, dragging by edits and lists, sel by lists and combo
// boxes, and drag by scroll bars and track bars. The text of a control is not here but in its
// window title.
struct Ctl {
    int kind = 0, id = 0;
    uint32_t style = 0;
    DpyFont *font = nullptr;
    // buttons
    int check = 0;
    bool down = false, inside = false;
    // edits
    int caret = 0, anchor = 0;
    bool focused = false, dragging = false, shift = false;
    // lists and combo boxes
    std::vector<std::string> items;
    // An index into items, or -1 when nothing is selected; top is the first row shown.
    int sel = -1, top = 0, item_h = 16;
    int press_row = -1;      // a list box's last pressed row, for double clicks
    uint32_t press_time = 0;
    DpyWindow bar = 0;  // a list box's scroll bar
    DpyWindow edit = 0; // an editable combo box's edit
    int list_h = 0;     // a combo box's drop-down height
    bool dropped = false;
    // scroll bars and track bars
    int max = 0, page = 0, pos = 0, line = 1;
    // Here 0 means that no button is held. bar_part returns these same numbers, and bar_step uses
    // 1 to 4 as an index into its table.
    int drag = 0; // 1, 2 arrows; 3, 4 page before / after; 5 thumb
    int drag_off = 0, track_pos = 0;
};

// Each record is a heap object of its own, so a Ctl pointer survives other controls being added.
// It dies when dpy_controls_forget erases the id, which can happen inside a call that runs the
// parent's code; handlers that need the record after such a call look it up again.
std::unordered_map<DpyWindow, std::unique_ptr<Ctl>> ctls;

// Gives null for a window that is not a control and for one already forgotten.
Ctl *ctl(DpyWindow id)
{
    auto it = ctls.find(id);
    return it == ctls.end() ? nullptr : it->second.get();
}

// Keeps the size but zeroes the origin, because drawing and mouse positions are relative to the
// control itself. Code that moves a window needs dpy_get_client_rect, which has the real x and y.
DpyRect client(DpyWindow id)
{
    DpyRect r = dpy_get_client_rect(id);
    return {0, 0, r.w, r.h};
}

int font_h(DpyFont *f)
{
    int a, d, w;
    dpy_font_metrics(f, &a, &d, &w);
    return a + d;
}

// Width of the first n bytes of s. n is cut to the string's length, so the default measures the
// whole string, and an empty prefix is 0 without asking the font.
int text_w(DpyFont *f, const std::string &s, size_t n = std::string::npos)
{
    n = std::min(n, s.size());
    return n ? dpy_text_width(f, s.data(), (int)n) : 0;
}

// Draws with whatever font is selected in dc, so painters select theirs first. The transparent
// background keeps a highlight or button face drawn earlier visible behind the letters.
void text(DpyDC *dc, int x, int y, const std::string &s, uint32_t color)
{
    if (s.empty())
        return;
    dpy_set_text_color(dc, color);
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    dpy_text_out(dc, x, y, s.data(), (int)s.size());
}

// Greyed text: the classic embossed look.
void grey_text(DpyDC *dc, int x, int y, const std::string &s)
{
    // The light copy goes down first, one pixel right and down, so that the dark copy covers it
    // except along its lower right edges.
    text(dc, x + 1, y + 1, s, dpy_sys_color(DPY_COLOR_BTNHILIGHT));
    text(dc, x, y, s, dpy_sys_color(DPY_COLOR_BTNSHADOW));
}

// The low 16 bits of the first argument hold the control id and the bits above hold the note: id 5
// with note 2 gives 0x20005. The parent handles it before this returns and may destroy the
// control, so c has to be looked up again before further use.
void notify(DpyWindow win, int note)
{
    Ctl *c = ctl(win);
    DpyWindow parent = dpy_get_parent(win);
    if (c && parent)
        dpy_send(parent, DPY_COMMAND, (uintptr_t)((c->id & 0xFFFF) | (note << 16)), (intptr_t)win);
}

// Picks the message by the bar's direction and packs the code into the low 16 bits and the
// position into the next 16, which list_proc unpacks in its DPY_VSCROLL case.
void scroll_note(DpyWindow win, int code, int pos)
{
    Ctl *c = ctl(win);
    DpyWindow parent = dpy_get_parent(win);
    if (c && parent)
        dpy_send(parent, (c->style & DPY_CTL_VERT) ? DPY_VSCROLL : DPY_HSCROLL,
                 (uintptr_t)((code & 0xFFFF) | ((pos & 0xFFFF) << 16)), (intptr_t)win);
}

// The parent may paint a control's background (a brush of its own).
void erase(DpyWindow win, DpyDC *dc, DpyRect r)
{
    // A nonzero answer to DPY_CTLCOLOR means the parent has painted into dc itself; with no
    // parent, or an answer of 0, the plain button face is filled in.
    DpyWindow parent = dpy_get_parent(win);
    if (!parent || !dpy_send(parent, DPY_CTLCOLOR, (uintptr_t)dc, (intptr_t)win))
        dpy_fill_rect(dc, r.x, r.y, r.w, r.h, dpy_sys_color(DPY_COLOR_BTNFACE));
}

// Draws four one-pixel strips of length 1, 3, 5 and 7 centred on the point. For dir 0 the tip is
// at cy - 2 and the base at cy + 1; the other directions mirror or turn this.
void tri(DpyDC *dc, int cx, int cy, int dir, uint32_t color) // 0 up, 1 down, 2 left, 3 right
{
    for (int i = 0; i < 4; i++) {
        int len = 2 * i + 1;
        switch (dir) {
        case 0: dpy_fill_rect(dc, cx - i, cy - 2 + i, len, 1, color); break;
        case 1: dpy_fill_rect(dc, cx - i, cy + 1 - i, len, 1, color); break;
        case 2: dpy_fill_rect(dc, cx - 2 + i, cy - i, 1, len, color); break;
        default: dpy_fill_rect(dc, cx + 1 - i, cy - i, 1, len, color); break;
        }
    }
}

void arrow_box(DpyDC *dc, DpyRect r, int dir, bool pressed, bool enabled)
{
    dpy_fill_rect(dc, r.x, r.y, r.w, r.h, dpy_sys_color(DPY_COLOR_BTNFACE));
    if (pressed) {
        dpy_set_pen(dc, DPY_PEN_SOLID, dpy_sys_color(DPY_COLOR_BTNSHADOW));
        dpy_frame(dc, r.x, r.y, r.w, r.h);
    } else {
        dpy_draw_edge(dc, r.x, r.y, r.w, r.h, DPY_EDGE_RAISED, DPY_BF_RECT);
    }
    // A pressed box moves its arrow one pixel right and down, as a push button does with its text.
    int cx = r.x + r.w / 2 + (pressed ? 1 : 0), cy = r.y + r.h / 2 + (pressed ? 1 : 0);
    if (enabled) {
        tri(dc, cx, cy, dir, 0);
    } else {
        // The same two-layer embossing as grey_text: light copy first, dark copy over it.
        tri(dc, cx + 1, cy + 1, dir, dpy_sys_color(DPY_COLOR_BTNHILIGHT));
        tri(dc, cx, cy, dir, dpy_sys_color(DPY_COLOR_BTNSHADOW));
    }
}

// ---- buttons ------------------------------------------------------------------

void radio_group_clear(DpyWindow win)
{
    // Radio buttons that follow one another among the parent's children form a group.
    DpyWin *w = dpy_win(win);
    if (!w || !w->parent)
        return;
    auto &sib = w->parent->children;
    // The run is found by walking both ways from win until a child that is not a radio button.
    // With children radio A, radio B, static, radio C, a click on B gives lo = 0 and hi = 1, so A
    // is cleared and C is left alone. The order of creation and any control put between radio
    // buttons therefore decide the groups.
    auto is_radio = [](DpyWin *s) {
        Ctl *c = ctl(s->id);
        return c && c->kind == DPY_CTL_BUTTON && (c->style & DPY_BS_KIND) == DPY_BS_RADIO;
    };
    auto it = std::find(sib.begin(), sib.end(), w);
    size_t i = (size_t)(it - sib.begin()), lo = i, hi = i;
    while (lo > 0 && is_radio(sib[lo - 1]))
        lo--;
    while (hi + 1 < sib.size() && is_radio(sib[hi + 1]))
        hi++;
    // dpy_button_set_check sends nothing to the parent, so the parent hears just about the button
    // that was clicked.
    for (size_t k = lo; k <= hi; k++)
        if (k != i)
            dpy_button_set_check(sib[k]->id, 0);
}

void button_paint(DpyWindow win, Ctl *c)
{
    DpyDC *dc = dpy_get_dc(win);
    dpy_select_font(dc, c->font);
    DpyRect r = client(win);
    bool enabled = dpy_is_enabled(win);
    std::string t = dpy_get_title(win);
    int kind = c->style & DPY_BS_KIND;
    int th = font_h(c->font);
    // An owner-drawn button gets no look from here: the parent draws the whole of it from this
    // item, which lives on the stack and is good only during the send.
    if (kind == DPY_BS_OWNERDRAW) {
        DpyDrawItem di{DPY_ODT_BUTTON, c->id, win, 0, 0, dc, r, c->down && c->inside, !enabled};
        if (DpyWindow parent = dpy_get_parent(win))
            dpy_send(parent, DPY_DRAWITEM, (uintptr_t)c->id, (intptr_t)&di);
        return;
    }
    if (kind == DPY_BS_PUSH) {
        // A push button whose check was set through dpy_button_set_check stays sunken after the
        // mouse is released; button_click does not change check for this kind.
        bool pressed = (c->down && c->inside) || c->check;
        dpy_fill_rect(dc, 0, 0, r.w, r.h, dpy_sys_color(DPY_COLOR_BTNFACE));
        dpy_draw_edge(dc, 0, 0, r.w, r.h, pressed ? DPY_EDGE_SUNKEN : DPY_EDGE_RAISED, DPY_BF_RECT);
        int x = (r.w - text_w(c->font, t)) / 2 + (pressed ? 1 : 0);
        int y = (r.h - th) / 2 + (pressed ? 1 : 0);
        if (enabled)
            text(dc, x, y, t, 0);
        else
            grey_text(dc, x, y, t);
        return;
    }
    erase(win, dc, r);
    // The 13-pixel mark is centred in the height: a control 21 high puts it at y = 4. The label
    // starts at x = 17, which leaves a gap of 4.
    int bx = 0, by = (r.h - 13) / 2;
    bool pressed = c->down && c->inside;
    uint32_t fill = pressed || !enabled ? dpy_sys_color(DPY_COLOR_BTNFACE) : 0xFFFFFF;
    uint32_t mark = enabled ? 0 : dpy_sys_color(DPY_COLOR_BTNSHADOW);
    if (kind == DPY_BS_RADIO) {
        dpy_set_pen(dc, DPY_PEN_SOLID, dpy_sys_color(DPY_COLOR_BTNSHADOW));
        dpy_set_brush(dc, fill);
        dpy_ellipse(dc, bx, by, bx + 13, by + 13);
        if (c->check) {
            dpy_set_pen(dc, DPY_PEN_SOLID, mark);
            dpy_set_brush(dc, mark);
            dpy_ellipse(dc, bx + 4, by + 4, bx + 9, by + 9);
        }
    } else {
        dpy_fill_rect(dc, bx, by, 13, 13, fill);
        dpy_draw_edge(dc, bx, by, 13, 13, DPY_EDGE_SUNKEN, DPY_BF_RECT);
        if (c->check)
            for (int i = 0; i < 7; i++) { // a tick
                // Seven bars, each 3 pixels tall, form the tick. Their tops run by + 5, 6, 7 on
                // the way down, then by + 8, 7, 6, 5 on the way up.
                int yy = i < 3 ? by + 5 + i : by + 7 - (i - 2) + 2;
                dpy_fill_rect(dc, bx + 3 + i, yy, 1, 3, mark);
            }
    }
    int ty = (r.h - th) / 2;
    if (enabled)
        text(dc, 17, ty, t, 0);
    else
        grey_text(dc, 17, ty, t);
}

// Shared by mouse and space bar. A check box flips, a radio button is set even if it already was,
// and the other kinds keep their check. The state is changed before the notification, so a parent
// that calls dpy_button_checked in its handler reads the new value; the notification comes last
// because the parent may destroy the button in it.
void button_click(DpyWindow win, Ctl *c)
{
    int kind = c->style & DPY_BS_KIND;
    if (kind == DPY_BS_CHECK)
        c->check = !c->check;
    else if (kind == DPY_BS_RADIO) {
        c->check = 1;
        radio_group_clear(win);
    }
    dpy_invalidate(win, nullptr);
    notify(win, DPY_BN_CLICKED);
}

intptr_t button_proc(DpyWindow win, Ctl *c, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    DpyRect r = client(win);
    switch (msg) {
    case DPY_PAINT:
        button_paint(win, c);
        dpy_validate(win);
        return 0;
    case DPY_LBUTTONDOWN:
        if (!(c->style & DPY_CTL_NOFOCUS))
            dpy_set_focus(win);
        // Moving the focus can run other code that destroys this button, so the record is fetched
        // again before it is written.
        if (!(c = ctl(win)))
            return 0;
        c->down = c->inside = true;
        // Capture keeps mouse messages coming once the pointer has left the button, which the move
        // and release cases need to follow it.
        dpy_set_capture(win);
        dpy_invalidate(win, nullptr);
        return 0;
    case DPY_MOUSEMOVE:
        if (c->down) {
            int x = dpy_lo_word(lp), y = dpy_hi_word(lp);
            bool in = x >= 0 && y >= 0 && x < r.w && y < r.h;
            // Repaints when the pointer crosses the border and not on each move; the button pops
            // up outside and sinks again on return.
            if (in != c->inside) {
                c->inside = in;
                dpy_invalidate(win, nullptr);
            }
        }
        return 0;
    case DPY_LBUTTONUP:
        if (c->down) {
            // inside is saved and both flags are cleared before anything else runs. A release
            // outside the button cancels the press without a click.
            bool in = c->inside;
            c->down = c->inside = false;
            if (dpy_get_capture() == win)
                dpy_release_capture();
            dpy_invalidate(win, nullptr);
            if (in)
                button_click(win, c);
        }
        return 0;
    case DPY_CHAR:
        // A space acts at once as a full click, with no pressed look in between.
        if (wp == ' ')
            button_click(win, c);
        return 0;
    default:
        return dpy_default_proc(win, msg, wp, lp);
    }
}

// ---- statics ----------------------------------------------------------------------

intptr_t static_proc(DpyWindow win, Ctl *c, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    switch (msg) {
    case DPY_PAINT: {
        DpyDC *dc = dpy_get_dc(win);
        dpy_select_font(dc, c->font);
        DpyRect r = client(win);
        erase(win, dc, r);
        int inset = 0;
        if (c->style & DPY_SS_EDGE) {
            // Dark lines at the top and left and light ones at the bottom and right give a
            // one-pixel sunken border. Left and right aligned text then moves in by inset to stay
            // off it.
            uint32_t sh = dpy_sys_color(DPY_COLOR_BTNSHADOW), hi = dpy_sys_color(DPY_COLOR_BTNHILIGHT);
            dpy_fill_rect(dc, 0, 0, r.w, 1, sh);
            dpy_fill_rect(dc, 0, 0, 1, r.h, sh);
            dpy_fill_rect(dc, 0, r.h - 1, r.w, 1, hi);
            dpy_fill_rect(dc, r.w - 1, 0, 1, r.h, hi);
            inset = 1;
        }
        std::string t = dpy_get_title(win);
        int tw = text_w(c->font, t), x;
        switch (c->style & DPY_SS_ALIGN) {
        case DPY_SS_CENTER: x = (r.w - tw) / 2; break;
        case DPY_SS_RIGHT: x = r.w - tw - inset; break;
        default: x = inset; break;
        }
        int y = (r.h - font_h(c->font)) / 2;
        if (dpy_is_enabled(win))
            text(dc, x, y, t, 0);
        else
            grey_text(dc, x, y, t);
        dpy_validate(win);
        return 0;
    }
    case DPY_LBUTTONDOWN:
        // Without DPY_SS_NOTIFY the press is swallowed and the parent is told nothing.
        if (c->style & DPY_SS_NOTIFY)
            notify(win, DPY_STN_CLICKED);
        return 0;
    default:
        return dpy_default_proc(win, msg, wp, lp);
    }
}

// ---- edits --------------------------------------------------------------------------

int edit_margin(const Ctl *c)
{
    // Painting, hit testing and the width check in edit_replace all take the margin from here; if
    // they differed, a click would put the caret beside the letter pointed at.
    return (c->style & NOFRAME) ? 1 : 3;
}

// Turns an x position into a caret index from 0 to the text length by comparing it with the middle
// of each character. With margin 3 and a first character 8 wide, the middle is (0 + 8 + 1) / 2 =
// 4, so x up to 6 gives 0 and x = 7 goes on to the next character. Positions count bytes.
int edit_hit(DpyWindow win, Ctl *c, int x)
{
    std::string t = dpy_get_title(win);
    int m = edit_margin(c);
    for (size_t i = 0; i < t.size(); i++) {
        int a = text_w(c->font, t, i), b = text_w(c->font, t, i + 1);
        if (x - m < (a + b + 1) / 2)
            return (int)i;
    }
    return (int)t.size();
}

void edit_paint(DpyWindow win, Ctl *c)
{
    DpyDC *dc = dpy_get_dc(win);
    dpy_select_font(dc, c->font);
    DpyRect r = client(win);
    bool enabled = dpy_is_enabled(win);
    dpy_fill_rect(dc, 0, 0, r.w, r.h, enabled ? 0xFFFFFF : dpy_sys_color(DPY_COLOR_BTNFACE));
    if (!(c->style & NOFRAME))
        dpy_draw_edge(dc, 0, 0, r.w, r.h, DPY_EDGE_SUNKEN, DPY_BF_RECT);
    std::string t = dpy_get_title(win);
    int m = edit_margin(c), th = font_h(c->font), y = (r.h - th) / 2;
    // The caret may stand before or after the anchor, depending on how the selection was made, so
    // they are put in order before drawing.
    int s = std::min(c->caret, c->anchor), e = std::max(c->caret, c->anchor);
    // Allows one pixel beyond the margin on both sides, so a framed edit draws text from x = 2 to
    // r.w - 2 and long text does not run over the border.
    DpyRect clip{m - 1, 0, r.w - 2 * (m - 1), r.h};
    dpy_set_clip(dc, &clip);
    if (!enabled) {
        grey_text(dc, m, y, t);
    } else {
        text(dc, m, y, t, 0);
        // The selected part is painted a second time over the plain text, on a highlight bar. It
        // shows while the edit has the focus; the caret and anchor themselves are kept without it.
        if (c->focused && e > s) {
            int x0 = m + text_w(c->font, t, s), x1 = m + text_w(c->font, t, e);
            dpy_fill_rect(dc, x0, y, x1 - x0, th, dpy_sys_color(DPY_COLOR_HIGHLIGHT));
            text(dc, x0, y, t.substr(s, e - s), dpy_sys_color(DPY_COLOR_HIGHLIGHTTEXT));
        }
        if (c->focused)
            dpy_fill_rect(dc, m + text_w(c->font, t, c->caret), y, 1, th, 0);
    }
    dpy_set_clip(dc, nullptr);
}

// The one route by which typing, Backspace and Delete change the text: it swaps the selection for
// with, and an empty with deletes. Caret and anchor must lie within the text, since substr throws
// when asked to start past the end; dpy_control_set_text and dpy_edit_set_sel keep them there.
void edit_replace(DpyWindow win, Ctl *c, const std::string &with)
{
    std::string t = dpy_get_title(win);
    int s = std::min(c->caret, c->anchor), e = std::max(c->caret, c->anchor);
    std::string n = t.substr(0, s) + with + t.substr(e);
    // Without automatic horizontal scrolling the field takes no more than it can show.
    if (!with.empty() && text_w(c->font, n) > client(win).w - 2 * edit_margin(c)) {
        // The whole insertion is refused, with text and selection left as they were. Deletions
        // skip the width test, so text that was set too long can still be shortened.
        dpy_beep(-1, 100);
        return;
    }
    // Backspace at the start or Delete at the end arrives here with nothing selected; stopping now
    // spares the parent a change note for unchanged text.
    if (n == t && with.empty() && s == e)
        return;
    // Text, caret and repaint are settled before DPY_EN_CHANGE goes out, so the parent's handler
    // sees the new text and may set another.
    dpy_set_title(win, n.c_str());
    c->caret = c->anchor = s + (int)with.size();
    dpy_invalidate(win, nullptr);
    notify(win, DPY_EN_CHANGE);
}

intptr_t edit_proc(DpyWindow win, Ctl *c, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    int len = (int)strlen(dpy_get_title(win));
    switch (msg) {
    case DPY_PAINT:
        edit_paint(win, c);
        dpy_validate(win);
        return 0;
    case DPY_SETFOCUS:
        c->focused = true;
        dpy_invalidate(win, nullptr);
        notify(win, DPY_EN_SETFOCUS);
        return 0;
    case DPY_KILLFOCUS:
        c->focused = false;
        // The key-up for Shift may go to the window that has the focus next, so the flag is
        // dropped here; otherwise the edit would go on extending selections when it got the focus
        // back.
        c->shift = false;
        dpy_invalidate(win, nullptr);
        notify(win, DPY_EN_KILLFOCUS);
        return 0;
    case DPY_LBUTTONDOWN: {
        if (!c->focused)
            dpy_set_focus(win);
        // The focus notes sent to the parent may have destroyed the edit, hence the second lookup.
        if (!(c = ctl(win)))
            return 0;
        c->caret = edit_hit(win, c, dpy_lo_word(lp));
        // With Shift held the old anchor stays, so the click stretches the selection to the new
        // caret. Dragging works the same way: it moves the caret and leaves the anchor.
        if (!(wp & DPY_MK_SHIFT))
            c->anchor = c->caret;
        c->dragging = true;
        dpy_set_capture(win);
        dpy_invalidate(win, nullptr);
        return 0;
    }
    case DPY_MOUSEMOVE:
        if (c->dragging) {
            int k = edit_hit(win, c, dpy_lo_word(lp));
            if (k != c->caret) {
                c->caret = k;
                dpy_invalidate(win, nullptr);
            }
        }
        return 0;
    case DPY_LBUTTONUP:
        if (c->dragging) {
            c->dragging = false;
            if (dpy_get_capture() == win)
                dpy_release_capture();
        }
        return 0;
    case DPY_KEYDOWN: {
        int k = -1;
        switch ((int)wp) {
        case DPY_VK_SHIFT: c->shift = true; return 0;
        case DPY_VK_LEFT: k = std::max(0, c->caret - 1); break;
        case DPY_VK_RIGHT: k = std::min(len, c->caret + 1); break;
        case DPY_VK_HOME: k = 0; break;
        case DPY_VK_END: k = len; break;
        case DPY_VK_DELETE:
            // With nothing selected, the character after the caret is selected first, so that
            // edit_replace has one byte to remove. At the end of the text the selection stays
            // empty and edit_replace does nothing.
            if (c->caret == c->anchor && c->caret < len)
                c->anchor = c->caret + 1;
            edit_replace(win, c, "");
            return 0;
        default: return 0;
        }
        // An arrow without Shift closes a selection at the side it points to instead of moving by
        // one: with anchor 2 and caret 5, Left gives 2 and Right gives 5.
        if (!c->shift && c->caret != c->anchor && (wp == DPY_VK_LEFT || wp == DPY_VK_RIGHT))
            k = wp == DPY_VK_LEFT ? std::min(c->caret, c->anchor) : std::max(c->caret, c->anchor);
        c->caret = k;
        // With Shift held the anchor stays behind and the selection grows or shrinks by the move.
        if (!c->shift)
            c->anchor = k;
        dpy_invalidate(win, nullptr);
        return 0;
    }
    case DPY_KEYUP:
        if (wp == DPY_VK_SHIFT)
            c->shift = false;
        return 0;
    case DPY_CHAR: {
        int ch = (int)(wp & 0xFF);
        // Backspace mirrors Delete: with nothing selected it first selects the byte before the
        // caret, and at position 0 it changes nothing.
        if (ch == 8) {
            if (c->caret == c->anchor && c->caret > 0)
                c->anchor = c->caret - 1;
            edit_replace(win, c, "");
        } else if (ch == 1) { // Ctrl+A
            dpy_edit_set_sel(win, 0, -1);
        } else if (ch >= 32) {
            // Control characters other than Backspace and Ctrl+A fall through without effect, so
            // Return or Tab puts nothing in the text.
            edit_replace(win, c, std::string(1, (char)ch));
        }
        return 0;
    }
    default:
        return dpy_default_proc(win, msg, wp, lp);
    }
}

// ---- scroll bars --------------------------------------------------------------------

struct Bar {
    bool vert;
    // Pixels measured along the bar, except thick, which is across it, and posmax, the highest
    // position that can be reached. a is the length of an arrow box, and thumb_at counts from the
    // start of the bar, not of the track.
    int len, thick, a, track, thumb_at, thumb, posmax;
    bool live;
};

// Painting, hit testing and dragging share this layout. For a vertical bar 16 by 116 with max 99,
// page 10 and pos 45: a = 16, track = 84, posmax = 90, thumb = 84 * 10 / 100 = 8, the room left is
// 76, and thumb_at = 16 + 45 * 76 / 90 = 54.
Bar bar_geometry(DpyWindow win, const Ctl *c, int pos)
{
    DpyRect r = client(win);
    Bar b;
    b.vert = c->style & DPY_CTL_VERT;
    b.len = b.vert ? r.h : r.w;
    b.thick = b.vert ? r.w : r.h;
    // On a very short bar the two arrows split the length between them and the track shrinks to 0.
    b.a = std::min(b.thick, b.len / 2);
    b.track = std::max(0, b.len - 2 * b.a);
    // Positions run from 0 to max inclusive and a page covers page of them, so the last useful
    // position shows max at its far end: max 19 and page 8 give 12.
    b.posmax = std::max(0, c->max - std::max(0, c->page - 1));
    // A bar whose page covers the whole range has nothing to scroll and goes dead: greyed arrows,
    // no thumb, and presses ignored.
    b.live = dpy_is_enabled(win) && (c->page > 0 ? c->page <= c->max : c->max > 0);
    // The thumb is to the track as the page is to the range, but at least 8 pixels so it can be
    // grabbed; with no page it is as long as the bar is thick. The 64-bit product avoids overflow
    // on large ranges.
    b.thumb = c->page > 0 ? std::max(8, (int)((int64_t)b.track * c->page / (c->max + 1))) : b.thick;
    b.thumb = std::min(b.thumb, b.track);
    int room = b.track - b.thumb;
    int p = std::max(0, std::min(pos, b.posmax));
    b.thumb_at = b.a + (b.posmax > 0 ? (int)((int64_t)p * room / b.posmax) : 0);
    // A track shorter than the smallest thumb also makes the bar dead.
    if (b.track < 8)
        b.live = b.live && false;
    return b;
}

void bar_paint(DpyWindow win, Ctl *c)
{
    DpyDC *dc = dpy_get_dc(win);
    // During a thumb drag the thumb follows track_pos. pos itself stays as the owner last set it,
    // because this control does not change its own pos; the owner does so with dpy_range_set or
    // dpy_range_set_pos.
    Bar b = bar_geometry(win, c, c->drag == 5 ? c->track_pos : c->pos);
    // Turns a stretch along the bar into a rectangle, so the drawing below is written once for
    // both directions.
    auto rect = [&](int at, int n) { return b.vert ? DpyRect{0, at, b.thick, n} : DpyRect{at, 0, n, b.thick}; };
    const uint32_t tile[4] = {dpy_sys_color(DPY_COLOR_BTNFACE), dpy_sys_color(DPY_COLOR_BTNHILIGHT),
                              dpy_sys_color(DPY_COLOR_BTNHILIGHT), dpy_sys_color(DPY_COLOR_BTNFACE)};
    DpyRect t = rect(b.a, b.track);
    dpy_fill_rect_pattern(dc, t.x, t.y, t.w, t.h, tile, 2, 2);
    if (b.live && c->drag >= 3 && c->drag <= 4) { // the pressed part of the track shows dark
        DpyRect p = c->drag == 3 ? rect(b.a, b.thumb_at - b.a) : rect(b.thumb_at + b.thumb, b.a + b.track - b.thumb_at - b.thumb);
        dpy_fill_rect(dc, p.x, p.y, p.w, p.h, dpy_sys_color(DPY_COLOR_BTNDKSHADOW));
    }
    arrow_box(dc, rect(0, b.a), b.vert ? 0 : 2, c->drag == 1, b.live);
    arrow_box(dc, rect(b.len - b.a, b.a), b.vert ? 1 : 3, c->drag == 2, b.live);
    if (b.live && b.thumb > 0) {
        DpyRect th = rect(b.thumb_at, b.thumb);
        dpy_draw_edge(dc, th.x, th.y, th.w, th.h, DPY_EDGE_RAISED, DPY_BF_RECT | DPY_BF_MIDDLE);
    }
}

// Codes of the parts the pointer is on: as in Ctl::drag.
int bar_part(const Bar &b, int at)
{
    // In the bar worked out at bar_geometry, 0 to 15 is the first arrow, 16 to 53 the track before
    // the thumb, 54 to 61 the thumb, 62 to 99 the track after it, and 100 to 115 the second arrow.
    if (at < b.a)
        return 1;
    if (at >= b.len - b.a)
        return 2;
    if (at < b.thumb_at)
        return 3;
    if (at >= b.thumb_at + b.thumb)
        return 4;
    return 5;
}

// Asks the owner to scroll and leaves pos alone; an owner that ignores the note leaves the bar
// where it was.
void bar_step(DpyWindow win, Ctl *c)
{
    static const int codes[] = {0, DPY_SB_LINEUP, DPY_SB_LINEDOWN, DPY_SB_PAGEUP, DPY_SB_PAGEDOWN};
    if (c->drag >= 1 && c->drag <= 4)
        scroll_note(win, codes[c->drag], c->pos);
}

intptr_t scrollbar_proc(DpyWindow win, Ctl *c, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    switch (msg) {
    case DPY_PAINT:
        bar_paint(win, c);
        dpy_validate(win);
        return 0;
    case DPY_LBUTTONDOWN: {
        Bar b = bar_geometry(win, c, c->pos);
        if (!b.live)
            return 0;
        int at = b.vert ? dpy_hi_word(lp) : dpy_lo_word(lp);
        c->drag = bar_part(b, at);
        dpy_set_capture(win);
        dpy_invalidate(win, nullptr);
        if (c->drag == 5) {
            // Remembers where on the thumb it was gripped, so that the thumb does not jump to the
            // pointer on the first move.
            c->drag_off = at - b.thumb_at;
            c->track_pos = c->pos;
            return 0;
        }
        // The timer is started before the first step because the step runs the owner's code, after
        // which the bar may be gone. The first wait is 350; the timer case then sets 50 for a
        // faster repeat.
        dpy_set_timer(win, REPEAT_TIMER, 350);
        bar_step(win, c);
        return 0;
    }
    case DPY_TIMER:
        if (wp == REPEAT_TIMER && c->drag) {
            dpy_set_timer(win, REPEAT_TIMER, 50);
            // paging stops when the thumb reaches the pointer
            DpyRect s = dpy_get_screen_client(win);
            int px, py;
            dpy_get_cursor_pos(&px, &py);
            Bar b = bar_geometry(win, c, c->pos);
            // The cursor is in screen coordinates, so the window's own screen origin is taken off
            // before the part is looked up.
            int part = bar_part(b, b.vert ? py - s.y : px - s.x);
            // An arrow repeats for as long as the button is held, even with the pointer off it.
            // Paging needs the pointer to be still on the same side of the thumb, or the thumb
            // would swing back and forth around it.
            if (c->drag <= 2 || part == c->drag)
                bar_step(win, c);
        }
        return 0;
    case DPY_MOUSEMOVE:
        if (c->drag == 5) {
            Bar b = bar_geometry(win, c, c->pos);
            // Where the thumb's start should now be, counted from the start of the track.
            int at = (b.vert ? dpy_hi_word(lp) : dpy_lo_word(lp)) - c->drag_off - b.a;
            int room = b.track - b.thumb;
            // The reverse of the sum in bar_geometry, rounded to the nearest position: with room
            // 76 and posmax 90, at = 38 gives (3420 + 38) / 76 = 45. The next line clamps a
            // pointer dragged past either end.
            int p = room > 0 ? (int)(((int64_t)at * b.posmax + room / 2) / room) : 0;
            p = std::max(0, std::min(p, b.posmax));
            if (p != c->track_pos) {
                c->track_pos = p;
                dpy_invalidate(win, nullptr);
                scroll_note(win, DPY_SB_THUMBTRACK, p);
            }
        }
        return 0;
    case DPY_LBUTTONUP:
        if (c->drag) {
            // The drag state is cleared and the timer stopped before the owner is told, so nothing
            // goes on repeating if the owner's handler runs for long. The part is kept in d to
            // know whether a final thumb position is due.
            int d = c->drag;
            c->drag = 0;
            dpy_kill_timer(win, REPEAT_TIMER);
            if (dpy_get_capture() == win)
                dpy_release_capture();
            dpy_invalidate(win, nullptr);
            if (d == 5)
                scroll_note(win, DPY_SB_THUMBPOSITION, c->track_pos);
            // The owner may have destroyed the bar on the previous note. DPY_SB_ENDSCROLL closes
            // arrow, page and thumb presses alike.
            if ((c = ctl(win)))
                scroll_note(win, DPY_SB_ENDSCROLL, c->pos);
        }
        return 0;
    default:
        return dpy_default_proc(win, msg, wp, lp);
    }
}

// ---- track bars ---------------------------------------------------------------------

const int THUMB = 14;

int track_len(DpyWindow win, const Ctl *c)
{
    DpyRect r = client(win);
    return (c->style & DPY_CTL_VERT) ? r.h : r.w;
}

// Pixel at which the thumb starts. The whole range 0 to max is usable here, since page is just a
// step size: with length 114, max 10 and pos 5, the room is 100 and the thumb starts at 50.
int track_thumb_at(DpyWindow win, const Ctl *c)
{
    int room = track_len(win, c) - THUMB;
    return c->max > 0 && room > 0 ? (int)((int64_t)c->pos * room / c->max) : 0;
}

void trackbar_paint(DpyWindow win, Ctl *c)
{
    DpyDC *dc = dpy_get_dc(win);
    DpyRect r = client(win);
    erase(win, dc, r);
    bool vert = c->style & DPY_CTL_VERT;
    int len = track_len(win, c), thick = vert ? r.w : r.h;
    int mid = thick / 2;
    // The groove is set in by half a thumb, 7 pixels, at both ends, because that is how far the
    // thumb's middle can travel.
    if (vert)
        dpy_draw_edge(dc, mid - 2, THUMB / 2, 4, len - THUMB, DPY_EDGE_SUNKEN, DPY_BF_RECT);
    else
        dpy_draw_edge(dc, THUMB / 2, mid - 2, len - THUMB, 4, DPY_EDGE_SUNKEN, DPY_BF_RECT);
    int at = track_thumb_at(win, c);
    int tt = std::max(4, thick - 6);
    DpyRect th = vert ? DpyRect{(thick - tt) / 2, at, tt, THUMB} : DpyRect{at, (thick - tt) / 2, THUMB, tt};
    dpy_draw_edge(dc, th.x, th.y, th.w, th.h, DPY_EDGE_RAISED, DPY_BF_RECT | DPY_BF_MIDDLE);
    if (c->focused) {
        dpy_set_pen(dc, DPY_PEN_DOT, 0);
        dpy_frame(dc, 0, 0, r.w, r.h);
    }
}

// Unlike a scroll bar, a track bar stores its own position and then reports it. The note goes out
// even when clamping left the position unchanged, and it comes last because the parent may destroy
// the control in it.
void track_move(DpyWindow win, Ctl *c, int code, int to)
{
    to = std::max(0, std::min(to, c->max));
    c->pos = to;
    dpy_invalidate(win, nullptr);
    scroll_note(win, code, to);
}

intptr_t trackbar_proc(DpyWindow win, Ctl *c, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    bool vert = c->style & DPY_CTL_VERT;
    switch (msg) {
    case DPY_PAINT:
        trackbar_paint(win, c);
        dpy_validate(win);
        return 0;
    case DPY_SETFOCUS:
    case DPY_KILLFOCUS:
        c->focused = msg == DPY_SETFOCUS;
        dpy_invalidate(win, nullptr);
        return 0;
    case DPY_LBUTTONDOWN: {
        if (!(c->style & DPY_CTL_NOFOCUS))
            dpy_set_focus(win);
        if (!(c = ctl(win)))
            return 0;
        int at = vert ? dpy_hi_word(lp) : dpy_lo_word(lp);
        int ta = track_thumb_at(win, c);
        dpy_set_capture(win);
        // A press on the thumb starts a drag and sends nothing until the position changes.
        if (at >= ta && at < ta + THUMB) {
            c->drag = 5;
            c->drag_off = at - ta;
            return 0;
        }
        // A press beside the thumb moves one page that way at once; the timer then repeats it.
        c->drag = at < ta ? 3 : 4;
        dpy_set_timer(win, REPEAT_TIMER, 350);
        track_move(win, c, c->drag == 3 ? DPY_SB_PAGEUP : DPY_SB_PAGEDOWN,
                   c->pos + (c->drag == 3 ? -1 : 1) * std::max(1, c->page));
        return 0;
    }
    case DPY_TIMER:
        if (wp == REPEAT_TIMER && (c->drag == 3 || c->drag == 4)) {
            dpy_set_timer(win, REPEAT_TIMER, 50);
            DpyRect s = dpy_get_screen_client(win);
            int px, py;
            dpy_get_cursor_pos(&px, &py);
            int at = vert ? py - s.y : px - s.x, ta = track_thumb_at(win, c);
            // Stops paging once the thumb has reached or passed the pointer, while the timer goes
            // on, so moving the pointer further starts it again.
            if ((c->drag == 3 && at < ta) || (c->drag == 4 && at >= ta + THUMB))
                track_move(win, c, c->drag == 3 ? DPY_SB_PAGEUP : DPY_SB_PAGEDOWN,
                           c->pos + (c->drag == 3 ? -1 : 1) * std::max(1, c->page));
        }
        return 0;
    case DPY_MOUSEMOVE:
        if (c->drag == 5) {
            int room = track_len(win, c) - THUMB;
            int at = (vert ? dpy_hi_word(lp) : dpy_lo_word(lp)) - c->drag_off;
            // Rounds to the nearest position: with room 100 and max 10, a thumb start of 47 gives
            // (470 + 50) / 100 = 5.
            int p = room > 0 ? (int)(((int64_t)at * c->max + room / 2) / room) : 0;
            p = std::max(0, std::min(p, c->max));
            if (p != c->pos)
                track_move(win, c, DPY_SB_THUMBTRACK, p);
        }
        return 0;
    case DPY_LBUTTONUP:
        if (c->drag) {
            int d = c->drag;
            c->drag = 0;
            dpy_kill_timer(win, REPEAT_TIMER);
            if (dpy_get_capture() == win)
                dpy_release_capture();
            if (d == 5)
                scroll_note(win, DPY_SB_THUMBPOSITION, c->pos);
            if ((c = ctl(win)))
                scroll_note(win, DPY_SB_ENDSCROLL, c->pos);
        }
        return 0;
    case DPY_KEYDOWN: {
        int d = 0;
        switch ((int)wp) {
        // Left and Up lower the value and Right and Down raise it, whichever way the bar lies.
        case DPY_VK_LEFT: case DPY_VK_UP: d = -1; break;
        case DPY_VK_RIGHT: case DPY_VK_DOWN: d = 1; break;
        default: return 0;
        }
        track_move(win, c, d < 0 ? DPY_SB_LINEUP : DPY_SB_LINEDOWN, c->pos + d * std::max(1, c->line));
        // A key press is a complete scroll of its own, so the end note follows directly, if the
        // parent has not destroyed the control by then.
        if ((c = ctl(win)))
            scroll_note(win, DPY_SB_ENDSCROLL, c->pos);
        return 0;
    }
    default:
        return dpy_default_proc(win, msg, wp, lp);
    }
}

// ---- list boxes -----------------------------------------------------------------------

int list_rows(DpyWindow win, const Ctl *c)
{
    // Rows that fit completely between the one-pixel borders: a height of 100 with rows of 16
    // gives 98 / 16 = 6. The result is at least 1, so a tiny list can still be scrolled and paged.
    return std::max(1, (client(win).h - 2) / std::max(1, c->item_h));
}

// Has to run after a change to the items, top, the row height or the size. It pulls top back into
// range, 0 when everything fits, and hands the result to the bar.
void list_sync_bar(DpyWindow win, Ctl *c)
{
    int rows = list_rows(win, c), n = (int)c->items.size();
    c->top = std::max(0, std::min(c->top, n - rows));
    if (c->bar) {
        // 20 items and 8 rows give the bar max 19 and page 8, whose last position is 12, the same
        // limit as n - rows for top.
        dpy_range_set(c->bar, std::max(0, n - 1), rows, c->top);
        // a drop-down list shows its bar only when it scrolls
        if (c->style & DPY_CTL_HOVER)
            dpy_show_window(c->bar, n > rows ? DPY_SW_SHOW : DPY_SW_HIDE);
    }
    dpy_invalidate(win, nullptr);
}

// Scrolls by the least that brings row i into view: with 6 rows and top 0, row 8 moves top to 3. A
// negative i, for no selection, leaves the list where it is.
void list_show(DpyWindow win, Ctl *c, int i)
{
    int rows = list_rows(win, c);
    if (i < 0)
        return;
    if (i < c->top)
        c->top = i;
    else if (i >= c->top + rows)
        c->top = i - rows + 1;
    list_sync_bar(win, c);
}

void list_paint(DpyWindow win, Ctl *c)
{
    DpyDC *dc = dpy_get_dc(win);
    dpy_select_font(dc, c->font);
    DpyRect r = client(win);
    // A hidden bar takes no width, so the rows of a drop-down list that does not scroll reach the
    // right border.
    int bw = c->bar && dpy_is_visible(c->bar) ? dpy_get_client_rect(c->bar).w : 0;
    dpy_set_pen(dc, DPY_PEN_SOLID, 0);
    dpy_frame(dc, 0, 0, r.w, r.h);
    bool enabled = dpy_is_enabled(win);
    DpyRect in{1, 1, r.w - 2 - bw, r.h - 2};
    dpy_fill_rect(dc, in.x, in.y, in.w, in.h, enabled ? 0xFFFFFF : dpy_sys_color(DPY_COLOR_BTNFACE));
    dpy_set_clip(dc, &in);
    int th = font_h(c->font);
    // Goes on while a row starts inside the frame, so the last one may be cut off by the clip;
    // list_rows does not count such a row.
    for (int i = c->top, y = 1; i < (int)c->items.size() && y < r.h - 1; i++, y += c->item_h) {
        const std::string &t = c->items[i];
        int ty = y + (c->item_h - th) / 2;
        // A disabled list shows no highlight, though its selection is kept.
        if (i == c->sel && enabled) {
            dpy_fill_rect(dc, in.x, y, in.w, c->item_h, dpy_sys_color(DPY_COLOR_HIGHLIGHT));
            text(dc, 3, ty, t, dpy_sys_color(DPY_COLOR_HIGHLIGHTTEXT));
        } else if (enabled) {
            text(dc, 3, ty, t, 0);
        } else {
            grey_text(dc, 3, ty, t);
        }
    }
    dpy_set_clip(dc, nullptr);
}

// Gives the item under y, or -1 on the border and below the last item. With top 3 and rows of 16,
// y = 40 gives 3 + 39 / 16 = 5.
int list_row_at(DpyWindow win, Ctl *c, int y)
{
    if (y < 1)
        return -1;
    int i = c->top + (y - 1) / std::max(1, c->item_h);
    return i < (int)c->items.size() && y < client(win).h - 1 ? i : -1;
}

intptr_t list_proc(DpyWindow win, Ctl *c, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    // With this style the list is a combo box's drop-down: the highlight follows the mouse, no
    // press is needed first, and the parent is told at the release. Otherwise a press selects and
    // dragging goes on selecting.
    bool hover = c->style & DPY_CTL_HOVER;
    switch (msg) {
    case DPY_PAINT:
        list_paint(win, c);
        dpy_validate(win);
        return 0;
    case DPY_SIZE: {
        DpyRect r = client(win);
        if (c->bar)
            dpy_set_client_rect(c->bar, r.w - 1 - 16, 1, 16, std::max(0, r.h - 2));
        list_sync_bar(win, c);
        return 0;
    }
    case DPY_SETFOCUS:
    case DPY_KILLFOCUS:
        c->focused = msg == DPY_SETFOCUS;
        return 0;
    case DPY_LBUTTONDOWN:
    case DPY_MOUSEMOVE:
    case DPY_LBUTTONUP: {
        int i = list_row_at(win, c, dpy_hi_word(lp));
        int x = dpy_lo_word(lp);
        if (x < 0 || x >= client(win).w)
            i = -1;
        bool twice = false, again = false;
        if (msg == DPY_LBUTTONDOWN && !hover) {
            dpy_set_focus(win);
            if (!(c = ctl(win)))
                return 0;
            // Unsigned subtraction of the two times stays right when the counter wraps.
            uint32_t now = dpy_message_time();
            twice = i >= 0 && i == c->press_row && now - c->press_time < DPY_DOUBLE_CLICK_MS;
            // A single press on the row already selected has a note of its own, since no selection
            // change will be sent for it.
            again = !twice && i >= 0 && i == c->sel;
            // After a double click the row is forgotten, so a third quick press counts as a first
            // one.
            c->press_row = twice ? -1 : i;
            c->press_time = now;
            // The second press of a double click belongs to the row of the first: when the
            // rows were replaced or the selection moved since, it picks nothing shown now.
            if (twice && i != c->sel)
                return 0;
            c->dragging = true;
            dpy_set_capture(win);
        }
        // dragging is set for ordinary lists alone, so the release in a drop-down list passes on
        // to the choice below.
        if (msg == DPY_LBUTTONUP && c->dragging) {
            c->dragging = false;
            if (dpy_get_capture() == win)
                dpy_release_capture();
            return 0;
        }
        bool pick = hover ? (msg != DPY_LBUTTONDOWN) : (msg == DPY_LBUTTONDOWN || c->dragging);
        // While the pointer is outside the rows i is -1 and the last selection stays.
        if (i >= 0 && pick && i != c->sel) {
            c->sel = i;
            dpy_invalidate(win, nullptr);
            // In a drop-down list plain movement stays quiet, because drop_proc takes
            // DPY_LBN_SELCHANGE as the final choice.
            if (!hover)
                notify(win, DPY_LBN_SELCHANGE);
        }
        if (hover && msg == DPY_LBUTTONUP && i >= 0)
            notify(win, DPY_LBN_SELCHANGE);
        if (twice)
            notify(win, DPY_LBN_DBLCLK);
        else if (again)
            notify(win, DPY_LBN_RESELECT);
        return 0;
    }
    case DPY_MOUSEWHEEL: {
        // The signed upper 16 bits hold the turn, 120 to a notch. Two notches down, -240, move top
        // forward by 6 rows, and list_sync_bar then limits it.
        int notches = (int16_t)((wp >> 16) & 0xFFFF) / 120;
        c->top -= notches * 3;
        list_sync_bar(win, c);
        return 0;
    }
    case DPY_KEYDOWN: {
        int n = (int)c->items.size(), rows = list_rows(win, c), i = c->sel;
        switch ((int)wp) {
        case DPY_VK_UP: i = std::max(0, i - 1); break;
        case DPY_VK_DOWN: i = std::min(n - 1, i + 1); break;
        // A page key moves one row less than is shown, so one row of the old view remains as a
        // guide.
        case DPY_VK_PRIOR: i = std::max(0, i - rows + 1); break;
        case DPY_VK_NEXT: i = std::min(n - 1, i + rows - 1); break;
        case DPY_VK_HOME: i = 0; break;
        case DPY_VK_END: i = n - 1; break;
        default: return 0;
        }
        // With no items Down and End compute -1, and the test on n also keeps Up and Home from
        // selecting row 0 of nothing.
        if (n > 0 && i != c->sel) {
            c->sel = i;
            list_show(win, c, i);
            // Keys in a drop-down list just move the highlight; combo_drop reads the selection
            // when Return is pressed.
            if (!hover)
                notify(win, DPY_LBN_SELCHANGE);
        }
        return 0;
    }
    // Comes from the list's own bar, whose parent is the list. The bar does not move itself, so it
    // is list_sync_bar that puts its thumb at the new top.
    case DPY_VSCROLL: {
        int rows = list_rows(win, c), top = c->top;
        switch ((int)(wp & 0xFFFF)) {
        case DPY_SB_LINEUP: top--; break;
        case DPY_SB_LINEDOWN: top++; break;
        case DPY_SB_PAGEUP: top -= rows; break;
        case DPY_SB_PAGEDOWN: top += rows; break;
        case DPY_SB_THUMBTRACK:
        case DPY_SB_THUMBPOSITION: top = (int)((wp >> 16) & 0xFFFF); break;
        default: return 0;
        }
        c->top = top;
        list_sync_bar(win, c);
        return 0;
    }
    default:
        return dpy_default_proc(win, msg, wp, lp);
    }
}

// ---- combo boxes ------------------------------------------------------------------------

int combo_field_h(const Ctl *c)
{
    // One row of text with 3 pixels above and below, which matches where combo_paint and the
    // DPY_SIZE case place the text and the edit.
    return c->item_h + 6;
}

void combo_paint(DpyWindow win, Ctl *c)
{
    DpyDC *dc = dpy_get_dc(win);
    dpy_select_font(dc, c->font);
    DpyRect r = client(win);
    bool enabled = dpy_is_enabled(win);
    dpy_fill_rect(dc, 0, 0, r.w, r.h, enabled ? 0xFFFFFF : dpy_sys_color(DPY_COLOR_BTNFACE));
    dpy_draw_edge(dc, 0, 0, r.w, r.h, DPY_EDGE_SUNKEN, DPY_BF_RECT);
    arrow_box(dc, {r.w - 2 - ARROW_W, 2, ARROW_W, r.h - 4}, 1, c->dropped, enabled);
    // An editable combo box's text is drawn by its child edit.
    if (c->edit)
        return;
    std::string t = c->sel >= 0 && c->sel < (int)c->items.size() ? c->items[c->sel] : "";
    int th = font_h(c->font), y = (r.h - th) / 2;
    DpyRect field{3, 3, r.w - 6 - ARROW_W, r.h - 6};
    dpy_set_clip(dc, &field);
    if (!enabled) {
        grey_text(dc, 4, y, t);
    } else if (c->focused && !c->dropped) {
        dpy_fill_rect(dc, field.x, field.y, field.w, field.h, dpy_sys_color(DPY_COLOR_HIGHLIGHT));
        text(dc, 4, y, t, dpy_sys_color(DPY_COLOR_HIGHLIGHTTEXT));
    } else {
        text(dc, 4, y, t, 0);
    }
    dpy_set_clip(dc, nullptr);
}

// The result of one drop-down. It lives on combo_drop's stack and is reached through the popup's
// user pointer, so the popup has to be destroyed before that function returns.
struct Drop {
    DpyWindow list = 0;
    int chosen = -1;
};

intptr_t drop_proc(DpyWindow win, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg == DPY_COMMAND && (wp >> 16) == DPY_LBN_SELCHANGE) {
        auto *d = (Drop *)dpy_get_user(win);
        if (d)
            d->chosen = dpy_list_sel(d->list);
        return 0;
    }
    return dpy_default_proc(win, msg, wp, lp);
}

// Stores the choice without sending DPY_CBN_SELCHANGE; callers do that when the user made it. In
// an editable combo box the item's text is put into the edit, whose change note reaches the parent
// as DPY_CBN_EDITCHANGE. An index of -1 leaves the edit's text alone.
void combo_select(DpyWindow win, Ctl *c, int i)
{
    c->sel = i;
    if (c->edit && i >= 0 && i < (int)c->items.size()) {
        dpy_control_set_text(c->edit, c->items[i].c_str());
        dpy_edit_set_sel(c->edit, 0, -1);
    }
    dpy_invalidate(win, nullptr);
}

// Runs the whole life of the drop-down: builds a popup with a hover list, loops until the user
// picks or cancels, then reports. Other code runs during the loop, so c must not be used after it
// without a new lookup.
void combo_drop(DpyWindow win, Ctl *c)
{
    if (c->dropped || c->items.empty())
        return;
    DpyRect s = dpy_get_screen_client(win);
    int n = (int)c->items.size();
    // As tall as its rows need, up to list_h but not less than one row. With rows of 16 and list_h
    // 100, 3 items give 50 and 20 items give 100.
    int h = std::max(c->item_h + 2, std::min(c->list_h, n * c->item_h + 2));
    DpyCreate cr;
    cr.kind = DPY_FRAME_POPUP;
    cr.owner = dpy_top_level(win);
    cr.x = s.x;
    cr.y = s.y + s.h;
    cr.w = s.w;
    cr.h = h;
    cr.proc = drop_proc;
    cr.style = DPY_WS_TOPMOST;
    Drop d;
    cr.user = &d;
    DpyWindow pop = dpy_create_window(&cr);
    d.list = dpy_create_control(DPY_CTL_LIST, pop, 0, DPY_CTL_HOVER, 0, 0, s.w, h, nullptr);
    dpy_control_set_font(d.list, c->font);
    dpy_list_set_item_height(d.list, c->item_h);
    for (const std::string &t : c->items)
        dpy_list_add(d.list, t.c_str());
    // The selection comes after the items because dpy_list_set_sel turns an index beyond them into
    // -1.
    dpy_list_set_sel(d.list, c->sel);
    dpy_show_window(d.list, DPY_SW_SHOW);
    dpy_show_window(pop, DPY_SW_SHOW);
    c->dropped = true;
    dpy_invalidate(win, nullptr);
    bool chose = false;
    dpy_modal_loop(pop, [&](const DpyMsg &m) {
        // Relies on the mouse messages being numbered in one run from DPY_MOUSEMOVE to
        // DPY_MBUTTONUP.
        bool mouse = m.message >= DPY_MOUSEMOVE && m.message <= DPY_MBUTTONUP;
        // The list fills the frame: what reaches the frame itself is a press outside every
        // window, which the loop takes as the frame's.
        bool ours = m.window && m.window != pop && dpy_top_level(m.window) == pop;
        if (mouse || m.message == DPY_MOUSEWHEEL) {
            if (ours) {
                DpyMsg copy = m;
                dpy_dispatch(&copy);
                // Dispatching a release over a row makes the list notify drop_proc, which has
                // filled in chosen by now. A press on the list's scroll bar leaves it at -1 and
                // the loop goes on.
                if (d.chosen >= 0) {
                    chose = true;
                    return false;
                }
                return true;
            }
            // a press anywhere else closes the list
            return !(m.message == DPY_LBUTTONDOWN || m.message == DPY_RBUTTONDOWN || m.message == DPY_MBUTTONDOWN);
        }
        if (m.message == DPY_KEYDOWN) {
            if (m.wparam == DPY_VK_ESCAPE)
                return false;
            if (m.wparam == DPY_VK_RETURN) {
                d.chosen = dpy_list_sel(d.list);
                chose = d.chosen >= 0;
                return false;
            }
            // Keys are handed to the list directly, so it can be steered without having the focus.
            dpy_send(d.list, DPY_KEYDOWN, m.wparam, m.lparam);
        }
        return true;
    });
    dpy_destroy_window(pop);
    // The combo box may have been destroyed during the loop; d is local and still good.
    if (!(c = ctl(win)))
        return;
    c->dropped = false;
    dpy_invalidate(win, nullptr);
    notify(win, DPY_CBN_CLOSEUP);
    if (!(c = ctl(win)))
        return;
    // DPY_CBN_CLOSEUP has gone out in either case. A selection change follows only for a choice
    // that differs from the current one, so picking the same row again or pressing Escape reports
    // nothing more.
    if (chose && d.chosen != c->sel) {
        combo_select(win, c, d.chosen);
        notify(win, DPY_CBN_SELCHANGE);
    }
}

intptr_t combo_proc(DpyWindow win, Ctl *c, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    switch (msg) {
    case DPY_PAINT:
        combo_paint(win, c);
        dpy_validate(win);
        return 0;
    case DPY_SIZE: {
        // The height asked for includes the drop-down list; the field keeps its own.
        DpyRect r = dpy_get_client_rect(win);
        int fh = combo_field_h(c);
        if (r.h != fh) {
            // With rows of 16 the field is 22 high, so a requested height of 122 leaves 100 for
            // the list and the window shrinks to 22. Once the height matches, list_h is left alone
            // and the edit is fitted instead.
            c->list_h = std::max(0, r.h - fh);
            dpy_set_client_rect(win, r.x, r.y, r.w, fh);
            return 0;
        }
        if (c->edit)
            dpy_set_client_rect(c->edit, 3, 3, std::max(0, r.w - 6 - ARROW_W), fh - 6);
        return 0;
    }
    case DPY_SETFOCUS:
        // The focus is passed to the edit. Its own focus notes are then translated in the
        // DPY_COMMAND case, which is why the combo box stays silent here and on DPY_KILLFOCUS;
        // reporting both would tell the parent twice.
        if (c->edit) {
            dpy_set_focus(c->edit);
            return 0;
        }
        c->focused = true;
        dpy_invalidate(win, nullptr);
        notify(win, DPY_CBN_SETFOCUS);
        return 0;
    case DPY_KILLFOCUS:
        if (c->edit)
            return 0;
        c->focused = false;
        dpy_invalidate(win, nullptr);
        notify(win, DPY_CBN_KILLFOCUS);
        return 0;
    case DPY_COMMAND:
        // The edit's notes are sent on under the combo box's own id and window, so the parent need
        // not know about the child.
        if ((DpyWindow)lp == c->edit) {
            int note = (int)(wp >> 16);
            if (note == DPY_EN_SETFOCUS)
                notify(win, DPY_CBN_SETFOCUS);
            else if (note == DPY_EN_KILLFOCUS)
                notify(win, DPY_CBN_KILLFOCUS);
            else if (note == DPY_EN_CHANGE)
                notify(win, DPY_CBN_EDITCHANGE);
        }
        return 0;
    case DPY_LBUTTONDOWN:
        if (c->edit)
            dpy_set_focus(c->edit);
        else
            dpy_set_focus(win);
        // Taking the focus notifies the parent, which may have destroyed the combo box.
        if ((c = ctl(win)))
            combo_drop(win, c);
        return 0;
    case DPY_KEYDOWN: {
        int n = (int)c->items.size(), i = c->sel;
        if (wp == DPY_VK_UP)
            i = std::max(0, i - 1);
        else if (wp == DPY_VK_DOWN)
            i = std::min(n - 1, i + 1);
        else if (wp == DPY_VK_F1 + 3) { // F4 drops the list
            combo_drop(win, c);
            return 0;
        } else
            return 0;
        // Arrow keys on a closed combo box select at once. The test on n covers an empty list,
        // where Up would give 0.
        if (n > 0 && i != c->sel) {
            combo_select(win, c, i);
            notify(win, DPY_CBN_SELCHANGE);
        }
        return 0;
    }
    // Turning the wheel over a closed combo box leaves its selection as it is.
    case DPY_MOUSEWHEEL:
        return 0;
    default:
        return dpy_default_proc(win, msg, wp, lp);
    }
}

// The window procedure of all the controls here: it finds the record and hands the message on by
// kind. Messages that arrive while dpy_create_window is still running, or after
// dpy_controls_forget, find no record and get the default treatment.
intptr_t control_proc(DpyWindow win, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    Ctl *c = ctl(win);
    if (!c)
        return dpy_default_proc(win, msg, wp, lp);
    if (msg == DPY_ERASEBKGND)
        return 1; // each control paints all of itself
    switch (c->kind) {
    case DPY_CTL_BUTTON: return button_proc(win, c, msg, wp, lp);
    case DPY_CTL_STATIC: return static_proc(win, c, msg, wp, lp);
    case DPY_CTL_EDIT: return edit_proc(win, c, msg, wp, lp);
    case DPY_CTL_COMBO: return combo_proc(win, c, msg, wp, lp);
    case DPY_CTL_LIST: return list_proc(win, c, msg, wp, lp);
    case DPY_CTL_SCROLLBAR: return scrollbar_proc(win, c, msg, wp, lp);
    case DPY_CTL_TRACKBAR: return trackbar_proc(win, c, msg, wp, lp);
    default: return dpy_default_proc(win, msg, wp, lp);
    }
}

} // namespace

// Frees the record, so Ctl pointers still held for this id become invalid. The window itself is
// not touched, and an id that has no record does nothing.
void dpy_controls_forget(DpyWindow id)
{
    ctls.erase(id);
}

DpyWindow dpy_create_control(int kind, DpyWindow parent, int id, uint32_t style, int x, int y, int w, int h,
                             const char *txt)
{
    // The range test relies on the kinds being numbered without gaps from DPY_CTL_BUTTON to
    // DPY_CTL_TRACKBAR.
    if (kind < DPY_CTL_BUTTON || kind > DPY_CTL_TRACKBAR || !dpy_win(parent))
        return 0;
    auto c = std::make_unique<Ctl>();
    c->kind = kind;
    c->id = id;
    c->style = style;
    c->font = dpy_default_font();
    c->item_h = font_h(c->font) + 2;
    DpyCreate cr;
    cr.kind = DPY_FRAME_CHILD;
    cr.parent = parent;
    cr.x = x;
    cr.y = y;
    cr.w = w;
    cr.h = h;
    cr.title = txt ? txt : "";
    cr.proc = control_proc;
    DpyWindow win = dpy_create_window(&cr);
    if (!win)
        return 0;
    // Taken before the move, which leaves c empty. p stays good while the child controls below add
    // their own entries to the map.
    Ctl *p = c.get();
    ctls[win] = std::move(c);
    if (kind == DPY_CTL_EDIT)
        p->caret = p->anchor = 0;
    if (kind == DPY_CTL_LIST) {
        // The same place as the DPY_SIZE case gives it: 16 wide, inside the one-pixel border. The
        // list is its parent, so its scroll notes come to list_proc.
        p->bar = dpy_create_control(DPY_CTL_SCROLLBAR, win, 0, DPY_CTL_VERT, std::max(0, w - 17), 1, 16,
                                    std::max(0, h - 2), nullptr);
        dpy_show_window(p->bar, DPY_SW_SHOW);
        list_sync_bar(win, p);
    }
    if (kind == DPY_CTL_COMBO) {
        if (style & DPY_CBS_EDITABLE) {
            // The size of 10 by 10 is a placeholder; the DPY_SIZE call below fits the edit to the
            // field.
            p->edit = dpy_create_control(DPY_CTL_EDIT, win, DPY_COMBO_EDIT_ID, NOFRAME, 3, 3, 10, 10, nullptr);
            dpy_show_window(p->edit, DPY_SW_SHOW);
        }
        // Called by hand because the record did not exist while the window was being created. This
        // splits the requested height into field and drop-down list.
        control_proc(win, DPY_SIZE, 0, 0);
    }
    return win;
}

int dpy_control_kind(DpyWindow win)
{
    Ctl *c = ctl(win);
    return c ? c->kind : 0;
}

int dpy_control_id(DpyWindow win)
{
    Ctl *c = ctl(win);
    return c ? c->id : 0;
}

// Row height is not adjusted to the new font; use dpy_list_set_item_height for that. A null font
// is ignored.
void dpy_control_set_font(DpyWindow win, DpyFont *font)
{
    Ctl *c = ctl(win);
    if (!c || !font)
        return;
    c->font = font;
    if (c->edit)
        dpy_control_set_font(c->edit, font);
    dpy_invalidate(win, nullptr);
}

void dpy_control_set_text(DpyWindow win, const char *t)
{
    Ctl *c = ctl(win);
    if (!c)
        return;
    // An editable combo box keeps its text in the edit, so reading, writing and selecting text are
    // all forwarded there.
    if (c->edit) {
        dpy_control_set_text(c->edit, t);
        return;
    }
    dpy_set_title(win, t ? t : "");
    if (c->kind == DPY_CTL_EDIT) {
        int n = (int)std::string(dpy_get_title(win)).size();
        // The old caret could lie beyond the end of the new text, so both ends move to its end.
        c->caret = c->anchor = n;
        // Sent for text set by the program too, so a parent that sets this edit's text from its
        // own change handler will be called again.
        notify(win, DPY_EN_CHANGE);
    }
    dpy_invalidate(win, nullptr);
}

const char *dpy_control_text(DpyWindow win)
{
    Ctl *c = ctl(win);
    if (c && c->edit)
        return dpy_get_title(c->edit);
    return dpy_get_title(win);
}

int dpy_button_checked(DpyWindow win)
{
    Ctl *c = ctl(win);
    return c ? c->check : 0;
}

// Turns any nonzero value into 1 and tells the parent nothing. For a radio button it does not
// clear the rest of the group; that is done in button_click.
void dpy_button_set_check(DpyWindow win, int on)
{
    Ctl *c = ctl(win);
    if (!c || c->check == (on != 0))
        return;
    c->check = on != 0;
    dpy_invalidate(win, nullptr);
}

void dpy_edit_set_sel(DpyWindow win, int start, int end)
{
    Ctl *c = ctl(win);
    if (c && c->edit)
        return dpy_edit_set_sel(c->edit, start, end);
    if (!c || c->kind != DPY_CTL_EDIT)
        return;
    int n = (int)std::string(dpy_get_title(win)).size();
    // A negative end means the end of the text, so (0, -1) selects everything. start may still
    // come out greater than end; dpy_edit_get_sel puts the two in order.
    if (end < 0 || end > n)
        end = n;
    start = std::max(0, std::min(start, n));
    c->anchor = start;
    c->caret = end;
    dpy_invalidate(win, nullptr);
}

// Both pointers are written without a check, so neither may be null. A window that is not a
// control gives 0 and 0.
void dpy_edit_get_sel(DpyWindow win, int *start, int *end)
{
    Ctl *c = ctl(win);
    if (c && c->edit)
        return dpy_edit_get_sel(c->edit, start, end);
    *start = c ? std::min(c->caret, c->anchor) : 0;
    *end = c ? std::max(c->caret, c->anchor) : 0;
}

DpyWindow dpy_combo_edit(DpyWindow combo)
{
    Ctl *c = ctl(combo);
    return c ? c->edit : 0;
}

int dpy_combo_dropped(DpyWindow combo)
{
    Ctl *c = ctl(combo);
    return c && c->dropped;
}

// Serves lists and combo boxes. The text in an editable combo box's edit stays.
void dpy_list_reset(DpyWindow win)
{
    Ctl *c = ctl(win);
    if (!c)
        return;
    c->items.clear();
    c->sel = -1;
    c->top = 0;
    if (c->kind == DPY_CTL_LIST)
        list_sync_bar(win, c);
    dpy_invalidate(win, nullptr);
}

// Returns the index of the new item, or -1 if win is not a control.
int dpy_list_add(DpyWindow win, const char *t)
{
    Ctl *c = ctl(win);
    if (!c)
        return -1;
    c->items.push_back(t ? t : "");
    if (c->kind == DPY_CTL_LIST)
        list_sync_bar(win, c);
    return (int)c->items.size() - 1;
}

int dpy_list_count(DpyWindow win)
{
    Ctl *c = ctl(win);
    return c ? (int)c->items.size() : 0;
}

// The pointer leads into the stored item, so it holds until the items are changed or the control
// is forgotten.
const char *dpy_list_text(DpyWindow win, int i)
{
    Ctl *c = ctl(win);
    if (!c || i < 0 || i >= (int)c->items.size())
        return nullptr;
    return c->items[i].c_str();
}

// An index out of range clears the selection. No selection note is sent; a list scrolls the row
// into view, and a combo box updates its edit through combo_select.
void dpy_list_set_sel(DpyWindow win, int i)
{
    Ctl *c = ctl(win);
    if (!c)
        return;
    if (i < 0 || i >= (int)c->items.size())
        i = -1;
    if (c->kind == DPY_CTL_COMBO)
        combo_select(win, c, i);
    else {
        c->sel = i;
        if (c->kind == DPY_CTL_LIST)
            list_show(win, c, i);
    }
    dpy_invalidate(win, nullptr);
}

int dpy_list_sel(DpyWindow win)
{
    Ctl *c = ctl(win);
    return c ? c->sel : -1;
}

int dpy_list_top(DpyWindow win)
{
    Ctl *c = ctl(win);
    return c ? c->top : 0;
}

void dpy_list_set_item_height(DpyWindow win, int h)
{
    Ctl *c = ctl(win);
    if (!c || h <= 0)
        return;
    c->item_h = h;
    if (c->kind == DPY_CTL_COMBO) {
        DpyRect r = dpy_get_client_rect(win);
        // Asks for field plus list height, so the DPY_SIZE case splits it back into the same
        // list_h: a row height of 20 with list_h 100 requests 126, of which the field takes 26.
        dpy_set_client_rect(win, r.x, r.y, r.w, combo_field_h(c) + c->list_h);
    } else if (c->kind == DPY_CTL_LIST) {
        list_sync_bar(win, c);
    }
}

void dpy_range_set(DpyWindow win, int max, int page, int pos)
{
    Ctl *c = ctl(win);
    if (!c)
        return;
    c->max = std::max(0, max);
    c->page = std::max(0, page);
    // Limited by max alone; for a scroll bar, bar_geometry applies the tighter limit when it
    // places the thumb.
    c->pos = std::max(0, std::min(pos, c->max));
    dpy_invalidate(win, nullptr);
}

void dpy_range_set_pos(DpyWindow win, int pos)
{
    Ctl *c = ctl(win);
    if (!c)
        return;
    // A scroll bar stops where its last page begins, as in bar_geometry, while a track bar can go
    // right up to max. Neither this nor dpy_range_set notifies the parent, so both can be called
    // from a scroll handler.
    int top = c->kind == DPY_CTL_SCROLLBAR ? std::max(0, c->max - std::max(0, c->page - 1)) : c->max;
    c->pos = std::max(0, std::min(pos, top));
    dpy_invalidate(win, nullptr);
}

int dpy_range_pos(DpyWindow win)
{
    Ctl *c = ctl(win);
    return c ? c->pos : 0;
}

// The step an arrow key makes on a track bar, at least 1.
void dpy_range_set_line(DpyWindow win, int line)
{
    if (Ctl *c = ctl(win))
        c->line = std::max(1, line);
}
