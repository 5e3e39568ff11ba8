// The windows and modal loops of the selection tools: the picking loop over the
// selection bar, the eyedropper, the levels strip, the hue wheel and the bitmap
// threshold panel.
#include "varonte/editing/modes.h"
#include "varonte/shell/menus.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/colourtools/seltools.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/editing/poly.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The loops get only an event type from XwNextEvent; window, position, id and value are read from
// this shared record, so a handler must copy what it needs before the next event arrives.
XwEvent &E = XwCurrentEvent;
const uint32_t ON = WF_VISIBLE | WF_ENABLED;

XwWin *dialog(int x, int y, int w, int h, XwCallback cb)
{
    return XwCreateWindow(intptr_t(int(XWS_DIALOG) + int(XWS_SYSMENU) - 256), x, y, w, h, cb);
}

bool on_canvas() { return ui_state.canvas && E.window == ui_state.canvas; }

void add_span(int row, int x0, int x1)
{
    if (x1 >= x0)
        colsel_row_cb(row, x0, x1);
}

} // namespace

// ---- eyedropper -------------------------------------------------------------------

int pal_eyedropper(int polygon)
{
    const Document &d = cur_doc;
    int x = E.x, y = E.y;
    // The view conversions come first and the bounds test after them, because the pointer can
    // still lie off the image; such a press adds no colour.
    view_to_image(&x, &y);
    view_repeat_wrap(&x, &y);
    if (d.rows && x >= 0 && y >= 0 && x < d.width && y < d.height)
        colsel_add(seg_get_pixel(&d, y, x));
    if (!polygon)
        return 0;
    enum { POINTS = 4096 };
    std::vector<StrokePoint> points(POINTS);
    int count = 0;
    input_polyline(points.data(), POINTS, 0, &count);
    // The pixel under the press has been added already; fewer than three points enclose no area,
    // so no fill runs and 0 is returned.
    if (count < 3)
        return 0;
    poly_fill(nullptr, points.data(), count, SHAPE_OVERLAY, add_span);
    return 1;
}

// ---- the picking loop ---------------------------------------------------------------

int palwin_pick_colors(int capacity, int flags, uint32_t *items, int room)
{
    if (!items || room <= 0)
        return 0;
    PickState s;
    palwin_pick_begin(&s, uint32_t(std::max(capacity, 0)), flags, uint32_t(room));
    // This push needs the pop after the loop, so the loop must be left only through s.done.
    if (flags & PICK_POLYGON)
        overlay_stack(OVERLAY_PUSH);
    colsel_bar_proc(6);
    while (!s.done) {
        const int t = XwNextEvent(0);
        auto &list = colsel.items;
        // Presses on the canvas pick colours only in a design without layers; otherwise they go on
        // to the global input handling.
        if (t == EV_SELECT && on_canvas() && cur_doc.layer_count == 0) {
            pal_eyedropper(flags & PICK_POLYGON);
        } else if (t == KEY_BACKSPACE && list.empty()) {
            input_global_keys();
            continue;
        } else if (t == KEY_RETURN && (flags & PICK_TYPED)) {
            int r, g, b;
            Document &d = cur_doc;
            // The typed colour takes the spare entry after the last colour.
            if (color_code_dialog(&r, &g, &b) && d.palette && d.colours >= 0 && d.colours < d.palette_room) {
                d.palette[d.colours] = {0, uint8_t(r), uint8_t(g), uint8_t(b)};
                colsel_add(uint32_t(d.colours));
            }
        } else if (t == EV_CANCEL || t == KEY_BACKSPACE || t == ' ' || t == EV_APP_COLOR_CHOSEN ||
                   t == EV_APP_COMMAND || t == EV_APP_SELECTION_DONE) {
            palwin_pick_event(&s, t, 0);
        } else if (t == EV_APP_CURRENT_COLOR) {
            palwin_pick_event(&s, t, ui_state.current_colour);
        } else {
            input_global_keys();
            continue;
        }
        // Repeats the test in palwin_pick_event because the eyedropper and the typed colour add to
        // the list without passing through it.
        if (colsel.capacity && list.size() >= colsel.capacity)
            s.done = 1;
        colsel_bar_proc(6);
    }
    if (flags & PICK_POLYGON)
        overlay_stack(OVERLAY_POP);
    // Separators count as entries, so the result can exceed the number of colours; what does not
    // fit in room is dropped.
    const int n = int(std::min<size_t>(colsel.items.size(), size_t(room)));
    std::copy_n(colsel.items.begin(), n, items);
    colsel.items.clear();
    // Clears the type of the event that ended the loop, so that code reading the shared record
    // afterwards does not see it again.
    E.type = 0;
    return n;
}

// ---- levels window ------------------------------------------------------------------

namespace {

enum { LEVELS_CLOSE = 126, LEVELS_CLEAR = 365, LEVELS_INVERT = 271 };

struct Levels {
    XwWin *win;
    int layer;
    LevelsLayout l;
};
Levels levels;

// Without a layer, i counts palette colours, so cells at or past d.colours read as unmarked.
uint8_t level_mark(int i)
{
    const Document &d = cur_doc;
    if (!d.selection)
        return 0;
    if (levels.layer < 0)
        return d.selection->selection && i < d.colours ? d.selection->selection[i] : 0;
    return d.selection->layer_marks[levels.layer][i + 1];
}

void levels_draw()
{
    if (!levels.win)
        return;
    const LevelsLayout &l = levels.l;
    XwPush(levels.win);
    XwDrawSunken(5, 5, l.W + 4, 20, 0);
    XwDrawSunken(5, 25, l.W + 4, 20, 0);
    for (int i = 0; i < l.n; i++) {
        uint32_t top = levels.layer < 0 ? uint32_t(255 - i) * 0x010101u : layer_tone_rgb(levels.layer, i);
        XwFillRect(7 + l.k * i, 7, l.k, 16, top);
        XwFillRect(7 + l.k * i, 27, l.k, 16, level_mark(i) ? 0xFF0000 : 0x808080);
    }
    XwPop();
}

int levels_callback(int type)
{
    if (type == EV_EXPOSE)
        levels_draw();
    return type;
}

void levels_apply()
{
    paint_mode_apply(1);
    palwin_level_colors(levels.layer);
}

// A press in the upper strip marks, in the lower one unmarks, up to the pointer's level.
void levels_drag()
{
    const int value = E.y < 25 ? 1 : 0;
    // The level and strip of the press are fixed before tracking, since E changes with each event.
    // Every move writes the whole range from start to the pointer, so skipped cells are filled,
    // but moving back does not undo cells already passed.
    const int start = palwin_levels_at(levels.l, E.x);
    palwin_levels_set(levels.layer, start, start, value);
    levels_draw();
    if (E.state & ST_LEFT)
        XwTrackPointer(levels.win, 0, [&](int t) {
            if (t == EV_MOVE && E.window == levels.win) {
                palwin_levels_set(levels.layer, start, palwin_levels_at(levels.l, E.x), value);
                levels_draw();
            }
            return true;
        });
    levels_apply();
}

bool view_key(int t)
{
    return t == '+' || (t >= KEY_F1 + 7 && t <= KEY_F10) || (t >= KEY_HOME && t <= KEY_RIGHT);
}

} // namespace

int palwin_levels_select_proc(int code, int layer)
{
    const Document &d = cur_doc;
    switch (code) {
    case 3:
        break;
    case 5:
    case 6:
    case EV_EXPOSE:
        levels_draw();
        return 0;
    default:
        return 0;
    }
    if (levels.win || !d.selection)
        return 0;
    // layer indexes both d.layers and the mark arrays, so it is checked against both limits here;
    // level_mark does not test it again.
    if (layer >= 0 && (!d.layers || layer >= std::min<int>(d.layer_count, LAYER_MAX)))
        return 0;
    levels.layer = layer;
    levels.l = palwin_levels_layout(layer < 0 ? 256 : d.layers[layer].tones);
    const int w = levels.l.W + 14, h = 85;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    levels.win = dialog(px - w / 2, py - 42, w, h, levels_callback);
    if (!levels.win)
        return 0;
    XwSetText(levels.win, msg_text(298));
    // Buttons are placed from the right edge. The layout makes W at least 251, so w is at least
    // 265 and the leftmost button starts at x 10 or more; with 3-wide cells, 10 tones would put it
    // left of the window.
    XwCreateButton(levels.win, msg_text(297), LEVELS_CLOSE, w - 85, h - 30, 80, 24, ON, 0);
    XwCreateButton(levels.win, msg_text(115), LEVELS_CLEAR, w - 170, h - 30, 80, 24, ON, 0);
    XwCreateButton(levels.win, msg_text(260), LEVELS_INVERT, w - 255, h - 30, 80, 24, ON, 0);
    XwShowWindow(levels.win, 1);
    dpy_raise(levels.win->native);
    palwin_level_colors(layer);
    levels_draw();
    for (;;) {
        // Each way out of this loop keeps the marks as they are; unlike the hue wheel, there is no
        // saved copy to return to.
        const int t = XwNextEvent(levels.win);
        const bool mine = E.window == levels.win;
        if ((t == EV_NOTIFY && mine && E.id == LEVELS_CLOSE) || t == EV_CANCEL || (t == EV_KILLWIN && mine) ||
            (t == KEY_F1 + 10 && cur_doc.image_mode == MODE_GREY))
            break;
        if (t == EV_NOTIFY && mine && (E.id == LEVELS_CLEAR || E.id == LEVELS_INVERT)) {
            if (E.id == LEVELS_CLEAR)
                palwin_levels_clear(layer);
            else
                palwin_levels_invert(layer);
            levels_draw();
            levels_apply();
        } else if (t == EV_SELECT && mine && E.y >= 5 && E.y < 45) {
            levels_drag();
        } else if (view_key(t)) {
            input_global_keys();
        }
    }
    XwDestroyWindow(levels.win);
    // Must be cleared: a stale pointer would block the next opening and let levels_draw use a
    // destroyed window.
    levels.win = nullptr;
    paint_mode_apply(1);
    lut_update(0x60);
    E.type = 0;
    return EV_APP_SELECTION_CHANGED;
}

// ---- hue wheel ----------------------------------------------------------------------

namespace {

enum { HUE_KEEP = 185, HUE_CANCEL = 186, HUE_C = 107 };

// State of the one hue window. wheel is a heap image owned here and released with free(); a is the
// centre hue, 0-359, and w the half width, 0-180, both in degrees.
struct Hue {
    XwWin *win;
    uint32_t *wheel;
    int a, w;
};
Hue hue;

// Draws a line from the centre with a 7 x 7 handle at its end: angle 90 and radius 85 put the
// handle at (107, 22).
void hue_ray(int angle, int radius, uint32_t rgb)
{
    // Angles count counter-clockwise from the right with y upwards, as the wheel places hue.
    double r = angle * M_PI / 180;
    int x = HUE_C + int(std::lround(radius * std::cos(r))), y = HUE_C - int(std::lround(radius * std::sin(r)));
    XwSetColor(rgb);
    XwDrawLine(HUE_C, HUE_C, x, y);
    XwFillRect(x - 3, y - 3, 7, 7, rgb);
}

void hue_draw()
{
    if (!hue.win)
        return;
    XwPush(hue.win);
    XwDrawSunken(5, 5, 204, 204, 0);
    // Works on a copy and clears the flag byte, leaving only colour for XwPutPixels. Placed at 7,
    // the 200-wide image has its centre at 107, where the rays start.
    if (hue.wheel) {
        std::vector<uint32_t> px(hue.wheel, hue.wheel + 200 * 200);
        for (uint32_t &p : px)
            p &= 0xFFFFFF;
        XwPutPixels(7, 7, 200, 200, px.data());
    }
    hue_ray((hue.a + hue.w) % 360, 85, 0x000000);
    hue_ray((hue.a - hue.w + 360) % 360, 85, 0x000000);
    // Drawn last and longer, so the centre ray stays visible when w is 0 and all three coincide.
    hue_ray(hue.a, 95, 0xFFFFFF);
    XwPop();
}

int hue_callback(int type)
{
    if (type == EV_EXPOSE)
        hue_draw();
    return type;
}

// Within 3 degrees as plain differences of 0-359 values (no wrap at 0).
bool near(int a, int b) { return std::abs(a - b) <= 3; }

void hue_drag()
{
    const int x = E.x, y = E.y;
    const int angle = palwin_hue_angle(x, y);
    const double dist = std::hypot(x - HUE_C, y - HUE_C);
    bool centre;
    // Beyond radius 85 only the centre ray reaches, so it is tested first there; further in, the
    // edges go first. With w = 0, where the rays coincide, a press near the rim turns the range
    // and one nearer the middle opens it. A press close to no ray changes nothing.
    if (dist > 85 && near(angle, hue.a))
        centre = true;
    else if (near(angle, (hue.a + hue.w) % 360) || near(angle, (hue.a - hue.w + 360) % 360))
        centre = false;
    else if (near(angle, hue.a))
        centre = true;
    else
        return;
    if (E.state & ST_LEFT)
        XwTrackPointer(hue.win, 0, [&](int t) {
            if (t != EV_MOVE || E.window != hue.win)
                return true;
            const int b = palwin_hue_angle(E.x, E.y);
            if (centre) {
                hue.a = b;
            } else {
                // The shorter way round the circle: a = 350 and b = 10 differ by 340, which
                // becomes w = 20, so w stays within 180.
                int d = std::abs(hue.a - b);
                hue.w = d > 180 ? 360 - d : d;
            }
            hue_draw();
            return true;
        });
    // With w still 0 this clears the marks, and palwin_hue_select then returns before its own
    // paint_mode_apply; the call after it covers that case.
    palwin_hue_select(hue.a, hue.w);
    paint_mode_apply(1);
    palwin_level_colors(0);
}

} // namespace

int palwin_hue_select_proc(int code)
{
    Document &d = cur_doc;
    switch (code) {
    case 3:
        break;
    case 5:
    case 6:
    case EV_EXPOSE:
        hue_draw();
        return 0;
    default:
        return 0;
    }
    if (hue.win || !d.selection || !d.selection->selection)
        return 0;
    const int n = std::max(0, std::min(d.colours, d.palette_room));
    // The marks from before the first drag, put back unless the window is left through HUE_KEEP.
    std::vector<uint8_t> saved(d.selection->selection, d.selection->selection + n);
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    hue = {dialog(px - 107, py - 122, 215, 245, hue_callback), picker_wheel_image(200), 0, 0};
    if (!hue.win) {
        free(hue.wheel);
        hue.wheel = nullptr;
        return 0;
    }
    XwSetText(hue.win, msg_text(298));
    XwCreateButton(hue.win, msg_text(52), HUE_KEEP, 5, 215, 100, 24, ON, 0);
    XwCreateButton(hue.win, msg_text(41), HUE_CANCEL, 110, 215, 100, 24, ON, 0);
    XwShowWindow(hue.win, 1);
    dpy_raise(hue.win->native);
    hue_draw();
    bool keep = false;
    for (;;) {
        const int t = XwNextEvent(hue.win);
        const bool mine = E.window == hue.win;
        if (t == EV_NOTIFY && mine && E.id == HUE_KEEP) {
            keep = true;
            break;
        }
        if ((t == EV_NOTIFY && mine && E.id == HUE_CANCEL) || t == EV_CANCEL || t == KEY_F1 + 10 ||
            (t == EV_KILLWIN && mine))
            break;
        if (t == EV_SELECT && mine)
            hue_drag();
    }
    if (!keep && d.selection && d.selection->selection) {
        // The colour count is taken afresh and the shorter length is copied, so a count that grew
        // while the window was open does not read past the saved marks.
        const size_t now = size_t(std::max(0, std::min(d.colours, d.palette_room)));
        std::copy_n(saved.begin(), std::min(saved.size(), now), d.selection->selection);
        paint_mode_apply(1);
    }
    XwDestroyWindow(hue.win);
    free(hue.wheel);
    hue = {};
    lut_update(0x60);
    E.type = 0;
    return EV_APP_SELECTION_CHANGED;
}

// ---- bitmap threshold panel ----------------------------------------------------------

namespace {

// BITMAP_RAMP_W is the width of both the slider and the ramp above it; column x has grey x * 255 /
// 267, so the ends are exactly 0 and 255.
enum { BITMAP_SLIDER = 21324, BITMAP_FIELD = 17732, BITMAP_RAMP_W = 268 };

int bitmap_callback(int type)
{
    if (type == EV_EXPOSE) {
        XwWin *w = E.window;
        XwPush(w);
        // The grey ramp behind the slider's track.
        for (int x = 0; x < BITMAP_RAMP_W; x++)
            XwFillRect(5 + x, 5, 1, 8, uint32_t(x * 255 / (BITMAP_RAMP_W - 1)) * 0x010101u);
        XwPop();
    }
    return type;
}

} // namespace

// *threshold is written on cancel too, with the last value shown, so the caller must go by the
// return value. If the window cannot be created, it is left untouched and 0 is returned.
int doc_to_bitmap_panel(int *threshold)
{
    const int w = 345, h = 75;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    XwWin *dlg = dialog(px - w / 2, py - h / 2, w, h, bitmap_callback);
    if (!dlg)
        return 0;
    XwWin *slider = XwCreateSlider(dlg, BITMAP_SLIDER, 5, 13, BITMAP_RAMP_W, 24, ON, 0, 255, 128);
    XwWin *field = XwCreateTextField(dlg, "128", BITMAP_FIELD, 283, 13, 55, 24, ON);
    XwCreateButton(dlg, msg_text(52), 185, w - 190, h - 30, 90, 24, ON, 0);
    XwCreateButton(dlg, msg_text(41), 186, w - 95, h - 30, 90, 24, ON, 0);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    int v = 128;
    // One route for typed and dragged values: it clamps, then brings field, slider and preview to
    // the same number.
    auto set = [&](long value) {
        v = int(std::clamp<long>(value, 0, 255));
        char text[16];
        snprintf(text, sizeof text, "%d", v);
        XwSetText(field, text);
        XwSetValue(slider, v);
        doc_to_bitmap_preview(v);
    };
    set(128);
    int result = -1;
    while (result < 0) {
        const int t = XwNextEvent(dlg);
        const bool mine = E.window == dlg;
        if (t == EV_NOTIFY && mine && E.id == 185)
            result = 1;
        else if ((t == EV_NOTIFY && mine && E.id == 186) || t == EV_CANCEL || (t == EV_KILLWIN && mine))
            result = 0;
        else if (t == EV_TEXTCHANGED && mine && E.id == BITMAP_FIELD) {
            // strtol gives 0 for an empty or non-numeric field, and set limits the rest: 300
            // becomes 255.
            char text[XW_TEXT_SIZE];
            XwGetText(field, text);
            set(strtol(text, nullptr, 10));
        } else if ((t == EV_VALUECHANGED || t == EV_VALUECHANGING) && mine && E.id == BITMAP_SLIDER)
            set(long(E.value));
    }
    XwDestroyWindow(dlg);
    *threshold = v;
    E.type = 0;
    return result;
}

void doc_to_bitmap()
{
    Document &d = cur_doc;
    if (!d.palette || d.state == DOC_EMPTY)
        return;
    ui_lock(12); // the whole menu bar: the panel waits for its answer
    palwin_proc(5);
    int threshold = 128;
    // The conversion is tried only after OK. Cancel and a failed conversion share the lut_update,
    // as the panel has been previewing on the canvas.
    if (!doc_to_bitmap_panel(&threshold) || !doc_to_bitmap_apply(threshold))
        lut_update(0x60);
    ui_lock(13);
}
