// The stripes command: the band list dialog, the option row above the canvas and the
// tiled preview on the canvas while the dialog is open.
#include "varonte/editing/stripes_ui.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/repeat_ui.h"
#include "varonte/shell/status.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/units.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Runs a modal loop over one shared state that holds the band list, the selected band and the size
// of the repeat. start() fills the state from the open document, or with one empty band, and opens
// the dialog. Edits in the dialog act at once, while option row choices are parked in pending and
// run by command() after the event. After a change the loop refreshes the width field, then the
// repeat size with preview and status line, then the list. Editing keeps a band of width 0 at the
// end of the list, as the slot for the next entry.
StripesState stripes_state = {{}, 0, 0, 0, UNIT_PIXELS, UNIT_PPM, 10.0, 30.0, 0, 0, {}, nullptr};

namespace {

// The 53 in DLG_H covers the 24 above the list, a gap of 3 below it, the 24-high width field and 2
// left at the bottom; a change to the layout in build_dialog() must be carried over here.
enum {
    ID_INSERT = 174, ID_CREATE = 185, ID_CLOSE = 186, ID_NEW = 270, ID_WIDTH = 310, ID_DELETE = 315,
    ID_ANGLE = 335, ID_SCROLL = 383, ID_RES = 390, ID_RES_UNIT = 401, ID_UNIT = 306,
    DLG_W = 206, DLG_H = STRIPES_VISIBLE_ROWS * STRIPES_ROW_H + 53, LIST_Y = 24,
    SWATCH_X = 45, SWATCH_W = 40, WIDTH_X = 93, WIDTH_W = 91,
};
const uint32_t ON = WF_ENABLED | WF_VISIBLE;

StripesState &S = stripes_state;
// Zero means that no choice is waiting. There is room for one id, so a later choice replaces one
// that has not run yet.
int pending;       // option row choice
// Starting texts for the two fields. option_row stores their addresses, so they must outlive
// build_option_row(); start() then puts the real values into the fields through show_resolution()
// and show_angle().
char res_text[32] = "20", angle_text[32] = "30";
const char *const res_units[] = {"ppm", "dpi", nullptr};

// Holds the 12 items plus the zeroed entry that ends the row, so a further item still fits, but
// two would not.
XwToolbarItem option_row[14];

void build_option_row()
{
    int t = 0;
    option_row[t++] = {XwToolbarDesc(TB_LABEL), msg_text(66), 0, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_FIELD, 70), res_text, ID_RES, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_COMBO, 60), res_units, ID_RES_UNIT, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_LABEL), msg_text(341), 0, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_FIELD, 70), angle_text, ID_ANGLE, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_TEXT, 24), "+", ID_INSERT, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_TEXT, 24), "-", ID_DELETE, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_TEXT, 24), "x", ID_NEW, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_TEXT), msg_text(52), ID_CREATE, nullptr};
    option_row[t++] = {XwToolbarDesc(TB_TEXT), msg_text(297), ID_CLOSE, nullptr};
    option_row[t] = {0, nullptr, 0, nullptr};
}

// Just notes the id. The loop in start() runs it through command() once the current event is dealt
// with, and there the result can end the loop.
void choice(int id) { pending = id; }

XwWin *option_item(int id) { return ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, id) : nullptr; }

void option_text(int id, const char *text)
{
    if (XwWin *w = option_item(id))
        XwSetText(w, text);
}

// Without the item the result is the empty string, which angle_changed() then rejects as not being
// a number. buf needs room for XW_TEXT_SIZE characters.
const char *option_get(int id, char *buf)
{
    buf[0] = 0;
    XwWin *w = option_item(id);
    return w ? XwGetText(w, buf) : buf;
}

void show_resolution()
{
    char buf[32];
    // The formatter takes a whole number, so the resolution is passed in millionths: 10.0 goes in
    // as 10000000. resolution_changed() divides by the same 1e6 on the way back.
    option_text(ID_RES, unit_format_length(buf, int(std::lround(S.resolution * 1e6)), S.res_unit));
}

void show_angle()
{
    char buf[32];
    // The field shows two decimals while S.theta keeps what was typed, so 33.333 reads 33.33;
    // confirming the field again stores the shorter value.
    snprintf(buf, sizeof buf, "%.2lf", S.theta);
    option_text(ID_ANGLE, buf);
}

void show_width()
{
    char buf[32] = "";
    // Width 0 marks the unfilled trailing band and is shown as an empty field rather than as a
    // number.
    if (S.bands[S.current].width)
        unit_format_length(buf, S.bands[S.current].width, S.unit);
    if (XwWin *f = S.window ? XwFindChild(S.window, ID_WIDTH) : nullptr)
        XwSetText(f, buf);
}

// Must follow each change of S.count or S.first_row made outside the scroll bar itself, or its
// thumb and range go stale. When the bands fit into the visible rows, the range collapses to 0..0.
void set_scroll()
{
    if (XwWin *sb = S.window ? XwFindChild(S.window, ID_SCROLL) : nullptr)
        XwSetScrollRange(sb, 0, std::max(S.count - STRIPES_VISIBLE_ROWS, 0), 1, STRIPES_VISIBLE_ROWS, S.first_row);
}

// Keeps the current band among the visible rows.
void scroll_to_current()
{
    // Moves the list by the least amount: a band above the window becomes the first row, a band
    // below it the last row.
    if (S.current < S.first_row)
        S.first_row = S.current;
    else if (S.current >= S.first_row + STRIPES_VISIBLE_ROWS)
        S.first_row = S.current - STRIPES_VISIBLE_ROWS + 1;
    set_scroll();
}

// The grid is needed after an exposure or when the window is first painted; later redraws pass
// false, since the row cells are painted without touching the grid setup. Does nothing while the
// dialog is closed.
void draw_list(bool grid)
{
    if (!S.window)
        return;
    XwPush(S.window);
    if (grid) {
        const int cols[] = {91, 100, 0};
        XwDrawGrid(0, LIST_Y, STRIPES_VISIBLE_ROWS, STRIPES_ROW_H, cols);
    }
    for (int r = 0; r < STRIPES_VISIBLE_ROWS; r++) {
        const int band = S.first_row + r, y = LIST_Y + r * STRIPES_ROW_H + 3;
        // Blanked before the test for unused rows, so that a row whose band has been deleted or
        // scrolled away does not keep its old contents.
        XwFillRect(1, y, WIDTH_X + WIDTH_W - 1, 18, 0xFFFFFF);
        if (band >= S.count)
            continue;
        char num[16];
        snprintf(num, sizeof num, "%d", band + 1);
        const bool cur = band == S.current;
        XwDrawText(XwFontNormal, 0, 4, y, 36, 18, num, cur ? int(XwHighlightTextColor) : 0x000000,
                   cur ? int(XwHighlightColor) : 0xFFFFFF);
        palwin_draw_swatch(SWATCH_X, y, SWATCH_W, 18, S.bands[band].colour);
        char w[32] = "";
        if (S.bands[band].width)
            unit_format_length(w, S.bands[band].width, S.unit);
        XwDrawText(XwFontNormal, WF_RIGHT, WIDTH_X, y, WIDTH_W - 4, 18, w, 0x000000, 0xFFFFFF);
    }
    XwPop();
}

// Repaints the list on exposure and hands the event type back unchanged, so the loop in start()
// can still act on it.
int window_proc(int type)
{
    if (type == EV_EXPOSE)
        draw_list(true);
    return type;
}

// Appends a new trailing band after the current last one; false when the list is full.
bool append_trailing()
{
    if (S.count >= STRIPES_MAX_BANDS)
        return false;
    // Width 0 makes it the new empty slot. The colour is drawn now so that the list and the
    // preview have something to show before a width is entered.
    S.bands[S.count] = {stripes_random_colour(), 0, 0};
    S.count++;
    return true;
}

// Takes the text of the width field as a length plus an optional closing letter that picks a
// colour, then moves on to the next band. An empty field on a middle band changes nothing there
// and just steps forward.
void width_confirmed()
{
    char buf[XW_TEXT_SIZE] = "";
    if (XwWin *f = XwFindChild(S.window, ID_WIDTH))
        XwGetText(f, buf);
    const size_t len = strlen(buf);
    const int letter = len ? tolower(static_cast<unsigned char>(buf[len - 1])) : 0;
    StripeBand &b = S.bands[S.current];
    // Negative input becomes 0, which counts as no width and leaves the stored one alone. The
    // upper limit also has to fit the 16-bit field the value is cast to below.
    const int width = std::clamp(unit_parse_length(buf, S.unit), 0, int(STRIPES_MAX_WIDTH));
    const bool trailing = S.current == S.count - 1;
    // The new slot is appended before the width is stored. In the other order a full list would
    // end in a band with a width and have no empty slot. The test relies on short-circuiting:
    // append_trailing() must run just for a width typed into the trailing band.
    if (width && trailing && !append_trailing()) {
        XwBeep(0, 0); // the list holds no further band: the trailing one stays
        show_width();
        return;
    }
    if (width)
        b.width = uint16_t(width);
    // Applies without a width too, so a lone "c" recolours the band from entry 2 of the letter
    // table.
    if (letter >= 'a' && letter <= 'z')
        b.colour = S.letters[letter - 'a'];
    // S.count may have grown above, so confirming the trailing band lands on the fresh slot behind
    // it. On a trailing band that got no width the selection stays.
    if (S.current < S.count - 1)
        S.current++;
    scroll_to_current();
}

void list_click(int x, int y)
{
    // Needed before the division: a small negative difference would be cut to 0 and count as a
    // click on the first row.
    if (y < LIST_Y)
        return;
    const int band = S.first_row + (y - LIST_Y) / STRIPES_ROW_H;
    if ((y - LIST_Y) / STRIPES_ROW_H >= STRIPES_VISIBLE_ROWS || band >= S.count)
        return;
    // The clickable range, 45 to 90, is a little wider than the 40-wide swatch. With Ctrl held,
    // the selected band takes over the clicked band's colour; otherwise the clicked band gets a
    // random one. Neither moves the selection.
    if (x >= SWATCH_X && x <= SWATCH_X + 45) {
        if (XwCurrentEvent.state & ST_CTRL)
            S.bands[S.current].colour = S.bands[band].colour;
        else
            S.bands[band].colour = stripes_random_colour();
    } else {
        S.current = band;
    }
}

// Doubles the selected band, and the selection stays on the first copy.
void insert_band()
{
    // The trailing band has no width; a copy of it would put a band of width 0 in the middle of
    // the list.
    if (!S.bands[S.current].width)
        return;
    if (S.count >= STRIPES_MAX_BANDS) {
        XwBeep(0, 0);
        return;
    }
    // Moves the selected band and those behind it up by one, leaving the old copy in place. With
    // A, B and the empty slot and B selected, count is 3 and current 1, so two entries move and
    // the list becomes A, B, B, empty. It writes at index S.count, hence the full check first.
    memmove(&S.bands[S.current + 1], &S.bands[S.current], sizeof(StripeBand) * size_t(S.count - S.current));
    S.count++;
    set_scroll();
}

void delete_band()
{
    // The trailing slot cannot be deleted. This also keeps S.current valid afterwards, as it then
    // points at the band that moved up.
    if (S.current >= S.count - 1)
        return;
    memmove(&S.bands[S.current], &S.bands[S.current + 1], sizeof(StripeBand) * size_t(S.count - S.current - 1));
    S.count--;
    S.bands[S.count] = {};
    // Pulls the list back if the shorter count would leave blank rows at the bottom although bands
    // are hidden above.
    S.first_row = std::min(S.first_row, std::max(S.count - STRIPES_VISIBLE_ROWS, 0));
    set_scroll();
}

void new_list()
{
    if (alert_box('?', msg_text(703), nullptr) != 1)
        return;
    memset(S.bands, 0, sizeof S.bands);
    S.count = 0;
    // Cannot fail here because the count has just been set to 0, so S.current = 0 refers to a real
    // band.
    append_trailing();
    S.current = S.first_row = 0;
    set_scroll();
    view_clear(1);
}

// Accepts a finite angle from 0 to 90. Text after the number is ignored, so "45x" gives 45. On bad
// input S.theta keeps its value and show_angle() writes it back over what was typed.
void angle_changed()
{
    char buf[XW_TEXT_SIZE];
    char *end = nullptr;
    const double v = strtod(option_get(ID_ANGLE, buf), &end);
    if (end != buf && std::isfinite(v) && v >= 0 && v <= 90)
        S.theta = v;
    else
        XwBeep(0, 0);
    show_angle();
}

void resolution_changed()
{
    char buf[XW_TEXT_SIZE];
    // Parsed in the unit selected for the resolution, giving millionths. Zero and negative results
    // are refused and the former value is shown again.
    const int v = unit_parse_length(option_get(ID_RES, buf), S.res_unit);
    if (v > 0) {
        S.resolution = v / 1e6;
        unit_set_resolution(S.resolution);
    } else {
        XwBeep(0, 0);
        show_resolution();
    }
}

// Reports a repeat that cannot be a design; true when it can.
bool size_acceptable()
{
    // The check returns 0 for an acceptable size, not for a failure.
    if (stripes_size_ok(S.W, S.H) == 0)
        return true;
    char text[200];
    snprintf(text, sizeof text, "%s: %lld x %lld", msg_text(342), static_cast<long long>(S.W),
             static_cast<long long>(S.H));
    alert_box('!', text, msg_text(52), nullptr);
    return false;
}

// One option row or dialog choice; true closes the dialog.
bool command(int id)
{
    switch (id) {
    case ID_INSERT: insert_band(); break;
    case ID_DELETE: delete_band(); break;
    case ID_NEW: new_list(); break;
    case ID_ANGLE: angle_changed(); break;
    case ID_RES: resolution_changed(); break;
    case ID_RES_UNIT: {
        XwWin *c = option_item(ID_RES_UNIT);
        // The list position is added to UNIT_PPM, so the order of res_units has to match the order
        // of the unit constants; start() selects position 1 for UNIT_DPI.
        S.res_unit = (c ? XwGetValue(c) : 0) + UNIT_PPM;
        // The field is first rewritten in the new unit and then read back. Without this step the
        // old number would be taken in the new unit and change the resolution.
        show_resolution();
        resolution_changed();
        break;
    }
    case ID_CREATE:
        // A first band without a width means that the list is empty, so there is nothing to create
        // and the dialog stays open.
        if (!S.bands[0].width)
            return false;
        // Works out the size again with the present bands and angle, which also redraws the
        // preview. A size that is refused leaves the dialog open for corrections.
        stripes_repeat_size(S.theta, &S.W, &S.H);
        if (!size_acceptable())
            return false;
        // The dialog closes whether or not creation succeeds; the view is refitted just on the
        // result 0.
        if (stripes_create(S.bands, S.count, S.theta, S.resolution) == 0)
            repeat_refit_view();
        return true;
    case ID_CLOSE: return true;
    default: return false;
    }
    return false;
}

// Centres the dialog on the main window, or on the screen if there is none, and keeps its top left
// corner from going negative. If creation fails, S.window stays null and start() skips its loop
// and goes straight to the cleanup.
void build_dialog()
{
    XwWin *main = ui_state.main_window;
    const int x = main ? main->x + (main->w - DLG_W) / 2 : (XwScreenWidth - DLG_W) / 2;
    const int y = main ? main->y + (main->h - DLG_H) / 2 : (XwScreenHeight - DLG_H) / 2;
    S.window = XwCreateWindow(-221, std::max(x, 0), std::max(y, 0), DLG_W, DLG_H, window_proc);
    if (!S.window)
        return;
    XwSetText(S.window, msg_text(438));
    XwCreateButton(S.window, msg_text(352), 0, 0, 0, 90, LIST_Y, ON, 0);
    XwCreateButton(S.window, msg_text(19), 0, 90, 0, 116, LIST_Y, ON, 0);
    XwCreateScrollBar(S.window, ID_SCROLL, DLG_W - 16, LIST_Y, 16, STRIPES_VISIBLE_ROWS * STRIPES_ROW_H, ON, 0,
                      std::max(S.count - STRIPES_VISIBLE_ROWS, 0), 1, STRIPES_VISIBLE_ROWS, S.first_row);
    const int by = LIST_Y + STRIPES_VISIBLE_ROWS * STRIPES_ROW_H + 3;
    XwCreateLabel(S.window, msg_text(763), 0, 0, by, 63, 24, ON | WF_RIGHT | WF_COLON);
    XwCreateTextField(S.window, "", ID_WIDTH, 64, by, 60, 24, ON | WF_RIGHT);
    units_combo(S.window, 128, by, 0, 74, 0, S.unit, 0);
    XwShowWindow(S.window, 1);
    dpy_raise(S.window->native);
    if (XwWin *f = XwFindChild(S.window, ID_WIDTH))
        XwSetFocus(f);
}

void start()
{
    // A second start while the dialog is up is ignored, and since that test comes first, the
    // discard question is not asked then.
    if (S.window || !alert_confirm_discard())
        return;
    stripes_letter_table(S.letters);
    menu_bar_enable(10);
    pending = 0;
    build_option_row();
    menu_set(option_row, choice);
    memset(S.bands, 0, sizeof S.bands);
    S.count = 0;
    S.current = S.first_row = 0;
    S.unit = unit_normalize(S.unit);
    S.resolution = cur_doc.rows && cur_doc.x_res > 0 ? cur_doc.x_res : 10.0;
    int n = 0;
    // A copy, so that an analysis that fails leaves the stored angle as it was.
    double theta = S.theta;
    if (cur_doc.rows && stripes_analyse(S.bands, &n, &theta)) {
        S.count = n;
        // Index n is the slot that append_trailing() fills next, so typing continues behind the
        // bands found in the document.
        S.current = n;
        S.theta = theta;
    }
    append_trailing();
    unit_set_resolution(S.resolution);
    build_dialog();
    if (XwWin *c = option_item(ID_RES_UNIT))
        XwSetValue(c, S.res_unit == UNIT_DPI ? 1 : 0);
    show_angle();
    show_resolution();
    show_width();
    scroll_to_current();
    stripes_status();
    draw_list(true);
    for (bool open = S.window != nullptr; open;) {
        const int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        bool changed = false;
        if (t == EV_APP_COMMAND || t == EV_QUITAPP) {
            open = false;
        } else if (e.window == S.window && (t == EV_CANCEL || t == EV_KILLWIN)) {
            open = false;
        } else if (e.window == S.window && t == EV_TEXTCHANGED && e.id == ID_WIDTH) {
            width_confirmed();
            changed = true;
        } else if (e.window == S.window && t == EV_SELECT) {
            list_click(e.x, e.y);
            changed = true;
        } else if (e.window == S.window && (t == EV_VALUECHANGING || t == EV_VALUECHANGED) && e.id == ID_SCROLL) {
            // Scrolling does not change the design, so the list is redrawn without setting
            // changed, which spares the canvas preview.
            S.first_row = std::clamp(int(e.value), 0, std::max(S.count - STRIPES_VISIBLE_ROWS, 0));
            draw_list(false);
        } else if (e.window == S.window && t == EV_NOTIFY && e.id == ID_UNIT) {
            S.unit = unit_normalize(int(e.value) + 1);
            changed = true;
        } else if (t == EV_EXPOSE && ui_state.main_window && XwIsDescendant(ui_state.main_window, e.window)) {
            // The preview is painted straight onto the canvas, so an exposure inside the main
            // window calls for painting it again.
            stripes_status();
        }
        if (pending) {
            const int id = pending;
            // Cleared before command() runs, so that a choice arriving during the command is not
            // wiped afterwards.
            pending = 0;
            if (command(id))
                open = false;
            changed = true;
        }
        // stripes_status() is what brings S.W, S.H and the preview up to date after an edit. It is
        // skipped when closing, as the canvas is about to be refreshed.
        if (changed && open) {
            show_width();
            stripes_status();
            draw_list(false);
        }
    }
    // From here on the steps undo the setup, and they run even if the dialog could not be created.
    unit_set_resolution(0);
    status_set_text("");
    if (S.window)
        XwDestroyWindow(S.window);
    // Null tells draw_list() and stripes_status() to do nothing and lets the next start() through.
    S.window = nullptr;
    menu_set(nullptr, nullptr);
    menu_bar_enable(11);
    if (cur_doc.rows)
        view_refresh(0);
}

// Two filled quadrilaterals per band in every repeat of W x H at (ox, oy), as drawn into
// the design; horizontal and vertical bands as rectangles.
void draw_repeat(const StripeExtents &e, int n, int ox, int oy, int W, int H)
{
    // X and Y are the running band edges along the top and left sides of the repeat; each band
    // starts where the previous one ended.
    int X = 0, Y = 0;
    for (int i = 0; i < n; i++) {
        const int X1 = X + e.dx[i], Y1 = Y + e.dy[i];
        XwSetColor(S.bands[i].colour);
        if (e.kind == 0) {
            XwFillRectCurrent(ox, oy + Y, W, e.dy[i]);
        } else if (e.kind == 1) {
            XwFillRectCurrent(ox + X, oy, e.dx[i], H);
        } else {
            // This part joins the left side to the top side, the lower one the bottom side to the
            // right side. Leaving aside the shift by 1, a band with X 20 to 40 and Y 10 to 20
            // leaves through the bottom at 20 to 40, just where the repeat below has it at its
            // top, so the stripe runs on unbroken.
            const int16_t upper[8] = {int16_t(ox - 1),      int16_t(oy + Y - 1), int16_t(ox + X - 1),  int16_t(oy - 1),
                                      int16_t(ox + X1 - 1), int16_t(oy - 1),     int16_t(ox - 1),      int16_t(oy + Y1 - 1)};
            XwFillPolygon(upper, 4);
            const int16_t lower[8] = {int16_t(ox + X - 1),  int16_t(oy + H - 1),  int16_t(ox + W - 1), int16_t(oy + Y - 1),
                                      int16_t(ox + W - 1),  int16_t(oy + Y1 - 1), int16_t(ox + X1 - 1), int16_t(oy + H - 1)};
            XwFillPolygon(lower, 4);
        }
        X = X1;
        Y = Y1;
    }
}

// The preview pixel by pixel, for repeats so small that their polygons would be too many.
void draw_pixels(const StripeExtents &e, int n, int w, int h, int cw, int ch)
{
    uint32_t *img = XwCreateImage(cw, ch);
    if (!img)
        return;
    // Running sums of the band sizes: widths 3 and 2 give the edges 0, 3, 5.
    std::vector<int64_t> edge(size_t(n) + 1, 0);
    for (int i = 0; i < n; i++)
        edge[size_t(i) + 1] = edge[size_t(i)] + (e.kind == 0 ? e.dy[i] : e.dx[i]);
    const double total = double(e.kind == 0 ? h : w);
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            // Position within the repeat as a fraction from 0 to below 1. On a slant, points with
            // an equal sum of both fractions lie in the same band: with w 4 and h 2, the pixel (1,
            // 0) gives 2/4 + 1/2 = 1, which wraps to 0, the start of the first band.
            double c = e.kind == 0   ? double(y % h) / h
                       : e.kind == 1 ? double(x % w) / w
                                     : std::fmod((x + 1.0) / w + (y + 1.0) / h, 1.0);
            const double pos = c * total;
            // Finds the first edge beyond the position and steps back one. With edges 0, 3, 5,
            // position 2 gives band 0 and position 3 gives band 1. The clamp below catches
            // positions past the last edge when the edges add up to less than the total.
            int band = int(std::upper_bound(edge.begin(), edge.end(), int64_t(pos)) - edge.begin()) - 1;
            img[size_t(y) * size_t(cw) + size_t(x)] = S.bands[std::clamp(band, 0, n - 1)].colour;
        }
    XwPutImage(0, 0, 0, 0, cw, ch, img);
    XwDestroyImage(img);
}

} // namespace

// Reports the full size of the repeat through W and H, then paints a preview that may be reduced.
// The size is stored before the canvas is looked at, so callers get it even when nothing can be
// painted.
void stripes_repeat_size(double theta, int64_t *W, int64_t *H)
{
    const int n = stripes_band_count(S.bands, S.count);
    StripeExtents full;
    stripes_extents(S.bands, n, theta, 1, &full);
    *W = full.W;
    *H = full.H;
    XwWin *canvas = ui_state.canvas;
    const int cw = view_canvas_w, ch = view_canvas_h;
    if (!canvas || cw < 1 || ch < 1 || n == 0)
        return;
    const int64_t longest = std::max(full.W, full.H);
    // Reduction factor, chosen so that the longer side comes down to the canvas height: for 5000
    // on a height of 800 it is 5000 / 800 + 1 = 7, about 714 pixels. Repeats that already fit are
    // drawn at full size.
    const int k = longest > ch ? int(std::min<int64_t>(longest / ch + 1, INT32_MAX)) : 1;
    StripeExtents e;
    stripes_extents(S.bands, n, theta, k, &e);
    // Reduced sums stay near the canvas size, well inside 16-bit coordinates.
    const int w = int(std::clamp<int64_t>(e.W, 1, 4 * int64_t(ch) + 64));
    // The lower bound of 1 matters as well, as both sizes serve as divisors and loop steps below.
    const int h = int(std::clamp<int64_t>(e.H, 1, 4 * int64_t(ch) + 64));
    XwPush(canvas);
    // Counts partly visible repeats too. A canvas of 800 x 600 with repeats of 8 x 8 gives 101 *
    // 76 = 7676; with 7 bands that is 53732, above the limit, so the pixel version is used.
    const int64_t repeats = (int64_t(cw) / w + 1) * (int64_t(ch) / h + 1);
    if (e.kind == 2 && repeats * n > 50000) {
        draw_pixels(e, n, w, h, cw, ch);
    } else if (e.kind == 0) {
        for (int y = 0; y < ch; y += std::max(h, 1))
            draw_repeat(e, n, 0, y, cw, h);
    } else if (e.kind == 1) {
        for (int x = 0; x < cw; x += std::max(w, 1))
            draw_repeat(e, n, x, 0, w, ch);
    } else {
        for (int y = 0; y < ch; y += h)
            for (int x = 0; x < cw; x += w)
                draw_repeat(e, n, x, y, w, h);
    }
    XwPop();
}

// Recomputes the repeat size, repaints the canvas preview and writes the size to the status line.
// Without a dialog it returns at once, so the canvas is left to the document.
void stripes_status()
{
    if (!S.window)
        return;
    const int n = stripes_band_count(S.bands, S.count);
    if (n == 0) {
        S.W = S.H = 0;
        if (ui_state.canvas && view_canvas_w > 0) {
            XwPush(ui_state.canvas);
            // With no band entered yet, the canvas shows the colour of the empty slot.
            XwFillRect(0, 0, view_canvas_w, view_canvas_h, S.count ? S.bands[0].colour : 0x808080);
            XwPop();
        }
    } else {
        if (ui_state.canvas && view_canvas_w > 0) {
            XwPush(ui_state.canvas);
            // Grey goes down first because stripes_repeat_size() paints on top of it; it remains
            // visible wherever the preview draws nothing.
            XwFillRect(0, 0, view_canvas_w, view_canvas_h, 0x808080);
            XwPop();
        }
        stripes_repeat_size(S.theta, &S.W, &S.H);
    }
    char w[32], h[32], text[160];
    // The sizes are 64-bit but the formatter takes int, so huge repeats are shown capped at
    // INT32_MAX.
    const int W = int(std::min<int64_t>(S.W, INT32_MAX)), H = int(std::min<int64_t>(S.H, INT32_MAX));
    snprintf(text, sizeof text, "%s: %s x %s %s", msg_text(342), unit_format_length(w, W, S.unit),
             unit_format_length(h, H, S.unit), unit_suffix(S.unit));
    status_set_text(text);
}

// Kind 3 does not return until the dialog has closed. Kinds 5 and 6 redraw the list with and
// without the grid and have no effect while the dialog is closed.
void stripes_command(int kind)
{
    switch (kind) {
    case 3: start(); return;
    case 5: draw_list(true); return;
    case 6: draw_list(false); return;
    default: return;
    }
}
