// The grid over the view and its dialog, the unit selectors, the live display-colour
// picker and the resolution dialog.
#include "libs/base/bytes.h"
#include "libs/base/intmath.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/picker.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/lut.h"
#include "varonte/editing/transform.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include "varonte/shell/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The mask for a widget that can be used at once. The resolution dialog's OK button is created
// with WF_VISIBLE alone, because resolution_refresh decides whether it is enabled.
const uint32_t ON = WF_ENABLED | WF_VISIBLE;


// overlay_fill_rect's rule on any store: cut at the store's edges.
void fill_rect(uint32_t *store, int sw, int sh, int x, int y, int w, int h, uint32_t colour)
{
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The far edges are summed in 64 bits, so a large x + w cannot overflow before it is cut to
    // the store. A rectangle wholly off one side leaves x1 below x0: with sw 100, x 120 and w 7,
    // x0 is 120 and x1 is 100. The std::max(x0, x1) in the fill then makes the range empty instead
    // of reversed.
    int x1 = int(std::min<int64_t>(int64_t(x) + w, sw)), y1 = int(std::min<int64_t>(int64_t(y) + h, sh));
    for (int yy = y0; yy < y1; yy++)
        std::fill(store + size_t(yy) * size_t(sw) + x0, store + size_t(yy) * size_t(sw) + std::max(x0, x1), colour);
}

// An id that the dialog does not have is passed over silently.
void set_field(XwWin *dlg, int id, const char *text)
{
    if (XwWin *w = XwFindChild(dlg, id))
        XwSetText(w, text);
}

} // namespace

// ---- grid ---------------------------------------------------------------------------------

void grid_validate(SelectionRecord *sel)
{
    if (!sel)
        return;
    sel->grid_step_x = std::max(sel->grid_step_x, 0);
    sel->grid_step_y = std::max(sel->grid_step_y, 0);
    // Bit 0 is snap and bit 1 is shown; other bits are dropped. The steps are clamped first, so a
    // negative step has already become 0 when the test below clears both bits.
    sel->grid_flags &= 3;
    if (!sel->grid_step_x || !sel->grid_step_y)
        sel->grid_flags = 0;
}

bool grid_visible()
{
    const SelectionRecord *sel = cur_doc.selection;
    if (!sel || !(sel->grid_flags & 2))
        return false;
    // The spacing test uses integer division by the zoom-out factor alone. At zoom_out 4 a step of
    // 39 gives 9 and hides the grid, while 40 gives 10 and shows it.
    int zout = std::max(int(ui_state.zoom_out), 1);
    int64_t sx = sel->grid_step_x, sy = sel->grid_step_y;
    return sx > 0 && sy > 0 && sx / zout > 9 && sy / zout > 9;
}

namespace {

// Crosses of the grid points whose canvas point lies in rectangle (x, y, w, h) and on the
// store, each in the colour of the pixel under its point XORed: base(ctx, cx, cy) when
// given, else the store's own pixel. Bars are cut at the store's edges.
void grid_crosses(uint32_t *store, int sw, int sh, int x, int y, int w, int h, GridBaseFn base, const void *ctx)
{
    // grid_visible also proves that the selection exists and that both steps are above 0. The code
    // below depends on this when it reads the record and divides by the steps.
    if (!store || !grid_visible() || sw <= 0 || sh <= 0 || w <= 0 || h <= 0)
        return;
    const SelectionRecord *sel = cur_doc.selection;
    int zin = std::max(int(ui_state.zoom_in), 1), zout = std::max(int(ui_state.zoom_out), 1);
    int64_t sx = sel->grid_step_x, sy = sel->grid_step_y;
    // The image span behind the rectangle, a step wider each side; the grid points of
    // the view that fall there.
    auto first = [](int64_t origin, int64_t step, int64_t from) {
        // g is the smallest grid coordinate that is not negative, so the loops never start left of
        // or above the image. From there the result is the first grid point at or after from:
        // origin 25 and step 10 give g = 5, and from = 12 gives 5 + (7 + 9) / 10 * 10 = 15.
        int64_t g = floor_mod(origin, step);
        return from <= g ? g : g + (from - g + step - 1) / step * step;
    };
    // Canvas offsets become image offsets by zout / zin, in 64 bits. With origin 100, x 8, zoom
    // 4:1 and a step of 20, the span starts at 100 + 2 - 20 = 82. The extra step absorbs rounding
    // in the division; the exact test on the canvas point below removes the surplus.
    int64_t ix0 = ui_state.origin_x + int64_t(x) * zout / zin - sx, ix1 = ui_state.origin_x + (int64_t(x) + w) * zout / zin + sx;
    int64_t iy0 = ui_state.origin_y + int64_t(y) * zout / zin - sy, iy1 = ui_state.origin_y + (int64_t(y) + h) * zout / zin + sy;
    int64_t xend = std::min<int64_t>(ui_state.view_w, ix1), yend = std::min<int64_t>(ui_state.view_h, iy1);
    for (int64_t gy = first(sel->grid_origin_y, sy, iy0); gy < yend; gy += sy)
        for (int64_t gx = first(sel->grid_origin_x, sx, ix0); gx < xend; gx += sx) {
            int cx = int(gx), cy = int(gy);
            view_from_image(&cx, &cy);
            // Only the centre has to lie in the rectangle; the arms may run out of it. The store
            // limits are tested as well because the rectangle may extend past the store, as it can
            // after grid_draw_reaching widens it, and the next line indexes the store at this
            // point.
            if (cx < x || cx >= x + w || cy < y || cy >= y + h || cx < 0 || cy < 0 || cx >= sw || cy >= sh)
                continue;
            // Without base, the store must still hold the plain view here. XOR undoes itself:
            // white 0xFFFFFF gives a cross of 0x7A7A7A, and drawing again from that centre would
            // give 0xFFFFFF, a cross lost in its background. With base the colour does not depend
            // on what the store holds, so repeated drawing gives the same cross.
            uint32_t under = base ? base(ctx, cx, cy) : store[size_t(cy) * size_t(sw) + cx];
            uint32_t k = under ^ 0x858585;
            // Each bar is seven cells long and one cell thick, with three cells on either side of
            // the centre cell. At zin 4 and cx 40 the horizontal bar covers pixels 28 to 55.
            fill_rect(store, sw, sh, cx - 3 * zin, cy, 7 * zin, zin, k);
            fill_rect(store, sw, sh, cx, cy - 3 * zin, zin, 7 * zin, k);
        }
}

} // namespace

void grid_draw_into(uint32_t *store, int sw, int sh, int x, int y, int w, int h)
{
    // With no base the colours come from the store itself, so the rectangle has to be repainted
    // without its crosses before this call.
    grid_crosses(store, sw, sh, x, y, w, h, nullptr, nullptr);
}

void grid_draw_reaching(uint32_t *store, int sw, int sh, int x, int y, int w, int h, GridBaseFn base, const void *ctx)
{
    // A cross spans 3 zin pixels before its point and 4 zin after it.
    int zin = std::max(int(ui_state.zoom_in), 1);
    // Points outside the rectangle can still have arms in it, so the area searched for centres
    // grows by 4 zin on each side: at zin 2, x 100 and w 50 become 92 and 66. The emptiness test
    // must come first, since a widened empty rectangle would no longer be empty.
    if (w > 0 && h > 0)
        grid_crosses(store, sw, sh, x - 4 * zin, y - 4 * zin, w + 8 * zin, h + 8 * zin, base, ctx);
}

void grid_draw(int x, int y, int w, int h) { grid_draw_into(view_stores[0], view_canvas_w, view_canvas_h, x, y, w, h); }

namespace {

// Non-null exactly while the dialog is open, which is how grid_settings_dialog refuses a second
// one.
XwWin *grid_dlg;
// Kept between openings, so the dialog comes back in the unit last chosen; each opening passes it
// through unit_normalize again.
int grid_unit;

enum { ID_ORIGIN_X = 428, ID_ORIGIN_Y = 429, ID_STEP_X = 368, ID_STEP_Y = 369, ID_SNAP = 430, ID_SHOWN = 431,
       ID_PICK_POINT = 432, ID_PICK_RECT = 433, ID_UNIT = 306 };

// Rewrites the four lengths from the selection record. The record stays in image pixels whatever
// the unit, so this has to follow a unit change or a pick for the text to match it.
void grid_show_fields()
{
    const SelectionRecord *sel = cur_doc.selection;
    if (!grid_dlg || !sel)
        return;
    char buf[32];
    set_field(grid_dlg, ID_ORIGIN_X, unit_format_length(buf, sel->grid_origin_x, grid_unit));
    set_field(grid_dlg, ID_ORIGIN_Y, unit_format_length(buf, sel->grid_origin_y, grid_unit));
    set_field(grid_dlg, ID_STEP_X, unit_format_length(buf, sel->grid_step_x, grid_unit));
    set_field(grid_dlg, ID_STEP_Y, unit_format_length(buf, sel->grid_step_y, grid_unit));
}

// A point clicked on the canvas, in image pixels; 0 when cancelled.
int pick_canvas_point(int *x, int *y)
{
    // Clicks in windows other than the canvas are ignored and the wait goes on. On a cancel the
    // outputs are left unwritten, so the caller must test the result before using them.
    for (;;) {
        int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_CANCEL || t == KEY_ESCAPE || t == EV_KILLWIN)
            return 0;
        if (t == EV_SELECT && e.window == ui_state.canvas) {
            *x = e.x;
            *y = e.y;
            view_to_image(x, y);
            return 1;
        }
    }
}

// The grid's origin from a point, or its origin and step from two corners.
int grid_pick(int rect, int *x0, int *y0, int *x1, int *y1)
{
    overlay_brush_cursor(0x400 | 1461, 0, 0, 0);
    int ok = pick_canvas_point(x0, y0);
    if (ok && rect) {
        ok = pick_canvas_point(x1, y1);
        if (*x1 < *x0)
            std::swap(*x0, *x1);
        if (*y1 < *y0)
            std::swap(*y0, *y1);
    }
    // Reached after a cancelled pick too, so the picking cursor does not stay behind.
    overlay_brush_cursor(2048, 0, 0, 0);
    return ok;
}

void grid_refresh_view()
{
    if (cur_doc.selection && (cur_doc.selection->grid_flags & 2))
        view_refresh(8);
}

} // namespace

void grid_settings_dialog()
{
    Document &d = cur_doc;
    if (grid_dlg || !d.rows || !d.selection)
        return;
    SelectionRecord *sel = d.selection;
    grid_validate(sel);
    grid_unit = unit_normalize(grid_unit);
    // Request 10 is matched by request 11 on both ways out from here, the failed window creation
    // included. A new early return needs the same call.
    ui_lock(10);
    // Taken before the dialog is created, so that the window current until then can be made
    // current again at the end.
    XwWin *drawing = XwCurrentWindow;
    int px = 0, py = 0;
    dpy_get_cursor_pos(&px, &py);
    const int W = 270, H = 155;
    // The offsets 135 and 77 are half of W and H, rounded down, which centres the dialog on the
    // pointer.
    grid_dlg = XwCreateWindow(-221, px - 135, py - 77, W, H, nullptr);
    if (!grid_dlg) {
        ui_lock(11);
        return;
    }
    XwSetText(grid_dlg, msg_text(576));
    const uint32_t label = ON | WF_RIGHT | WF_COLON, field = ON | WF_RIGHT;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(161), 0, 5, 5, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_ORIGIN_X, 105, 5, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_ORIGIN_Y, 185, 5, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(67), 0, 5, 35, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_STEP_X, 105, 35, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_STEP_Y, 185, 35, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(574), ID_SNAP, 5, 95, 0, 0, ON, sel->grid_flags & 1, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(3), ID_SHOWN, 120, 95, 0, 0, ON, (sel->grid_flags >> 1) & 1, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(161), ID_PICK_POINT, 5, 125, 90, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(575), ID_PICK_RECT, 100, 125, 165, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(grid_dlg, table, 0, 0);
    XwCreateLabel(grid_dlg, msg_text(208), 0, W - 225, 65, 140, 24, label);
    XwCreateComboBox(grid_dlg, unit_choice_list(), ID_UNIT, W - 85, 65, 80, 24, ON, grid_unit == UNIT_PIXELS ? 0 : 1);
    grid_show_fields();
    XwShowWindow(grid_dlg, 1);
    dpy_raise(grid_dlg->native);
    app_trace("grid dialog %d %d", grid_dlg->x, grid_dlg->y);
    for (;;) {
        int t = input_next_event();
        // e is a reference to the global event, not a copy: its fields change whenever another
        // event is fetched, also by a function called from this loop.
        const XwEvent &e = XwCurrentEvent;
        if (e.window != grid_dlg)
            continue;
        if (t == EV_CANCEL || t == EV_KILLWIN)
            break;
        if (t == EV_TEXTCHANGED) {
            // Typed values go straight into the record and the view follows at once. There is no
            // OK button, and closing the dialog does not bring the earlier values back. An origin
            // may be negative, because drawing reduces it modulo the step.
            int32_t *v = e.id == ID_ORIGIN_X ? &sel->grid_origin_x : e.id == ID_ORIGIN_Y ? &sel->grid_origin_y
                       : e.id == ID_STEP_X   ? &sel->grid_step_x
                       : e.id == ID_STEP_Y   ? &sel->grid_step_y
                                             : nullptr;
            if (!v)
                continue;
            char buf[XW_TEXT_SIZE];
            *v = unit_parse_length(XwGetText(XwFindChild(grid_dlg, e.id), buf), grid_unit);
            if (e.id == ID_STEP_X || e.id == ID_STEP_Y)
                *v = std::max(*v, 0); // a step below 0 is no step
            grid_refresh_view();
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        switch (e.id) {
        case ID_UNIT:
            // Only the text changes: the pixel values in the record are formatted anew in the
            // other unit.
            grid_unit = unit_toggle(grid_unit);
            grid_show_fields();
            break;
        // Snap has no effect on what is drawn, so the view is not refreshed.
        case ID_SNAP: sel->grid_flags = uint8_t((sel->grid_flags & ~1) | (e.value ? 1 : 0)); break;
        case ID_SHOWN:
            sel->grid_flags = uint8_t((sel->grid_flags & ~2) | (e.value ? 2 : 0));
            // Refreshed directly, not through grid_refresh_view. That function does nothing once
            // the shown bit is clear, so the crosses would stay on screen after the box was
            // unticked.
            view_refresh(8);
            break;
        case ID_PICK_POINT:
        case ID_PICK_RECT: {
            // Hidden so that the dialog does not cover the canvas during the pick. It is shown
            // again after a cancel as well.
            XwShowWindow(grid_dlg, 0);
            int x0, y0, x1, y1;
            if (grid_pick(e.id == ID_PICK_RECT, &x0, &y0, &x1, &y1)) {
                sel->grid_origin_x = x0;
                sel->grid_origin_y = y0;
                if (e.id == ID_PICK_RECT) {
                    sel->grid_step_x = x1 - x0 + 1;
                    sel->grid_step_y = y1 - y0 + 1;
                }
            }
            grid_refresh_view();
            grid_show_fields();
            XwShowWindow(grid_dlg, 1);
    dpy_raise(grid_dlg->native);
            break;
        }
        default: break;
        }
    }
    XwDestroyWindow(grid_dlg);
    grid_dlg = nullptr;
    if (drawing)
        XwSetWindow(drawing);
    ui_lock(11);
    // The flags are cleared on closing and not during typing, so a step field that passes through
    // 0 while being edited does not lose the state of the two boxes. Until then grid_visible keeps
    // a grid without a step from being drawn.
    if (sel->grid_step_x <= 0 || sel->grid_step_y <= 0)
        sel->grid_flags = 0;
}

// ---- unit selectors -------------------------------------------------------------------------

int units_resolution_item(int resolution_unit) { return std::abs(resolution_unit) == UNIT_DPI ? 1 : 0; }

XwWin *units_combo(XwWin *parent, int x, int y, int label_w, int length_w, int resolution_w, int length_unit,
                   int resolution_unit)
{
    static const char *const resolution_items[] = {"ppm", "dpi", nullptr};
    // Stays null when all three widths are 0 or less.
    XwWin *last = nullptr;
    if (label_w > 0)
        last = XwCreateLabel(parent, msg_text(208), 527, x, y, label_w, 24, ON | WF_RIGHT | WF_COLON);
    int cx = x + std::max(label_w, 0);
    if (length_w > 0) {
        // When both combos are present each gives up one pixel, which leaves a gap between them.
        // With x 0 and widths 50, 100 and 80, the length combo covers 50 to 148 and the resolution
        // combo starts at 150 with width 79. A combo on its own keeps its full width.
        int w = length_w - (resolution_w > 0 ? 1 : 0);
        last = XwCreateComboBox(parent, unit_choice_list(), 306, cx, y, w, 24, ON,
                                std::abs(length_unit) == UNIT_PIXELS ? 0 : 1);
        cx += w + 1;
    }
    if (resolution_w > 0)
        last = XwCreateComboBox(parent, resolution_items, 401, cx, y, resolution_w - (length_w > 0 ? 1 : 0), 24, ON,
                                units_resolution_item(resolution_unit));
    return last;
}

// ---- live colour ----------------------------------------------------------------------------

namespace {
// The colour word being edited, owned by the caller of pick_color_live. It is null outside that
// call, which turns a stray callback into a no-op.
uint32_t *live_word;
}

// A picker takes the starting colour through rgb and returns non-zero when the colour left there
// is to be applied. Being a variable, it can be pointed at another function with the same
// contract.
int (*tools_pick_colour)(uint32_t *rgb) = palwin_pick_one_color;

// Writes the colour through to the edited word and rebuilds the display tables at once, so the
// view can follow the choice before the picker closes. The top byte is dropped.
void pick_color_live_cb(uint32_t rgb)
{
    if (!live_word)
        return;
    *live_word = rgb & 0xFFFFFF;
    lut_update(LUT_BUILD | LUT_REDRAW);
}

void pick_color_live(uint32_t *colour_word)
{
    // A call made while another pick is running is refused; otherwise it would redirect the first
    // pick's callbacks and then clear live_word under it.
    if (!colour_word || live_word)
        return;
    live_word = colour_word;
    // The picker gets a local copy, so its final colour reaches the word only through the callback
    // below, and only on a non-zero result.
    uint32_t rgb = *colour_word & 0xFFFFFF;
    if (tools_pick_colour(&rgb))
        pick_color_live_cb(rgb);
    live_word = nullptr;
    // Code that looks at the global event after the picker finds type 0 instead of the last event
    // handled there.
    XwCurrentEvent.type = 0;
    lut_update(LUT_BUILD | LUT_REDRAW);
}

// ---- resolution -----------------------------------------------------------------------------

void resolution_new_size(int width, int height, double old_res, double new_res, int resample, int *new_w, int *new_h)
{
    if (!resample) {
        *new_w = width;
        *new_h = height;
        return;
    }
    // A design read without a resolution cannot be resampled from it.
    if (!(old_res > 0) || !std::isfinite(old_res) || !(new_res > 0) || !std::isfinite(new_res)) {
        *new_w = *new_h = 0;
        return;
    }
    auto scale = [&](int v) {
        // Rounded down: 999 pixels going from 10 to 7.5 pixels per mm give 749.25 and so 749.
        // Results too large for an int are capped, since converting such a double would be
        // undefined.
        double s = std::floor(double(std::max(v, 0)) * new_res / old_res);
        return s >= 2147483647.0 ? 2147483647 : int(s);
    };
    *new_w = scale(width);
    *new_h = scale(height);
}

int resolution_ok_enabled(double old_res, double new_res, int new_w, int new_h, int resample)
{
    // The negated comparison also rejects NaN. An unchanged resolution leaves nothing to do, so it
    // does not enable OK either.
    if (!(new_res >= 1) || !std::isfinite(new_res) || new_res == old_res)
        return 0;
    // The size matters only when pixels are to be resampled. A design with resolution 0 gets size
    // 0 x 0 from resolution_new_size and is refused here, but it can still be given a resolution
    // with resampling off.
    if (resample && (new_w <= 0 || new_h <= 0 || new_w > DOC_MAX_WIDTH || new_h > DOC_MAX_HEIGHT))
        return 0;
    return 1;
}

namespace {

// 368 and 369 also number the step fields of the grid dialog. They do not collide, because
// controls are looked up within one dialog.
enum { ID_NEW_W = 435, ID_NEW_H = 436, ID_LEN_W = 368, ID_LEN_H = 369, ID_RES = 390, ID_RESAMPLE = 434,
       ID_OK = 185, ID_RES_UNIT = 401 };

// The resolutions are in pixels per mm whatever res_unit shows. new_w and new_h are derived:
// resolution_refresh must run after a change to new_res or resample, or OK would be judged on an
// old size.
struct ResolutionState {
    double old_res, new_res;
    int resample, length_unit, res_unit;
    int new_w, new_h;
};

void resolution_refresh(XwWin *dlg, ResolutionState &s, bool rewrite_value)
{
    const Document &d = cur_doc;
    resolution_new_size(d.width, d.height, s.old_res, s.new_res, s.resample, &s.new_w, &s.new_h);
    char buf[32];
    snprintf(buf, sizeof buf, "%d", s.new_w);
    set_field(dlg, ID_NEW_W, buf);
    snprintf(buf, sizeof buf, "%d", s.new_h);
    set_field(dlg, ID_NEW_H, buf);
    // The lengths below have to be formatted at the proposed resolution, not the current one. The
    // setting lives outside this function, so it is put back to 0 as soon as both are written.
    unit_set_resolution(s.new_res);
    set_field(dlg, ID_LEN_W, unit_format_length(buf, s.new_w, s.length_unit));
    set_field(dlg, ID_LEN_H, unit_format_length(buf, s.new_h, s.length_unit));
    unit_set_resolution(0);
    // False while the user types in the resolution field, so that the text is not replaced during
    // editing; true when the field is first filled or its unit changes.
    if (rewrite_value) {
        // unit_format_length takes an integer, so the resolution is passed in millionths: 11.811
        // becomes 11811000. The clamp keeps the product within an int, which limits the displayed
        // value to 2147.483647 pixels per mm.
        double v = std::clamp(s.new_res * 1000000.0, 0.0, 2147483647.0);
        set_field(dlg, ID_RES, unit_format_length(buf, int(v), s.res_unit));
    }
    XwEnableWindow(XwFindChild(dlg, ID_OK),
                   resolution_ok_enabled(s.old_res, s.new_res, s.new_w, s.new_h, s.resample));
}

} // namespace

void resolution_dialog()
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    ResolutionState s{};
    s.old_res = d.x_res;
    // Starting from equal resolutions leaves OK disabled until a different value is entered.
    s.new_res = d.x_res;
    s.resample = 1;
    s.length_unit = unit_normalize(0);
    s.res_unit = prefs_inch() ? UNIT_DPI : UNIT_PPM;
    int px = 0, py = 0;
    dpy_get_cursor_pos(&px, &py);
    ui_lock(10);
    XwWin *dlg = XwCreateWindow(-221, px - 135, py - 65, 270, 130, nullptr);
    if (!dlg) {
        ui_lock(11);
        return;
    }
    XwSetText(dlg, msg_text(585));
    static const char *const res_items[] = {"ppm", "dpi", nullptr};
    const uint32_t label = ON | WF_RIGHT | WF_COLON, shown = ON | WF_RIGHT | WF_ALT1;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(598), 0, 5, 5, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_NEW_W, 105, 5, 80, 24, shown, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_NEW_H, 185, 5, 80, 24, shown, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(67), 0, 5, 35, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_LEN_W, 105, 35, 80, 24, shown, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_LEN_H, 185, 35, 80, 24, shown, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(66), 0, 5, 65, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_RES, 105, 65, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(584), ID_RESAMPLE, 5, -30, 0, 0, ON, 1, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -95, -30, 90, 24, WF_VISIBLE, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, res_items, ID_RES_UNIT, 185, 65, 80, 24, ON, units_resolution_item(s.res_unit), 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(dlg, table, 0, 0);
    resolution_refresh(dlg, s, true);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    XwSetFocus(XwFindChild(dlg, ID_RES));
    app_trace("resolution dialog %d %d", dlg->x, dlg->y);
    bool accepted = false;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        // A cancel is accepted from a child control of the dialog as well as from the dialog
        // itself; other events count only when they name the dialog.
        if (e.window != dlg && !(t == EV_CANCEL && XwIsDescendant(dlg, e.window)))
            continue;
        switch (t) {
        case EV_CANCEL:
        case EV_KILLWIN: open = false; break;
        case EV_TEXTCHANGED:
            if (e.id == ID_RES) {
                char buf[XW_TEXT_SIZE];
                // The parsed value is in millionths, the reverse of the scaling in
                // resolution_refresh: 11811000 comes back as 11.811.
                s.new_res = unit_parse_length(XwGetText(XwFindChild(dlg, ID_RES), buf), s.res_unit) / 1000000.0;
                resolution_refresh(dlg, s, false);
            }
            break;
        case EV_NOTIFY:
            if (e.id == ID_RES_UNIT) {
                // new_res itself is unchanged; only its text is rewritten in the other unit.
                s.res_unit = s.res_unit == UNIT_PPM ? UNIT_DPI : UNIT_PPM;
                resolution_refresh(dlg, s, true);
            } else if (e.id == ID_RESAMPLE) {
                s.resample = e.value != 0;
                resolution_refresh(dlg, s, false);
            } else if (e.id == ID_OK) {
                // A press that the disabled button could not make is not taken.
                accepted = resolution_ok_enabled(s.old_res, s.new_res, s.new_w, s.new_h, s.resample);
                open = !accepted;
            }
            break;
        default: break;
        }
    }
    XwDestroyWindow(dlg);
    ui_lock(11);
    if (!accepted)
        return;
    // A resample that fails leaves the design as it was, its resolution too.
    if (s.resample && imgop_resample(s.new_h, s.new_w) != 0) {
        command_set(0, 1);
        return;
    }
    // Both axes receive the one value, although the dialog started from x_res alone.
    d.x_res = d.y_res = s.new_res;
    d.state = DOC_MODIFIED;
    command_set(0, 1);
}

// ---- menu helpers ---------------------------------------------------------------------------

void grid_toggle()
{
    SelectionRecord *sel = cur_doc.selection;
    if (!cur_doc.rows || !sel)
        return;
    // Multiplied in 64 bits, because two steps of 100000 already exceed an int. A step of 0 on
    // either axis makes the product 0 and opens the dialog instead of flipping the snap bit.
    if (int64_t(sel->grid_step_x) * sel->grid_step_y <= 0) {
        grid_settings_dialog();
    } else {
        sel->grid_flags ^= 1;
        grid_validate(sel);
    }
    toolbar_update(6);
}

void pick_marker_colour()
{
    int at = paint_mode_current() == 12 ? MP_MARKER_PAINT : MP_MARKER;
    static uint32_t word;
    // The word is loaded from the preferences on each call, so the value left in the static by an
    // earlier pick is not reused.
    word = prefs_marker_colour(at == MP_MARKER_PAINT);
    pick_color_live(&word);
    put_u32le(main_prefs + at, word & 0xFFFFFF);
    // pick_color_live rebuilt the tables before the preference was stored, so they are built once
    // more from the new value.
    lut_update(LUT_BUILD | LUT_REDRAW);
}
