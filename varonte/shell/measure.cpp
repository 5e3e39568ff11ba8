// The measure panel (start, end, size, length and angle of the last measure, or the
// corners of a rectangle) and the dialog that takes a point by numbers.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// PANEL is this panel's index in the panel records of main_prefs and its bit in the windows menu's
// open mask. Row r has its label at 1990 + r and its two fields at FIELD0 + 2r and FIELD0 + 2r +
// 1, so row 3 uses 1993, 2006 and 2007.
enum { PANEL = 4, W = 250, H = 140, ID_UNIT = 306, FIELD0 = 2000, CAPTION = 477 };
const uint32_t ON = WF_ENABLED | WF_VISIBLE;

// State of the one measure panel. win is null while it is closed; unit and mode outlive the
// window, so a reopened panel comes back with them, and docked is read again from the preferences
// at each opening. The measured points live in ui_state.measure, in pixels, and are formatted from
// there on every refresh.
struct Measure {
    XwWin *win;
    int unit;
    int mode; // 0 points, 1 rectangle
    bool docked;
};
Measure ms{nullptr, UNIT_PIXELS, 0, false};

// The panel's record in the preferences: x, y, width and height as 16-bit little-endian values at
// offsets 0, 2, 4 and 6, besides the bytes at PANEL_FLAGS and PANEL_OPEN.
uint8_t *slot() { return main_prefs + int(MP_PANELS) + int(PANEL) * int(PANEL_SIZE); }

// Message slots by mode, then row. The modes differ in the first two rows only.
const int row_slots[2][4] = {{2, 570, 67, 571}, {572, 573, 67, 571}};

void set_row(int row, const char *a, const char *b)
{
    if (!ms.win)
        return;
    if (XwWin *f = XwFindChild(ms.win, FIELD0 + 2 * row))
        XwSetText(f, a);
    if (XwWin *f = XwFindChild(ms.win, FIELD0 + 2 * row + 1))
        XwSetText(f, b);
}

void label_rows()
{
    for (int r = 0; r < 4; r++)
        if (XwWin *l = XwFindChild(ms.win, 1990 + r))
            XwSetText(l, msg_text(row_slots[ms.mode][r]));
}

char *length_text(char *buf, double len, int unit)
{
    // The sign of a unit does not matter here. A diagonal is rarely a whole number of pixels,
    // hence the two decimals; buf must hold 32 bytes.
    if (std::abs(unit) == UNIT_PIXELS) {
        snprintf(buf, 32, "%.2f", len);
        return buf;
    }
    // The formatter takes whole pixels in an int. A diagonal can reach about 3.04e9, so it is
    // capped before rounding to keep the conversion in range.
    return unit_format_length(buf, int(std::lround(std::min(len, 2147483647.0))), unit);
}

void refresh(bool moved)
{
    // In rectangle mode the fields keep the text they have.
    if (!ms.win || ms.mode != 0)
        return;
    const int *m = ui_state.measure;
    char a[32], b[32];
    // Without a design there is nothing to measure, so all four rows are emptied.
    if (!cur_doc.rows) {
        for (int r = 0; r < 4; r++)
            set_row(r, "", "");
        return;
    }
    // While the pointer moves the start stays put, so its row is not written again.
    if (!moved)
        set_row(0, unit_format_length(a, m[0], ms.unit), unit_format_length(b, m[1], ms.unit));
    // With pointer_index at -1 there is no end point: the start stays shown and the rows that
    // depend on the end are emptied.
    if (pointer_index == -1) {
        for (int r = 1; r < 4; r++)
            set_row(r, "", "");
        return;
    }
    // Both texts of a row are in use in the same call, hence two buffers.
    set_row(1, unit_format_length(a, m[2], ms.unit), unit_format_length(b, m[3], ms.unit));
    MeasureValues v = measure_values(m[0], m[1], m[2], m[3]);
    set_row(2, unit_format_length(a, v.w, ms.unit), unit_format_length(b, v.h, ms.unit));
    set_row(3, length_text(a, v.length, ms.unit), measure_angle_text(b, v.angle));
}

int panel_cb(int type) { return measure_proc(type, 0); }

void close_panel()
{
    if (!ms.win)
        return;
    XwDestroyWindow(ms.win);
    // The pointers are cleared before the layout runs, because its input is taken from the windows
    // that exist at that moment.
    ms.win = nullptr;
    ui_state.measure_panel = nullptr;
    slot()[PANEL_OPEN] = 0;
    if (ms.docked)
        mainwin_layout();
}

void open_panel()
{
    if (ms.win)
        return;
    ms.unit = unit_normalize(ms.unit);
    uint8_t *p = slot();
    ms.docked = p[PANEL_FLAGS] & 1;
    XwWin *main = ui_state.main_window;
    // Docking needs a main window. Without one the panel opens floating for this time and the dock
    // flag in the preferences stays set.
    if (ms.docked && main) {
        // The dock takes the size the panel records; the child stays hidden until the
        // layout has put it in its place.
        put_u16le(p + 4, W);
        put_u16le(p + 6, H);
        ms.win = XwCreateWindow(main, 0, 0, W, H, panel_cb);
        if (ms.win)
            ms.win->app_flags |= 0x04;
    } else {
        ms.docked = false;
        // The position is read as signed 16-bit: an x of -20 is stored as 65516 and comes back as
        // -20.
        ms.win = XwCreateWindow(-(256 - (int(XWS_TOOL) | int(XWS_SYSMENU))), get_i16le(p), get_i16le(p + 2), W, H, panel_cb);
        if (ms.win)
            XwSetText(ms.win, msg_text(CAPTION));
    }
    if (!ms.win)
        return;
    ui_state.measure_panel = ms.win;
    static const int ys[4] = {5, 29, 53, 77};
    for (int r = 0; r < 4; r++) {
        XwCreateLabel(ms.win, msg_text(row_slots[ms.mode][r]), 1990 + r, 5, ys[r], 100, 24, ON | WF_RIGHT | WF_COLON);
        XwCreateTextField(ms.win, "", FIELD0 + 2 * r, 105, ys[r], 70, 24, ON | WF_RIGHT | WF_ALT1);
        XwCreateTextField(ms.win, "", FIELD0 + 2 * r + 1, 175, ys[r], 70, 24, ON | WF_RIGHT | WF_ALT1);
    }
    XwCreateLabel(ms.win, msg_text(208), 0, 5, 110, 170, 24, ON | WF_RIGHT | WF_COLON);
    XwCreateComboBox(ms.win, unit_choice_list(), ID_UNIT, 175, 110, 70, 24, ON, std::abs(ms.unit) == UNIT_PIXELS ? 0 : 1);
    // Marked open only once the window exists, so a failed creation leaves the flag as it was.
    p[PANEL_OPEN] = 1;
    refresh(false);
    if (ms.docked)
        mainwin_layout(); // shows it in the bottom band
    else
        XwShowWindow(ms.win, 1);
}

} // namespace

MeasureValues measure_values(int x0, int y0, int x1, int y1)
{
    MeasureValues v;
    // 64-bit differences, since two int coordinates can lie further apart than an int can hold.
    int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    // Sizes count both end pixels: from (10,10) to (13,14) is 4 x 5 with a length of 6.40, and a
    // single point is 1 x 1.
    v.w = int(std::min<int64_t>(std::llabs(dx) + 1, INT32_MAX));
    v.h = int(std::min<int64_t>(std::llabs(dy) + 1, INT32_MAX));
    v.length = std::sqrt(double(v.w) * v.w + double(v.h) * v.h);
    // y grows downwards, so dy is negated to make upward angles positive. The result is first
    // brought into 0 to 360, then anything above 180 is folded down: the example above gives
    // 306.87, then -53.13. Straight left stays 180.
    double a = std::fmod(std::atan2(double(-dy), double(dx)) * 180.0 / M_PI + 360.0, 360.0);
    if (std::fabs(a) > 180.0)
        a -= 360.0;
    v.angle = a;
    return v;
}

char *measure_angle_text(char *buf, double angle)
{
    // Character 176 is the degree sign as a single Latin-1 byte.
    snprintf(buf, 32, "%.2f%c", angle, char(176));
    return buf;
}

int measure_parse_point(const char *text, int unit, int start)
{
    if (!text)
        return start;
    // The blanks go first because the sign test below looks at the first character.
    while (*text == ' ')
        text++;
    int l = unit_parse_length(text, unit);
    // A leading sign means relative to start, so a negative absolute position cannot be entered.
    if (*text != '+' && *text != '-')
        return l;
    // A relative length counts the start pixel.
    int64_t r = l > 0 ? int64_t(l) - 1 : l < 0 ? int64_t(l) + 1 : 0;
    // With start 100, a parsed length of +5 becomes 4 and gives 104, which measure_values again
    // reports as 5 wide. Lengths of 0, +1 and -1 all give the start itself.
    r += start;
    return int(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

void measure_set_points(int x0, int y0, int x1, int y1)
{
    int *m = ui_state.measure;
    m[0] = x0;
    m[1] = y0;
    m[2] = x1;
    m[3] = y1;
    // The points are stored even with the panel closed; opening it shows them.
    if (ms.win)
        refresh(false);
}

int measure_proc(int request, int value)
{
    const XwEvent &e = XwCurrentEvent;
    // Requests 2 to 7 and window events share this switch, as panel_cb hands the event type
    // straight in. Handled requests return 0; events other than a handled EV_CANCEL return their
    // own type.
    switch (request) {
    case 2:
        ms.mode = value ? 1 : 0;
        if (ms.win) {
            label_rows();
            refresh(false);
        }
        return 0;
    case 3: open_panel(); return 0;
    case 4:
    case EV_KILLWIN: close_panel(); return request == EV_KILLWIN ? EV_KILLWIN : 0;
    case 5: refresh(false); return 0;
    case 6: refresh(true); return 0;
    case 7:
        if (ms.win)
            close_panel();
        else
            open_panel();
        return 0;
    case ' ':
    case EV_TIMER:
        if (ms.win)
            input_panel_autohide(ms.win);
        return request;
    case EV_CONFIG:
        // Only a floating window records its position. A docked one is placed by the layout, and
        // the floating position kept here is where it returns when undocked.
        if (ms.win && !ms.docked && e.window == ms.win) {
            put_u16le(slot(), uint16_t(ms.win->x));
            put_u16le(slot() + 2, uint16_t(ms.win->y));
        }
        return EV_CONFIG;
    case EV_EXPOSE:
        if (ms.win && ms.docked) {
            XwPush(ms.win);
            XwDrawWindowFrame();
            XwPop();
        }
        return EV_EXPOSE;
    case EV_CANCEL: {
        if (!ms.win)
            return request;
        int id = menu_popup(ms.docked, nullptr);
        if (id == 123) {
            input_panel_autohide(ms.win);
        } else if (id == 126) {
            close_panel();
        } else if (id == 124 || id == 125) {
            // Dock and undock flip the same bit. The window is closed and created anew because a
            // docked panel is a child and a floating one a window of its own.
            close_panel();
            slot()[PANEL_FLAGS] ^= 1;
            open_panel();
        }
        return 0;
    }
    case EV_NOTIFY:
        if (ms.win && e.id == ID_UNIT) {
            // The points stay in pixels, so a change of unit only needs the texts written again.
            ms.unit = unit_toggle(ms.unit);
            refresh(false);
        }
        return EV_NOTIFY;
    default: return request;
    }
}

// ---- points dialog --------------------------------------------------------------------------

namespace {

enum { ID_START_X = 88, ID_START_Y = 89, ID_PX = 73, ID_PY = 74, ID_OK = 185, ID_CANCEL = 126 };
// Kept between calls and separate from the panel's unit.
int dialog_unit;

void show_point(XwWin *dlg, int px, int py)
{
    char buf[32];
    XwSetText(XwFindChild(dlg, ID_START_X), unit_format_length(buf, ui_state.measure[0], dialog_unit));
    XwSetText(XwFindChild(dlg, ID_START_Y), unit_format_length(buf, ui_state.measure[1], dialog_unit));
    XwSetText(XwFindChild(dlg, ID_PX), unit_format_length(buf, px, dialog_unit));
    XwSetText(XwFindChild(dlg, ID_PY), unit_format_length(buf, py, dialog_unit));
}

} // namespace

// Runs its own event loop until the point is accepted (1) or cancelled (0, also when no window
// could be created). Only acceptance writes ui_state.last_x and last_y.
int measure_points_dialog()
{
    int px = ui_state.measure[2], py = ui_state.measure[3];
    dialog_unit = unit_normalize(dialog_unit);
    overlay_brush_cursor(0x400 | 2, 0, 0, 0);
    int rx = 0, ry = 0;
    dpy_get_cursor_pos(&rx, &ry);
    const int w = 270, h = 130;
    // Centred on the pointer: 135 and 65 are half of w and h.
    XwWin *dlg = XwCreateWindow(-221, rx - 135, ry - 65, w, h, nullptr);
    if (!dlg) {
        // The way out without a window makes the same closing cursor call as the normal end.
        overlay_brush_cursor(2048, 0, 0, 0);
        return 0;
    }
    XwSetText(dlg, msg_text(477));
    static const char *choices[4];
    choices[0] = msg_text(70);
    choices[1] = msg_text(266);
    choices[2] = msg_text(662);
    const uint32_t label = ON | WF_RIGHT | WF_COLON;
    XwCreateLabel(dlg, msg_text(577), 0, 5, 5, 98, 24, label);
    XwCreateTextField(dlg, "", ID_START_X, 105, 5, 80, 24, ON | WF_RIGHT | WF_ALT1);
    XwCreateTextField(dlg, "", ID_START_Y, 185, 5, 80, 24, ON | WF_RIGHT | WF_ALT1);
    XwCreateLabel(dlg, msg_text(570), 0, 5, 35, 98, 24, label);
    // No floating object is ever current here: the fields offer the design's choices.
    XwCreateComboBox(dlg, choices, ID_PX, 105, 35, 80, 24, ON | WF_ALT2, -1);
    XwCreateComboBox(dlg, choices, ID_PY, 185, 35, 80, 24, ON | WF_ALT2, -1);
    XwCreateButton(dlg, msg_text(52), ID_OK, w - 100, h - 30, 95, 24, ON, 0);
    XwCreateButton(dlg, msg_text(297), ID_CANCEL, w - 200, h - 30, 95, 24, ON, 0);
    XwCreateLabel(dlg, msg_text(208), 0, w - 205, h - 65, 120, 24, label);
    XwCreateComboBox(dlg, unit_choice_list(), ID_UNIT, w - 85, h - 65, 80, 24, ON,
                     std::abs(dialog_unit) == UNIT_PIXELS ? 0 : 1);
    show_point(dlg, px, py);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    XwSetFocus(XwFindChild(dlg, ID_PX));
    app_trace("points dialog %d %d", dlg->x, dlg->y);
    int result = -1;
    while (result < 0) {
        int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        // Events of other windows are skipped, except a cancel raised in one of the dialog's
        // children.
        if (e.window != dlg && !(t == EV_CANCEL && XwIsDescendant(dlg, e.window)))
            continue;
        if (t == EV_CANCEL || t == EV_KILLWIN) {
            result = 0;
        } else if (t == EV_NOTIFY && e.id == ID_CANCEL) {
            result = 0;
        } else if (t == EV_NOTIFY && e.id == ID_OK) {
            result = 1;
        } else if (t == EV_NOTIFY && e.id == ID_UNIT) {
            dialog_unit = unit_toggle(dialog_unit);
            show_point(dlg, px, py);
        } else if (t == EV_NOTIFY && (e.id == ID_PX || e.id == ID_PY)) {
            bool x = e.id == ID_PX;
            int size = x ? cur_doc.width : cur_doc.height;
            // The choices are the pivot, the middle and the last pixel: for a width of 1000 the
            // last two give 500 and 999.
            int v = e.value == 0 ? (x ? cur_doc.pivot_x : cur_doc.pivot_y) : e.value == 1 ? size / 2 : size - 1;
            (x ? px : py) = v;
            show_point(dlg, px, py);
            XwSetFocus(XwFindChild(dlg, x ? ID_PY : ID_PX));
        } else if (t == EV_TEXTCHANGED && (e.id == ID_PX || e.id == ID_PY)) {
            bool x = e.id == ID_PX;
            char buf[XW_TEXT_SIZE];
            // A signed entry counts from the start of the current measure.
            int v = measure_parse_point(XwGetText(XwFindChild(dlg, e.id), buf), dialog_unit,
                                        ui_state.measure[x ? 0 : 1]);
            (x ? px : py) = v;
            // Accepting x moves on to y. Accepting y ends the dialog and makes the point the new
            // start of the measure.
            if (x) {
                XwSetFocus(XwFindChild(dlg, ID_PY));
            } else {
                ui_state.measure[0] = px;
                ui_state.measure[1] = py;
                result = 1;
            }
        }
    }
    if (result) {
        ui_state.last_x = px;
        ui_state.last_y = py;
    }
    overlay_brush_cursor(2048, 0, 0, 0);
    measure_proc(5, 0);
    XwDestroyWindow(dlg);
    // The event that ended the loop must not remain the current one for the caller.
    XwCurrentEvent.type = 0;
    return result;
}
