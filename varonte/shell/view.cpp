// Canvas view geometry: mapping, zoom, scroll, clamps, rulers, repeat frame, pivot.
#include "varonte/shell/view.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "libs/base/prru_records.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/editing/object.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int FAR = 10000000; // Home/End: the clamps then show a corner
constexpr int BEEP_MS = 200;

// Coordinate arithmetic runs in 64 bits and saturates here, so an extreme origin or zoom ends at
// the int limits instead of wrapping.
int clamp32(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// The pane helpers and fit() return at least 1, even before the layout has set any size, so they
// can be used as divisors.
int panes_across() { return std::max<int>(ui_state.panes_across, 1); }
int panes_down() { return std::max<int>(ui_state.panes_down, 1); }
int pane_w() { return std::max(view_canvas_w / panes_across(), 1); }
int pane_h() { return std::max(view_canvas_h / panes_down(), 1); }
int fit() { return std::max<int>(ui_state.fit_zoom_out, 1); }
// The widest zoom out, for the keys and the limits alike.
int zout_limit() { return fit() + 3; }

void beep() { XwBeep(-1, BEEP_MS); }

void save_walk(SelectionRecord *sel)
{
    sel->walk_zoom_in = uint8_t(view_zin());
    sel->walk_zoom_out = uint8_t(std::min(view_zout(), 255)); // a stored byte
    sel->walk_origin_x = ui_state.origin_x;
    sel->walk_origin_y = ui_state.origin_y;
}

bool at_walk(const SelectionRecord *sel)
{
    return sel->walk_zoom_in == view_zin() && sel->walk_zoom_out == view_zout() && sel->walk_origin_x == ui_state.origin_x &&
           sel->walk_origin_y == ui_state.origin_y;
}

void clamps()
{
    // Zoom in and zoom out are never both above 1.
    int zi = view_zin(), zo = std::min(view_zout(), zout_limit());
    // When both factors are above 1, the zoom in wins.
    if (zi > 1 && zo > 1)
        zo = 1;
    ui_state.zoom_in = zi;
    ui_state.zoom_out = zo;
    // The origin comes last because its limits depend on the zoom just settled.
    ui_state.origin_x = view_clamp_axis(ui_state.origin_x, ui_state.view_w, pane_w(), zi, zo);
    ui_state.origin_y = view_clamp_axis(ui_state.origin_y, ui_state.view_h, pane_h(), zi, zo);
}

// The page walk; false when it beeped without moving.
void page_walk(int key)
{
    SelectionRecord *sel = cur_doc.selection;
    if (!sel) {
        beep();
        return;
    }
    // When the view has left the saved position, the first page key only returns to it and takes
    // no step; the clamps in view_set_zoom still run afterwards.
    if (sel->walk_on && !at_walk(sel) && view_walk_restore(sel))
        return;
    if (!sel->walk_on || !at_walk(sel)) {
        // A walk starts (or restarts when the saved position is not valid) at the top left.
        sel->walk_on = 1;
        ui_state.origin_x = ui_state.origin_y = -FAR;
        // Turns the far-off origin into the real corner before it is saved; otherwise at_walk
        // would not match on the next key.
        clamps();
        save_walk(sel);
        beep();
        return;
    }
    int zi = view_zin(), zo = view_zout();
    // A step is about 15/16 of the pane, so neighbouring pages overlap. A pane 800 wide at zoom
    // out 2 shows 1600 image pixels and moves by 15 * (2 * 50) = 1500.
    int64_t sx = 15 * (int64_t(zo) * (pane_w() / 16)) / zi;
    int64_t sy = 15 * (int64_t(zo) * (pane_h() / 16)) / zi;
    // Image coordinates of the pane's right and bottom edges, which tell whether anything is left
    // to show that way.
    int64_t right = int64_t(ui_state.origin_x) + int64_t(pane_w()) * zo / zi;
    int64_t bottom = int64_t(ui_state.origin_y) + int64_t(pane_h()) * zo / zi;
    if (key == KEY_PAGEDOWN) {
        // Pages run left to right, then down a row starting again at the left edge. The last page
        // beeps and leaves the saved position alone.
        if (right < ui_state.view_w) {
            ui_state.origin_x = clamp32(ui_state.origin_x + sx);
        } else if (bottom < ui_state.view_h) {
            ui_state.origin_x = -FAR;
            ui_state.origin_y = clamp32(ui_state.origin_y + sy);
        } else {
            beep();
            return;
        }
    } else {
        // The same path backwards: left to the margin, then up a row starting at the right edge. A
        // negative origin means that the image's edge is already in view.
        if (ui_state.origin_x >= 0) {
            ui_state.origin_x = clamp32(ui_state.origin_x - sx);
        } else if (ui_state.origin_y >= 0) {
            ui_state.origin_x = FAR;
            ui_state.origin_y = clamp32(ui_state.origin_y - sy);
        } else {
            beep();
            return;
        }
    }
    // The clamped origin is what gets saved, so that at_walk recognises it at the next key.
    clamps();
    save_walk(sel);
}

} // namespace

// Callers read the zoom through these two, so a zero or out-of-range value in ui_state cannot
// reach a division.
int view_zin() { return std::clamp<int>(ui_state.zoom_in, 1, 16); }
int view_zout() { return std::max<int>(ui_state.zoom_out, 1); }

// ---- mapping -----------------------------------------------------------------------

int view_snap(int v, int origin, int step)
{
    if (step <= 0)
        return v;
    // g is the grid's phase within one step, so a negative origin works too. With origin 3 and
    // step 10, v = 17 gives x = 19 and the result 3 + 19 - 9 = 13, while v = 18 gives x = 20 and
    // the result 23.
    int64_t g = floor_mod(origin, step);
    int64_t x = int64_t(v) + step / 2 - g;
    return clamp32(g + x - floor_mod(x, step));
}

void view_to_image_nowrap(int *x, int *y)
{
    // Multiplies before dividing to keep precision. Canvas x 10 with origin 100 is image x 130 at
    // zoom out 3, and 102 at zoom in 4.
    int zi = view_zin(), zo = view_zout();
    *x = clamp32(int64_t(zo) * *x / zi + ui_state.origin_x);
    *y = clamp32(int64_t(zo) * *y / zi + ui_state.origin_y);
}

void view_to_image(int *x, int *y)
{
    view_to_image_nowrap(x, y);
    const SelectionRecord *sel = cur_doc.selection;
    if (sel && (sel->grid_flags & 1)) {
        *x = view_snap(*x, sel->grid_origin_x, sel->grid_step_x);
        *y = view_snap(*y, sel->grid_origin_y, sel->grid_step_y);
    }
}

void view_from_image(int *x, int *y)
{
    // The division truncates toward zero, so at zoom out 4 the image offsets -3 to 3 from the
    // origin all land on canvas pixel 0.
    int zi = view_zin(), zo = view_zout();
    *x = clamp32((int64_t(*x) - ui_state.origin_x) * zi / zo);
    *y = clamp32((int64_t(*y) - ui_state.origin_y) * zi / zo);
}

// ---- visible parts -----------------------------------------------------------------------

void view_visible_extent(int *x, int *y, int *w, int *h)
{
    int zi = view_zin(), zo = view_zout();
    int64_t ox = ui_state.origin_x, oy = ui_state.origin_y;
    // A negative origin means blank canvas before the image: -100 at zoom out 2 leaves 50 pixels
    // on the left.
    int64_t left = zi * (std::max<int64_t>(0, -ox) / zo);
    int64_t top = zi * (std::max<int64_t>(0, -oy) / zo);
    // The nearer of the image's end and the canvas's end, counted in whole image pixels: a canvas
    // of 800 at zoom in 3 gives 266 * 3 = 798.
    int64_t right = zi * std::min<int64_t>((ui_state.view_w - ox) / zo, view_canvas_w / zi);
    int64_t bottom = zi * std::min<int64_t>((ui_state.view_h - oy) / zo, view_canvas_h / zi);
    *x = clamp32(left);
    *y = clamp32(top);
    *w = clamp32(std::max<int64_t>(right - left, 0));
    *h = clamp32(std::max<int64_t>(bottom - top, 0));
}

void view_clip_to_image(int on)
{
    if (!ui_state.canvas)
        return;
    // Push and pop must stay paired on both branches, as the pop restores the window that was
    // current before.
    XwPush(ui_state.canvas);
    if (!on) {
        XwSetClip(0, 0, 0, 0);
    } else {
        int x, y, w, h;
        view_visible_extent(&x, &y, &w, &h);
        if (w <= 0 || h <= 0) // nothing of the image shows: an empty clip (0 would remove it)
            XwSetClip(-2, -2, 1, 1);
        else
            XwSetClip(x, y, w, h);
    }
    XwPop();
}

void view_visible_image_rect(int *x0, int *y0, int *x1, int *y1)
{
    const Document &d = cur_doc;
    // Uses the mapping without grid snap, since snapping would move the corners away from what the
    // canvas shows.
    int ax = 0, ay = 0, bx = view_canvas_w, by = view_canvas_h;
    view_to_image_nowrap(&ax, &ay);
    view_to_image_nowrap(&bx, &by);
    int w = std::max(d.width, 1), h = std::max(d.height, 1);
    int c[4] = {clamp32(int64_t(ax) - w), clamp32(int64_t(ay) - h), clamp32(int64_t(bx) + w),
                clamp32(int64_t(by) + h)};
    // Each corner moves back to the origin of the tile it lies in (brick or drop laid).
    for (int k = 0; k < 4; k += 2) {
        int px = c[k == 0 ? 0 : 2], py = c[k == 0 ? 1 : 3];
        int wx = px, wy = py;
        // Wrapping yields the offset inside the tile, and subtracting it gives the tile's origin.
        // For a 100 x 50 tile with brick 30, point (10, 60) wraps to (80, 10), so its tile starts
        // at (-70, 50).
        view_wrap_tile(w, h, d.step_x, d.step_y, &wx, &wy);
        c[k == 0 ? 0 : 2] = clamp32(int64_t(px) - wx);
        c[k == 0 ? 1 : 3] = clamp32(int64_t(py) - wy);
    }
    *x0 = c[0];
    *y0 = c[1];
    *x1 = c[2];
    *y1 = c[3];
}

// ---- limits and scroll bars ---------------------------------------------------------------

int view_update_limits()
{
    const Document &d = cur_doc;
    // In a repeat mode of 2 or more with a valid repeat size, the limits follow the whole repeat
    // instead of the single design.
    bool repeat = d.repeat_mode >= 2 && d.repeat_width > 0 && d.repeat_height > 0;
    const int old_w = ui_state.view_w, old_h = ui_state.view_h;
    ui_state.view_w = std::max(repeat ? d.repeat_width : d.width, 0);
    ui_state.view_h = std::max(repeat ? d.repeat_height : d.height, 0);
    // A pane of 100 pixels or less leaves one pixel of room.
    int64_t room_w = std::max(pane_w() - 100, 1), room_h = std::max(pane_h() - 100, 1);
    // Rounds up on each axis and takes the larger. A 900 x 700 pane has 800 x 600 of room, so a
    // 4000 x 3100 design needs max(6, 5) = 6.
    int64_t f = std::max((ui_state.view_h + room_h - 1) / room_h, (ui_state.view_w + room_w - 1) / room_w);
    // The fit must be stored before the test below, because zout_limit() reads it; the upper bound
    // leaves room for the 3 added there.
    ui_state.fit_zoom_out = int(std::clamp<int64_t>(f, 1, INT32_MAX - 3));
    const int old_zo = view_zout();
    bool zoomed = ui_state.zoom_out > zout_limit();
    if (zoomed) {
        // A fit that dropped (a larger pane, a smaller design) lowers the widest zoom; the
        // image point at the pane's centre stays there.
        ui_state.zoom_out = zout_limit();
        int zi = view_zin(), zo = view_zout();
        // The centre lies pane / 2 * zoom out / zoom in beyond the origin, so the origin moves by
        // the difference. Going from zoom out 10 to 8 in a pane 800 wide adds 400 * 2 = 800.
        ui_state.origin_x = clamp32(ui_state.origin_x + int64_t(pane_w() / 2) * (old_zo - zo) / zi);
        ui_state.origin_y = clamp32(ui_state.origin_y + int64_t(pane_h() / 2) * (old_zo - zo) / zi);
    }
    // An origin placed for another size (a design opened or made while the size was still
    // 0) or another zoom: centred or kept within the margin again.
    if (zoomed || ui_state.view_w != old_w || ui_state.view_h != old_h) {
        ui_state.origin_x = view_clamp_axis(ui_state.origin_x, ui_state.view_w, pane_w(), view_zin(), view_zout());
        ui_state.origin_y = view_clamp_axis(ui_state.origin_y, ui_state.view_h, pane_h(), view_zin(), view_zout());
    }
    return ui_state.fit_zoom_out;
}

void view_update_scrollbars()
{
    // Range and position are divided by the zoom out, and 50 / zi at each end matches the blank
    // margin that view_clamp_axis allows.
    int zi = view_zin(), zo = view_zout();
    if (ui_state.hscroll)
        XwSetScrollRange(ui_state.hscroll, -(50 / zi), 50 / zi + ui_state.view_w / zo, 15, view_canvas_w / zi,
                         ui_state.origin_x / zo);
    if (ui_state.vscroll)
        XwSetScrollRange(ui_state.vscroll, -(50 / zi), 50 / zi + ui_state.view_h / zo, 15, view_canvas_h / zi,
                         ui_state.origin_y / zo);
}

// ---- zoom and scroll ------------------------------------------------------------------

int view_clamp_axis(int origin, int view_size, int pane, int zi, int zo)
{
    zi = std::max(zi, 1);
    zo = std::max(zo, 1);
    int64_t o = origin;
    // s is the image's size on screen. When it would leave more than 100 blank pixels it is
    // centred: 400 in a pane of 800 at 1:1 gives origin -200, which is 200 blank on each side.
    int64_t s = int64_t(zi) * view_size / zo;
    if (s < pane - 100)
        return clamp32(zo * ((s - pane) / 2) / zi);
    // r is the distance on screen from the pane's start to the image's end. For size 2000, pane
    // 800 and origin 1500 it is 500, below 750, so the origin moves back by 250 to 1250 and 50
    // blank pixels remain.
    int64_t r = (int64_t(view_size) - o) * zi / zo;
    int64_t left = int64_t(zo) * -50 / zi;
    if (r < pane - 50)
        o += (r - pane + 50) * zo / zi;
    else if (o < left)
        o = left;
    return clamp32(o);
}

int view_walk_restore(const SelectionRecord *sel)
{
    if (!sel)
        return 0;
    int zi = sel->walk_zoom_in, zo = sel->walk_zoom_out;
    // Everything is checked before ui_state is touched, so a refused position leaves the view as
    // it was. The limit depends on the current fit, so a position saved earlier can become
    // invalid.
    if (zi < 1 || zi > 16 || zo < 1 || zo > zout_limit() || (zi > 1 && zo > 1))
        return 0;
    ui_state.zoom_in = zi;
    ui_state.zoom_out = zo;
    ui_state.origin_x = sel->walk_origin_x;
    ui_state.origin_y = sel->walk_origin_y;
    return 1;
}

int view_set_zoom(int key)
{
    // Taken raw, before any clamp, so that a correction made by the clamps alone also counts as a
    // change in the return value.
    const int old_zi = ui_state.zoom_in, old_zo = ui_state.zoom_out;
    const int old_x = ui_state.origin_x, old_y = ui_state.origin_y;
    int P = pane_w(), Q = pane_h();
    int px = XwCurrentEvent.x, py = XwCurrentEvent.y;
    // With several panes the pointer becomes an offset within the pane it is in, since the origin
    // belongs to a pane's corner and not to the canvas.
    if (panes_across() > 1 || panes_down() > 1) {
        px = int(floor_mod(px, P));
        py = int(floor_mod(py, Q));
        if (key == '+')
            py += (panes_down() - 1) * Q;
    }
    int zi = view_zin(), zo = view_zout();
    switch (key) {
    case '+': {
        int x = px, y = py;
        view_to_image(&x, &y);
        // A pointer beyond the image's right or bottom edge leaves the origin alone. With grid
        // snap on, the new centre is a grid point.
        if (x < ui_state.view_w && y < ui_state.view_h) {
            ui_state.origin_x = clamp32(x - int64_t(zo) * (P / 2) / zi);
            ui_state.origin_y = clamp32(y - int64_t(zo) * (Q / 2) / zi);
        }
        break;
    }
    case KEY_F1 + 7: { // F8: fit, then the zoom box
        int f = fit();
        // Already at the fit, the key skips the redraw and goes straight to the zoom box; a fit of
        // 1 has nothing to choose and ends here.
        if (f != zo || f == 1) {
            ui_state.zoom_in = 1;
            ui_state.zoom_out = f;
            // Centres the design in the pane. View width 4000 at fit 6 is 666 on screen, so in a
            // pane of 900 the origin is 6 * -117 = -702.
            ui_state.origin_x = clamp32(int64_t(f) * ((ui_state.view_w / f - P) / 2));
            ui_state.origin_y = clamp32(int64_t(f) * ((ui_state.view_h / f - Q) / 2));
            if (f == 1)
                break;
            // The fitted view has to be on screen before the zoom box is drawn over it.
            status_bar_proc(5);
            view_refresh(3);
            overlay_brush_cursor(0x4000, 0, 0, 0);
            obj_redraw_all(0);
        }
        // A cancelled box returns 0, as the fitted view has been drawn already; a chosen one goes
        // on to the clamps below with its new zoom.
        if (f > 1 && !view_zoom_box_tool()) {
            obj_draw_outlines();
            return 0;
        }
        break;
    }
    case KEY_F1 + 8:   // F9: zoom out about the pointer
    case KEY_F10: {    // zoom in about the pointer
        int x = px, y = py;
        view_to_image(&x, &y);
        if (key == KEY_F10) {
            // Zooming in needs the pointer on the image and stops at 16.
            if (zi > 15 || x < 0 || y < 0 || x >= ui_state.view_w || y >= ui_state.view_h)
                break;
            // Both factors form one ladder, zoom out 3, 2, 1 and then zoom in 2, 3 and so on, so a
            // step changes just one of them and the two are not both above 1.
            if (zo == 1)
                zi++;
            else
                zo--;
        } else {
            if (zi > 1)
                zi--;
            else if (zo >= zout_limit())
                break;
            else
                zo++;
        }
        ui_state.zoom_in = zi;
        ui_state.zoom_out = zo;
        // Solved from the mapping so that the image point under the pointer stays there: image x
        // 500 under canvas x 100 gives origin 300 at zoom out 2 and 400 at zoom out 1.
        ui_state.origin_x = clamp32(x - int64_t(px) * zo / zi);
        ui_state.origin_y = clamp32(y - int64_t(py) * zo / zi);
        break;
    }
    case KEY_HOME: ui_state.origin_x = ui_state.origin_y = -FAR; break;
    case KEY_END: ui_state.origin_x = ui_state.origin_y = FAR; break;
    case KEY_UP:
    case KEY_DOWN:
    case KEY_LEFT:
    case KEY_RIGHT: {
        int k = (XwCurrentEvent.state & ST_SCROLLLOCK) ? 2 : 15;
        bool vertical = key == KEY_UP || key == KEY_DOWN;
        // Steps are counted in sixteenths of the pane: a pane of 800 at 1:1 moves 50 * 15 = 750
        // pixels, or 50 * 2 = 100 with Scroll Lock.
        int64_t step = int64_t(zo) * ((vertical ? Q : P) / 16) / zi * k;
        int32_t &o = vertical ? ui_state.origin_y : ui_state.origin_x;
        o = clamp32(key == KEY_UP || key == KEY_LEFT ? o - step : o + step);
        break;
    }
    case KEY_PAGEUP:
    case KEY_PAGEDOWN: page_walk(key); break;
    default: break;
    }
    // Keys that set a far-off or unchecked origin rely on this call to bring it back into range.
    clamps();
    // Saved after the clamps, so the walk resumes at the position really shown. Key 0 only clamps
    // and must not save, whatever modifiers are down.
    if (key != 0 && (XwCurrentEvent.state & ST_CTRL) && cur_doc.selection) {
        save_walk(cur_doc.selection);
        cur_doc.selection->walk_on = 1;
        beep();
    }
    return ui_state.zoom_in != old_zi || ui_state.zoom_out != old_zo || ui_state.origin_x != old_x ||
           ui_state.origin_y != old_y;
}

// ---- zoom box ---------------------------------------------------------------------------

namespace {

struct ZoomBox {
    int x, y, w, h; // on the canvas, pixels
    // Tells box_erase whether there is an outline to remove, so erasing twice does nothing.
    bool shown;
};

// The pointer on the canvas, inside the first pane.
void box_pointer(int *x, int *y)
{
    *x = std::clamp<int>(XwCurrentEvent.x, 0, std::max(view_canvas_w - 1, 0));
    *y = std::clamp<int>(XwCurrentEvent.y, 0, std::max(view_canvas_h - 1, 0));
    // The clamp above keeps the coordinates from being negative, so the plain remainder is a valid
    // offset.
    if (panes_across() > 1 || panes_down() > 1) {
        *x %= pane_w();
        *y %= pane_h();
    }
}

void box_erase(ZoomBox &b)
{
    if (!b.shown)
        return;
    // Marks only the four one-pixel edges, since the box is drawn as an outline and its inside was
    // not touched.
    overlay_mark_dirty(b.x, b.y, b.w, 1);
    overlay_mark_dirty(b.x, b.y + b.h - 1, b.w, 1);
    overlay_mark_dirty(b.x, b.y, 1, b.h);
    overlay_mark_dirty(b.x + b.w - 1, b.y, 1, b.h);
    overlay_stack(5);
    b.shown = false;
}

void box_draw(ZoomBox &b, int n)
{
    box_erase(b);
    // span is the zoom out this box stands for, and the box covers just what a pane would show at
    // it. With fit 6, n = 6 gives span 1, the smallest box, and n = 2 gives span 5.
    int span = fit() + 1 - n;
    int64_t bw = int64_t(pane_w()) * span, bh = int64_t(pane_h()) * span; // image pixels
    int px, py;
    box_pointer(&px, &py);
    view_to_image_nowrap(&px, &py);
    // Both corners start from the same bw / 2, so an odd size keeps its full extent.
    int x0 = clamp32(px - bw / 2), y0 = clamp32(py - bh / 2);
    int x1 = clamp32(px - bw / 2 + bw), y1 = clamp32(py - bh / 2 + bh);
    view_from_image(&x0, &y0);
    view_from_image(&x1, &y1);
    // Kept in canvas pixels, so that box_erase still finds the outline after the view's zoom and
    // origin have changed.
    b = ZoomBox{x0, y0, std::max(x1 - x0, 2), std::max(y1 - y0, 2), true};
    if (!ui_state.canvas)
        return;
    XwPush(ui_state.canvas);
    XwSetColor(0xFF0000);
    XwDrawRect(b.x, b.y, b.w, b.h);
    XwPop();
}

} // namespace

int view_zoom_box_tool()
{
    int f = fit();
    // At fit 1 the design already shows whole at 1:1, so there is no smaller area to pick.
    if (f < 2)
        return 0;
    overlay_brush_cursor(0x400 | 1, 0, 0, 0); // blank, the old mode saved
    overlay_stack(3);
    if (ui_state.canvas)
        XwGrabPointer(ui_state.canvas, 1);
    int n = f;
    ZoomBox box{};
    box_draw(box, n);
    int result = -1;
    // Every way out sets result instead of returning, so the erase, the pointer release and the
    // cursor restore below run each time.
    while (result < 0) {
        int ev = input_next_event();
        switch (ev) {
        case EV_MOVE: box_draw(box, n); break;
        case KEY_F1 + 7:
        case KEY_F1 + 8:
            // Stopping at 2 keeps the largest box at span fit - 1, one step closer than the fitted
            // view.
            if (n >= 3)
                n--;
            box_draw(box, n);
            break;
        case KEY_F10:
            if (n < f)
                n++;
            box_draw(box, n);
            break;
        case EV_SELECT: {
            int span = f + 1 - n;
            int64_t bw = int64_t(pane_w()) * span, bh = int64_t(pane_h()) * span;
            int px, py;
            box_pointer(&px, &py);
            // The pointer is mapped while the old zoom and origin are still in ui_state, so this
            // must come before the assignments below. Unlike the drawn box, the choice follows the
            // grid snap.
            view_to_image(&px, &py);
            // Not clamped here; view_set_zoom does that once the tool returns 1.
            ui_state.origin_x = clamp32(px - bw / 2);
            ui_state.origin_y = clamp32(py - bh / 2);
            ui_state.zoom_out = f - n + 1;
            ui_state.zoom_in = 1;
            result = 1;
            break;
        }
        case EV_CANCEL:
        case EV_KILLWIN:
        case EV_QUITAPP:
        case 0:
            result = 0;
            break;
        default:
            if (ev >= 1024 && ev < 1040) // another command: the box gives way
                result = 0;
            break;
        }
    }
    box_erase(box);
    if (ui_state.canvas)
        XwUngrabPointer();
    overlay_stack(4);
    overlay_brush_cursor(2048, 0, 0, 0);
    return result;
}

// ---- rulers -----------------------------------------------------------------------------

int view_ruler_ticks(int length, int origin, double m, int inches, int zi, int zo, int threshold,
                     ViewRulerTick *out, int cap)
{
    zi = std::max(zi, 1);
    zo = std::max(zo, 1);
    // Written as a negation so that a NaN resolution is rejected too.
    if (!(m > 0) || !std::isfinite(m) || length <= 0 || cap <= 0)
        return 0;
    double t = zi * m / zo; // screen pixels per unit (mm, or tenth of an inch)
    if (inches)
        t *= 2.54;
    // q is the number of units between marks, chosen so that small units drop out as they shrink
    // on screen.
    int64_t q = t < 1 ? 10 : t < 3 ? 5 : 1;
    // At 0.05 pixels per unit, q goes from 10 (half a pixel) to 100 (5 pixels). The bound on q
    // ends the loop for extremely small scales.
    while (t * double(q) < 2 && q < (int64_t(1) << 40))
        q *= 10; // marks at least two pixels apart
    int64_t b = int64_t(zi) * origin / zo; // canvas pixel of image 0 is -b
    // The first unit (a multiple of q) at or before the ruler's start.
    int64_t f = int64_t(std::floor(double(b) / (t * double(q)))) * q;
    // Labels stand ten units apart, so they are drawn only when that distance exceeds the
    // threshold in pixels.
    bool labels = 10 * t > threshold;
    int count = 0;
    for (;; f += q) {
        // Worked out afresh from f each time, so rounding errors do not add up along the ruler.
        int64_t e = std::llround(double(f) * t - double(b));
        if (e >= length)
            break;
        if (e < 0)
            continue;
        int16_t len = 0;
        // Tens get the long tick, fives the middle one and single units the short one. The label f
        // / 10 is thus in centimetres or whole inches: the tick at 40 mm reads 4.
        if (f % 10 == 0)
            len = 18;
        else if (q < 10 && f % 5 == 0)
            len = 10;
        else if (q < 5)
            len = 5;
        if (!len)
            continue;
        if (count == cap)
            break;
        bool lab = len == 18 && labels;
        out[count++] = ViewRulerTick{int32_t(e), len, int16_t(lab), lab ? clamp32(f / 10) : 0};
    }
    return count;
}

namespace {

XwFont *ruler_font()
{
    // Loaded at the first call and kept for later ones.
    static XwFont *font = XwLoadFont("-*-helvetica-medium-r-normal-*-10-*-*-*-*-*-*-*");
    return font;
}

void draw_ruler(XwWin *ruler, bool horizontal)
{
    if (!ruler)
        return;
    int w = ruler->w, h = ruler->h;
    XwPush(ruler);
    XwFillRect(0, 0, w, h, 0xFFFFFF);
    const Document &d = cur_doc;
    // With no design open, the ruler is only cleared to white.
    if (d.width > 0 && d.height > 0) {
        XwSetColor(0x000000);
        XwDrawRect(0, 0, w, h);
        int length = horizontal ? w : h;
        // A design without a vertical resolution uses the horizontal one for both rulers.
        double m = horizontal ? d.x_res : (d.y_res > 0 ? d.y_res : d.x_res);
        // Static to keep a large array off the stack; both rulers can share it because they are
        // drawn one after the other.
        static ViewRulerTick ticks[8192];
        int n = view_ruler_ticks(length, horizontal ? ui_state.origin_x : ui_state.origin_y, m, prefs_inch(), view_zin(),
                                 view_zout(), horizontal ? 25 : 35, ticks, 8192);
        XwFont *font = ruler_font();
        char text[16];
        for (int i = 0; i < n; i++) {
            const ViewRulerTick &k = ticks[i];
            // Ticks end at 23, so these starts give the lengths 18, 10 and 5.
            int from = k.len == 18 ? 5 : k.len == 10 ? 13 : 18;
            if (horizontal)
                XwDrawLine(k.pos, from, k.pos, 23);
            else
                XwDrawLine(from, k.pos, 23, k.pos);
            if (k.labelled) {
                snprintf(text, sizeof text, "%d", k.label);
                if (horizontal)
                    XwDrawText(font, 0, k.pos + 3, 3, 0, 0, text, 0x000000, -1);
                else
                    XwDrawText(font, 0, 4, k.pos + 1, 0, 0, text, 0x000000, -1);
            }
        }
    }
    XwPop();
}

} // namespace

int view_rulers_proc(int request)
{
    if (request == 5 || request == 6 || request == EV_EXPOSE) {
        draw_ruler(ui_state.hruler, true);
        draw_ruler(ui_state.vruler, false);
    }
    return request == EV_EXPOSE ? EV_EXPOSE : 0;
}

// ---- repeat frame and pivot ---------------------------------------------------------------

namespace {

void hline(uint32_t *s, int w, int h, int64_t x0, int64_t x1, int64_t y, uint32_t c)
{
    if (y < 0 || y >= h)
        return;
    // Clipping before the loop means that a tile reaching far outside the store costs only its
    // visible pixels. x1 is exclusive, and the 64-bit ends cannot wrap.
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, w);
    for (int64_t x = x0; x < x1; x++)
        s[y * w + x] = c;
}

void vline(uint32_t *s, int w, int h, int64_t x, int64_t y0, int64_t y1, uint32_t c)
{
    if (x < 0 || x >= w)
        return;
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min<int64_t>(y1, h);
    for (int64_t y = y0; y < y1; y++)
        s[y * w + x] = c;
}

} // namespace

void view_draw_repeat_frame_into(uint32_t *store, int w, int h)
{
    const Document &d = cur_doc;
    if (!store || w <= 0 || h <= 0 || !ui_state.repeat_frame_on || d.repeat_mode != 2 || d.width <= 0 ||
        d.height <= 0)
        return;
    int zi = view_zin(), zo = view_zout();
    // Tiles under 10 canvas pixels either way get no frame; this also limits how many tiles the
    // loops below visit.
    if (int64_t(zi) * d.width / zo < 10 || int64_t(zi) * d.height / zo < 10)
        return;
    int x0, y0, x1, y1;
    view_visible_image_rect(&x0, &y0, &x1, &y1);
    int64_t tw = d.width, th = d.height;
    // Tile (c, r) starts at (c w + (r brick mod w), r h) or, with a drop, (c w, r h + (c drop mod h)).
    int64_t c0 = floor_div(x0, tw) - 1, c1 = floor_div(x1, tw) + 1;
    int64_t r0 = floor_div(y0, th) - 1, r1 = floor_div(y1, th) + 1;
    auto sx = [&](int64_t x) { return (x - ui_state.origin_x) * zi / zo; };
    auto sy = [&](int64_t y) { return (y - ui_state.origin_y) * zi / zo; };
    for (int64_t r = r0; r <= r1; r++)
        for (int64_t c = c0; c <= c1; c++) {
            int64_t ox = c * tw, oy = r * th;
            // The drop wins over the brick, as in view_wrap_tile, so the frame agrees with the
            // tile origins from view_visible_image_rect.
            if (d.step_y)
                oy += floor_mod(c * d.step_y, th);
            else if (d.step_x)
                ox += floor_mod(r * d.step_x, tw);
            // The top and left edges are enough, as the neighbouring tiles draw the other two.
            hline(store, w, h, sx(ox), sx(ox + tw), sy(oy), 0xFF0000);
            vline(store, w, h, sx(ox), sy(oy), sy(oy + th), 0xFF0000);
        }
}

// The drawing loop reads 15 characters from each row without checking, so no row may be shorter.
const char *const view_pivot_bitmap[15] = {
    ".......o.......", ".....#ooo#.....", "....#ooo#o#....", "...#oooo##o#...", "..#ooooo###o#..",
    ".#oooooo####o#.", ".#oooooo#####o.", "ooooooooooooooo", ".#o####ooooooo.", ".#o####oooooo#.",
    "..#o###ooooo#..", "...#o##oooo#...", "....#ooooo#....", ".....##o##.....", ".......o.......",
};

void view_draw_pivot_into(uint32_t *store, int w, int h)
{
    const Document &d = cur_doc;
    // A pivot at (0, 0) counts as not set and draws nothing.
    if (!store || !ui_state.pivot_marker_on || (d.pivot_x == 0 && d.pivot_y == 0))
        return;
    int zi = view_zin(), zo = view_zout();
    // zi / 2 aims at the middle of the enlarged image pixel. At zoom in 4, a pixel starting at
    // canvas x 100 puts the left edge at 94 and the marker's middle column at 101.
    int64_t left = (int64_t(d.pivot_x) - ui_state.origin_x) * zi / zo + zi / 2 - 8;
    int64_t top = (int64_t(d.pivot_y) - ui_state.origin_y) * zi / zo + zi / 2 - 8;
    for (int r = 0; r < 15; r++) {
        int64_t y = top + r;
        if (y < 0 || y >= h)
            continue;
        for (int c = 0; c < 15; c++) {
            int64_t x = left + c;
            char p = view_pivot_bitmap[r][c];
            // Clipped pixel by pixel, so a marker partly outside the store still shows the rest.
            if (x < 0 || x >= w || p == '.')
                continue;
            store[y * w + x] = p == '#' ? 0xFFFFFF : 0x000000;
        }
    }
}

// The callee returns at once on a null store, so this may be called before the first store exists.
void view_draw_repeat_frame() { view_draw_repeat_frame_into(view_stores[0], view_canvas_w, view_canvas_h); }
void view_draw_pivot() { view_draw_pivot_into(view_stores[0], view_canvas_w, view_canvas_h); }
