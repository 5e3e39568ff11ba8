// The curve editor's window: grid image, curves, points, range bar, brightness handle,
// sliders, toolbar and the mode menu.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "varonte/colourtools/curve.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

enum {
    GX = 25, GY = 59, BAR_Y = 39, BAR_H = 18,
    ID_GAMMA = 293, ID_CONTRAST = 294, ID_GAMMA_TEXT = 296, ID_CONTRAST_TEXT = 297,
    ID_GAMMA_LABEL = 298, ID_CONTRAST_LABEL = 299,
    TB_LOAD = 24, TB_SAVE = 25, TB_RESET = 270, TB_INVERT = 271, TB_LINE = 272, TB_MODE = 453,
    TB_SHRINK = 274, TB_GROW = 275, MENU_MODE0 = 276,
};

// Distance in pixels from the first to the last grid line; the image itself is one pixel wider.
// With crv.size held to 2 to 8 it runs from 200 to 800, and the window measures D() + 56 by D() +
// 135.
int D() { return 100 * crv.size; }

// Twelve modes and a null entry that ends the list. The items hold plain pointers, so the Smooth
// texts live in smooth_text, which outlasts build_mode_menu().
XwMenuItem mode_menu[13];
char smooth_text[8][12];

const XwToolbarItem toolbar[] = {
    {XwToolbarDesc(TB_TEXT), "#994", TB_LOAD, nullptr},
    {XwToolbarDesc(TB_TEXT), "#995", TB_SAVE, nullptr},
    {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
    {XwToolbarDesc(TB_TEXT), "#996", TB_RESET, nullptr},
    {XwToolbarDesc(TB_TEXT), "#260", TB_INVERT, nullptr},
    {XwToolbarDesc(TB_TEXT), "#317", TB_LINE, nullptr},
    {XwToolbarDesc(TB_TEXT), "#997", TB_MODE, nullptr},
    {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
    {XwToolbarDesc(TB_TEXT), "-", TB_SHRINK, nullptr},
    {XwToolbarDesc(TB_TEXT), "+", TB_GROW, nullptr},
    {0, nullptr, 0, nullptr},
};

// Run before each popup, so that the check mark follows crv.mode. Modes 4 to 11 become Smooth 1 to
// Smooth 8.
void build_mode_menu()
{
    static const int slots[4] = {303, 304, 305, 306};
    for (int m = 0; m < 12; m++) {
        const char *text;
        if (m < 4) {
            text = msg_text(slots[m]);
        } else {
            snprintf(smooth_text[m - 4], sizeof smooth_text[m - 4], "Smooth %d", m - 3);
            text = smooth_text[m - 4];
        }
        mode_menu[m] = {text, uint32_t(MI_RADIO) | (m == crv.mode ? uint32_t(MI_CHECKED) : 0u), MENU_MODE0 + m, 0, 0};
    }
    mode_menu[12] = {nullptr, 0, 0, 0, 0};
}

// Grid image (D + 1)^2: background, fine, middle and coarse lines.
void build_grid()
{
    int d = D(), s = crv.size, w = d + 1;
    crv.grid = XwRecreateImage(crv.grid, w, w);
    if (!crv.grid)
        return;
    bool index_axis = crv.flags & CRV_INDEX_AXIS;
    // Tests from coarse to fine, because a multiple of 10 * s is also one of 5 * s and of s. With
    // s = 3, v = 30 is black, 15 mid grey, 3 light grey and 4 background.
    auto colour = [&](int v) -> uint32_t {
        if (v % (10 * s) == 0)
            return 0x000000;
        if (v % (5 * s) == 0)
            return 0x808080;
        if (v % s == 0)
            return 0xA0A0A0;
        return 0xC0C0C0;
    };
    for (int y = 0; y < w; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = 0xC0C0C0, h = colour(y);
            uint32_t v = index_axis ? (x == 0 || x == d ? 0x000000u : 0xC0C0C0u) : colour(x);
            // the darker of the two lines wins at a crossing
            c = std::min(h, v);
            crv.grid[y * w + x] = c;
        }
}

// Relies on draw_graph() having pushed the window and lifted the clip. An output of 0 shows white
// and 255 black.
void draw_range_bar()
{
    int d = D(), n = crv.n;
    if (n < 2)
        return;
    for (int x = 0; x <= d; x++) {
        // Spreads n inputs over d + 1 columns: with n = 256 and d = 300, column 300 gives 300 *
        // 256 / 301 = 255.
        int input = std::min(n - 1, int(long(x) * n / (d + 1)));
        int v = crv.lut[crv.table[input]];
        uint32_t g = uint32_t(255 - v);
        XwFillRect(GX + x, BAR_Y, 1, BAR_H, g << 16 | g << 8 | g);
    }
    if (crv.range_low > 0 || crv.range_high < n) {
        XwSetColor(0x00FF00);
        for (int lim : {crv.range_low, crv.range_high}) {
            int x = GX + int(long(d) * lim / n);
            XwDrawLine(x, BAR_Y, x, BAR_Y + BAR_H - 1);
        }
    }
}

void polyline_of(const uint8_t *values, bool through_lut, uint32_t colour)
{
    // Thins out long tables: 256 inputs give stride 1, while 1024 give stride 3 and so 342 steps.
    int n = crv.n, d = D(), stride = n / 512 + 1;
    std::vector<int16_t> pts;
    pts.reserve(size_t(4 * (n / stride + 2)));
    int px = -1, py = 0;
    for (int i = crv.first; i <= crv.last; i += stride) {
        int v = through_lut ? crv.lut[values[i]] : values[i];
        int x, y;
        crv_curve_to_screen(i, v, &x, &y);
        // From the second input on, a corner at the new x and the old y goes in first, so the line
        // runs level and then upright instead of slanting. px = -1 means that no point came
        // before.
        if (px >= 0) {
            pts.push_back(int16_t(GX + x)), pts.push_back(int16_t(GY + py)); // step
        }
        pts.push_back(int16_t(GX + x)), pts.push_back(int16_t(GY + y));
        px = x, py = y;
    }
    pts.push_back(int16_t(GX + d)), pts.push_back(int16_t(GY + py));
    XwSetColor(colour);
    XwDrawPolyline(pts.data(), int(pts.size() / 2));
}

// Paints what crv holds and computes nothing, so crv.table must be up to date beforehand. The grid
// image goes first because it wipes the old curves; the references come under the edited curve and
// the points on top.
void draw_graph()
{
    if (!crv.window || !crv.grid || crv.n < 2)
        return;
    int d = D();
    XwPush(crv.window);
    XwPutImage(0, 0, GX, GY, d + 1, d + 1, crv.grid);
    XwSetClip(GX, GY, d + 1, d + 1);
    static const uint32_t ref_colours[3] = {0x008000, 0x800080, 0x806000};
    for (int r = 0; r < 3; r++)
        if (crv.refs[r])
            polyline_of(crv.refs[r], false, ref_colours[r]);
    polyline_of(crv.table, false, 0xFF0000);
    if (crv.flags & CRV_SHOW_LUT)
        polyline_of(crv.table, true, 0x0000FF);
    if (crv.range_low > 0 || crv.range_high < crv.n) {
        XwSetColor(0x00FF00);
        for (int lim : {crv.range_low, crv.range_high}) {
            int x = GX + int(long(d) * lim / crv.n);
            XwDrawLine(x, GY, x, GY + d);
        }
    }
    bool full = crv.mode >= 1 && crv.mode <= 3;
    for (int k = 0; k < crv.count; k++) {
        int x = GX + crv.points[k].sx - 5, y = GY + crv.points[k].sy - 5;
        if (full)
            XwFillRect(x, y, 11, 11, 0x000000);
        else {
            XwSetColor(0x000000);
            XwDrawRect(x, y, 11, 11);
        }
    }
    // The clip kept point squares near the border inside the graph. The range bar and the handle
    // lie outside it, so it has to go before they are drawn.
    XwSetClip(0, 0, 0, 0);
    draw_range_bar();
    // brightness handle
    int hx = GX + d + 6, hy = (d + 1) / 2 - (d + 1) * crv.brightness / 256 + 51;
    // on_click() finds the handle by the same formula, so the two must change together. The 51 is
    // GY - 8, which centres the 16 pixel handle: with d = 300, brightness 0 gives 201 and
    // brightness 64 gives 150 - 75 + 51 = 126.
    XwFillRect(hx, GY - 8, 16, d + 17, 0xE0E0E0);
    XwFillRect(hx, hy, 16, 16, 0x606060);
    XwPop();
}

void draw_labels()
{
    int d = D();
    XwPush(crv.window);
    XwFillRect(0, GY - 8, GX - 1, d + 17, 0xE0E0E0);
    XwFillRect(0, GY + d + 1, d + 56, 16, 0xE0E0E0);
    char t[16];
    bool index_axis = crv.flags & CRV_INDEX_AXIS;
    for (int k = 0; k <= 10; k++) {
        int off = d * k / 10;
        snprintf(t, sizeof t, "%d", 100 - 10 * k);
        XwDrawText(XwFontNarrow, WF_RIGHT, 0, GY + off - 7, GX, 14, t, 0x000000, 0xE0E0E0);
        if (!index_axis || k == 0 || k == 10) {
            snprintf(t, sizeof t, "%d", index_axis ? (k ? crv.n : 0) : 10 * k);
            XwDrawText(XwFontNarrow, WF_CENTER, GX + off - 15, GY + d + 2, 30, 14, t, 0x000000, 0xE0E0E0);
        }
    }
    XwPop();
}

void show_values()
{
    char t[16];
    int g[256];
    snprintf(t, sizeof t, "%.2f", crv_gamma_table(crv.gamma, g));
    XwSetText(XwFindChild(crv.window, ID_GAMMA_TEXT), t);
    snprintf(t, sizeof t, "%d", crv.contrast);
    XwSetText(XwFindChild(crv.window, ID_CONTRAST_TEXT), t);
    XwSetValue(XwFindChild(crv.window, ID_GAMMA), crv.gamma);
    XwSetValue(XwFindChild(crv.window, ID_CONTRAST), crv.contrast);
}

// Repeats the layout that open_window() gives these controls on creation, so a change to one
// belongs in the other too. crv.size has to be set first, as D() follows it.
void place_widgets()
{
    int d = D(), h = d + 135, w = d + 56;
    XwMoveWindow(XwFindChild(crv.window, ID_GAMMA_LABEL), 0, h - 50, 90, 22);
    XwMoveWindow(XwFindChild(crv.window, ID_CONTRAST_LABEL), 0, h - 26, 90, 22);
    XwMoveWindow(XwFindChild(crv.window, ID_GAMMA), 90, h - 50, w - 140, 22);
    XwMoveWindow(XwFindChild(crv.window, ID_CONTRAST), 90, h - 26, w - 140, 22);
    XwMoveWindow(XwFindChild(crv.window, ID_GAMMA_TEXT), w - 48, h - 50, 46, 22);
    XwMoveWindow(XwFindChild(crv.window, ID_CONTRAST_TEXT), w - 48, h - 26, 46, 22);
}

void redraw_all()
{
    if (!crv.window)
        return;
    XwPush(crv.window);
    XwFillRect(0, 34, D() + 56, GY - 34 - 1 + 1, 0xE0E0E0);
    XwPop();
    draw_labels();
    draw_graph();
}

// The mode button shows pressed while the mode is not free-hand; a read-only editor disables it.
XwToolbarState mode_button_state() { return XwToolbarStateOf(!(crv.flags & CRV_READ_ONLY), crv.mode != 0); }

// The two size buttons are not in the list, so resizing still works in a read-only editor. The
// mode button is set once more at the end because its state also carries the pressed look.
void set_read_only_state()
{
    bool ro = crv.flags & CRV_READ_ONLY;
    for (int id : {TB_LOAD, TB_SAVE, TB_RESET, TB_INVERT, TB_LINE, TB_MODE})
        if (XwWin *b = XwFindToolbarItem(crv.window, id))
            XwEnableWindow(b, !ro);
    XwSetToolbarItemState(crv.window, TB_MODE, mode_button_state());
}

// Follows the pointer while the left button is held; the release position counts too.
template <class F> void track(F step)
{
    // The step returns whether something changed, which saves a repaint when nothing did. The drag
    // ends early if the window was closed while it ran.
    XwTrackPointer(crv.window, 0, [&](int) {
        if (step(XwCurrentEvent.x, XwCurrentEvent.y))
            draw_graph();
        return crv.window != nullptr;
    });
}

// Returns 1028 for a press that was taken, else 0. The order of the tests matters: the graph's
// margin starts at y = 54 and the range bar ends at 56, so in those shared rows the bar wins.
int on_click()
{
    const XwEvent &e = XwCurrentEvent;
    int d = D(), x = e.x, y = e.y;
    if (crv.n < 2)
        return 0;
    int hx = GX + d + 6, hy = (d + 1) / 2 - (d + 1) * crv.brightness / 256 + 51;
    if (x >= hx && x < hx + 16 && y >= hy && y < hy + 16) {
        // Measured from the press, so the handle does not jump to the pointer. With d = 300,
        // moving 75 pixels up adds 75 * 256 / 301 = 63.
        int start = crv.brightness, start_y = y;
        track([&](int, int py) {
            crv_set_brightness(start + ((start_y - py) * 256) / (d + 1));
            return true;
        });
        return 1028;
    }
    if (x >= GX && x <= GX + d && y >= BAR_Y && y < BAR_Y + BAR_H) {
        if (crv.flags & CRV_READ_ONLY)
            return 0;
        int n = crv.n;
        auto at = [&](int px) { return std::clamp(int(long(n) * (px - GX) / d), 0, n); };
        int v = at(x);
        // The nearer limit is chosen once and kept for the whole drag; a tie goes to the high one.
        // When both limits sit on one spot, a press to their left must take the low one, or the
        // empty range would just move instead of opening.
        bool low = std::abs(v - crv.range_low) < std::abs(v - crv.range_high) ||
                   (crv.range_low == crv.range_high && v < crv.range_low);
        auto step = [&](int px, int) {
            // A limit dragged past the other pushes it along, which keeps low <= high: with 100
            // and 120, taking the low one to 150 sets 150 and 150.
            int p = at(px);
            if (low)
                crv_set_range(p, std::max(p, crv.range_high));
            else
                crv_set_range(std::min(p, crv.range_low), p);
            return true;
        };
        step(x, y);
        draw_graph();
        track(step);
        return 1028;
    }
    if (x >= GX - 5 && x <= GX + d + 5 && y >= GY - 5 && y <= GY + d + 5) {
        if (!crv_press(x - GX, y - GY, (e.state & ST_CTRL) != 0))
            return 0;
        draw_graph();
        if (!(e.state & ST_CTRL))
            track([](int px, int py) { return crv_drag_to(px - GX, py - GY) != 0; });
        return 1028;
    }
    return 0;
}

void open_window();

void resize_to(int s)
{
    crv.size = std::clamp(s, 2, 8);
    XwMoveWindow(crv.window, crv.window->x, crv.window->y, D() + 56, D() + 135);
    build_grid();
    // The stored sx and sy are pixels at the old size, so they are worked out afresh from input
    // and output.
    for (int k = 0; k < crv.count; k++)
        crv_curve_to_screen(crv.points[k].input, crv.points[k].output, &crv.points[k].sx, &crv.points[k].sy);
    place_widgets();
    redraw_all();
}

int on_toolbar()
{
    int id = XwCurrentEvent.id;
    bool ro = crv.flags & CRV_READ_ONLY;
    switch (id) {
    case TB_LOAD: return !ro && crv_load(nullptr) ? 1028 : 0;
    case TB_SAVE:
        if (!ro)
            crv_save(nullptr);
        return 0;
    case TB_RESET:
        if (ro)
            return 0;
        // With a slider away from its rest value the press resets the sliders and spares the
        // points. The points are reset by a press that finds all three at rest.
        if (crv.gamma == 50 && crv.contrast == 0 && crv.brightness == 0)
            crv_reset_points();
        crv_reset_sliders();
        break;
    case TB_INVERT:
        if (ro)
            return 0;
        crv_invert();
        break;
    case TB_LINE:
        if (ro)
            return 0;
        crv_straight_line();
        break;
    case TB_MODE: {
        if (ro)
            return 0;
        build_mode_menu();
        int chosen = XwPopupMenu(mode_menu);
        if (chosen < MENU_MODE0 || chosen > MENU_MODE0 + 11)
            return 0;
        crv_set_mode(chosen - MENU_MODE0);
        XwSetToolbarItemState(crv.window, TB_MODE, mode_button_state());
        break;
    }
    case TB_SHRINK:
    case TB_GROW: resize_to(crv.size + (id == TB_GROW ? 1 : -1)); return 0;
    default: return 0;
    }
    crv_compute();
    show_values();
    draw_graph();
    return 1028;
}

int callback(int type) { return crv_proc(type); }

// Takes flags, size, position and title from crv, so these must be set beforehand. If creation
// fails, crv.window stays null and request 3 of crv_proc() returns 0.
void open_window()
{
    crv.inverted = crv.flags & CRV_INVERTED;
    // The top four flag bits carry the starting mode: 0x50000000 gives 5. Values 12 to 15 have no
    // menu entry and are cut to 11.
    crv.mode = std::clamp((crv.flags >> 28) & 15, 0, 11);
    crv.size = std::clamp(crv.size, 2, 8);
    int d = D(), w = d + 56, h = d + 135;
    int x = crv.x, y = crv.y;
    // -10000 in both means that no place is set. The window is then centred on the current event's
    // pointer position, 50 * size + 28 being half its width. The inner std::max keeps the clamp's
    // upper bound from falling below 0 on a small screen.
    if (x == -10000 && y == -10000) {
        const XwEvent &e = XwCurrentEvent;
        x = e.root_x - (50 * crv.size + 28), y = e.root_y - h / 2;
        x = std::clamp(x, 0, std::max(0, XwScreenWidth - w)), y = std::clamp(y, 0, std::max(0, XwScreenHeight - h));
    }
    int style = (crv.flags & CRV_TOOL_FRAME) ? -94 : -93;
    crv.window = XwCreateWindow(style, x, y, w, h, callback);
    if (!crv.window)
        return;
    crv.x = int16_t(x), crv.y = int16_t(y);
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwCreateLabel(crv.window, msg_text(164), ID_GAMMA_LABEL, 0, h - 50, 90, 22, on);
    XwCreateLabel(crv.window, msg_text(165), ID_CONTRAST_LABEL, 0, h - 26, 90, 22, on);
    XwCreateSlider(crv.window, ID_GAMMA, 90, h - 50, w - 140, 22, on, 0, 100, 50);
    XwCreateSlider(crv.window, ID_CONTRAST, 90, h - 26, w - 140, 22, on, 0, 100, 0);
    XwCreateLabel(crv.window, "1.00", ID_GAMMA_TEXT, w - 48, h - 50, 46, 22, on | WF_RIGHT);
    XwCreateLabel(crv.window, "0", ID_CONTRAST_TEXT, w - 48, h - 26, 46, 22, on | WF_RIGHT);
    XwSetText(crv.window, crv.title ? crv.title : msg_text(313));
    XwSetToolbar(crv.window, toolbar);
    set_read_only_state();
    // Sizes 2 and 8 as window measures: 200 + 56 = 256 up to 800 + 135 = 935, in steps of 100.
    XwSetSizeLimits(crv.window, 256, 335, 856, 935, 100, 100);
    for (int k = 0; k < crv.count; k++)
        crv_curve_to_screen(crv.points[k].input, crv.points[k].output, &crv.points[k].sx, &crv.points[k].sy);
    if ((crv.flags & CRV_RESET_POINTS) || crv.mode == 0 || crv.count < 2)
        crv_reset_points();
    crv_reset_sliders();
    // Grid and table must be ready before redraw_all(): without the grid draw_graph() returns at
    // once, and the curve is drawn from crv.table.
    build_grid();
    crv_compute();
    XwShowWindow(crv.window, 1);
    dpy_raise(crv.window->native);
    redraw_all();
    app_trace_toolbar(crv.window);
}

// Puts crv back to its defaults, so flags, title, position and references have to be set again
// before each opening. Title and reference tables are dropped here, not freed.
void close_window()
{
    if (crv.window)
        XwDestroyWindow(crv.window);
    crv.window = nullptr;
    XwDestroyImage(crv.grid);
    crv.grid = nullptr;
    for (auto &r : crv.refs)
        r = nullptr;
    crv.x = crv.y = -10000;
    crv.size = 3;
    crv.flags = 0;
    crv.title = nullptr;
}

} // namespace

void crv_window_changed()
{
    if (!crv.window)
        return;
    show_values();
    XwSetToolbarItemState(crv.window, TB_MODE, mode_button_state());
    draw_graph();
}

// Serves both as the window's callback and as the entry for other code: 3 opens, 4 closes, 5
// redraws everything and 6 the graph. A return of 1028 reports a change to the curve.
int crv_proc(int request)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 3:
        if (!crv.window && crv.n >= 2)
            open_window();
        return crv.window ? 1 : 0;
    case 4: close_window(); return 0;
    case 5: redraw_all(); return 0;
    case 6: draw_graph(); return 0;
    case EV_CONFIG: {
        if (!crv.window)
            return 0;
        crv.x = int16_t(crv.window->x), crv.y = int16_t(crv.window->y);
        // Takes the largest size that fits both ways and snaps the window to it: 500 by 600 gives
        // min(444 / 100, 465 / 100) = 4, hence 456 by 535.
        int s = std::clamp(std::min((crv.window->w - 56) / 100, (crv.window->h - 135) / 100), 2, 8);
        if (crv.window->w == 100 * s + 56 && crv.window->h == 100 * s + 135) {
            if (s != crv.size)
                resize_to(s);
        } else {
            resize_to(s);
        }
        return 0;
    }
    case EV_EXPOSE: redraw_all(); return 0;
    case EV_SELECT: return crv.window ? on_click() : 0;
    case EV_KILLWIN: return EV_APP_CURVE_CLOSED;
    case EV_MOVE:
    case EV_BUTSTATE: return request; // seen by a drag's loop
    case EV_VALUECHANGED:
    case EV_VALUECHANGING:
        if (!crv.window || (e.id != ID_GAMMA && e.id != ID_CONTRAST))
            return 0;
        if (crv.flags & CRV_READ_ONLY)
            return 0;
        if (e.id == ID_GAMMA)
            crv_set_gamma(int(e.value));
        else
            crv_set_contrast(int(e.value));
        show_values();
        draw_graph();
        // The graph follows while a slider moves, but 1028 is returned for the final value alone.
        return request == EV_VALUECHANGED ? 1028 : 0;
    case EV_TOOLBARSELECT: return crv.window ? on_toolbar() : 0;
    default: return 0;
    }
}

int crv_next_event()
{
    return XwNextEvent(crv.window);
}

// Runs the editor in its own event loop on a copy of the table and writes the copy back at the
// end, whichever of the two events ended the loop. The working arrays are static, so a second call
// must not start inside the first.
void crv_edit_table(uint8_t table[256])
{
    static CurveBase base[256];
    static uint8_t curve[256];
    for (int i = 0; i < 256; i++)
        base[i] = {0, table[i]};
    memcpy(curve, table, sizeof curve);
    // Attaching comes first because request 3 opens nothing with fewer than two entries, and the
    // flags come before it because open_window() reads them.
    crv_attach(base, 256, curve);
    crv_set_flags(CRV_SHOW_LUT);
    crv_reset();
    crv_proc(3);
    for (;;) {
        int t = crv_next_event();
        if (t == EV_CANCEL || t == EV_APP_CURVE_CLOSED)
            break;
    }
    crv_proc(4);
    crv_attach(nullptr, 0, nullptr);
    memcpy(table, curve, sizeof curve);
}
