// The navigator: the whole design in a small tool window with the part the view shows
// framed; dragging the frame moves the view.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/editing/object.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Shows a reduced picture of the whole design in its own window, with a dashed frame around the
// part the main view covers. Requests and window events both enter through navigator_proc, which
// opens, closes, rebuilds or redraws by way of the shared nav record. Opening picks a whole-number
// scale, samples the design into nav.image, and leaves the window position and open flag in the
// preferences slot. Drawing computes the frame from the view's origin and zoom. A drag turns the
// moved frame back into a view origin, so it relies on the frame left by the last draw.
enum { PANEL = 8, DEFAULT_SIZE = 400, CURSOR_MOVE = 7 };

struct Navigator {
    XwWin *win;
    uint32_t *image;
    // Design pixels per image pixel: a whole number on opening, possibly fractional once the
    // window has been resized.
    double s;
    int w, h;
    int built_w, built_h; // the design size it shows
    int f;
    NavRect rect;
    bool rect_shown;
};
Navigator nav;

// The panel's record in the preferences: x, y, width and height as 16-bit little-endian values at
// offsets 0, 2, 4 and 6, plus the open flag.
uint8_t *slot() { return main_prefs + int(MP_PANELS) + int(PANEL) * int(PANEL_SIZE); }

// Repeat mode 2 doubles both sides. The product is formed in 64 bits and capped, so a huge design
// cannot overflow int.
void design_extent(int *w0, int *h0, int *f)
{
    *f = cur_doc.repeat_mode == 2 ? 2 : 1;
    *w0 = int(std::min<int64_t>(int64_t(cur_doc.width) * *f, INT32_MAX));
    *h0 = int(std::min<int64_t>(int64_t(cur_doc.height) * *f, INT32_MAX));
}

// Samples the design into the image: row i from image row i x s, every s-th pixel.
void build_image()
{
    const Document &d = cur_doc;
    if (!nav.image || nav.w <= 0 || nav.h <= 0)
        return;
    std::vector<uint32_t> idx(size_t(nav.w));
    // Keeps the low index_bits of a sample as the table index, 0xFF for 8 bits. A width outside
    // 6-25 gives mask 0, so every pixel then takes entry 0.
    uint32_t mask = d.index_bits >= 6 && d.index_bits <= 25 ? (1u << d.index_bits) - 1 : 0;
    overlay_brush_cursor(0x400 | 2, 0, 0, 0);
    for (int i = 0; i < nav.h; i++) {
        // The row is truncated: at s = 2.5, image row 3 reads design row 7.
        view_sample_row_scaled_tiled(int(i * nav.s), 0, nav.w, nav.s, idx.data());
        uint32_t *out = nav.image + size_t(i) * size_t(nav.w);
        for (int k = 0; k < nav.w; k++)
            out[k] = d.display_table ? d.display_table[idx[size_t(k)] & mask] & 0xFFFFFF : 0x808080;
    }
    overlay_brush_cursor(2048, 0, 0, 0);
}

bool whole_design_shown()
{
    return ui_state.zoom_out >= ui_state.fit_zoom_out && ui_state.zoom_in == 1;
}

// dx and dy shift only the drawn frame. nav.rect keeps the unshifted position, which drag needs as
// its base when the button is released.
void draw(int dx = 0, int dy = 0)
{
    if (!nav.win || !nav.image)
        return;
    XwPush(nav.win);
    XwPutImage(0, 0, 0, 0, nav.w, nav.h, nav.image);
    nav.rect_shown = !whole_design_shown() && nav.s > 0;
    if (nav.rect_shown) {
        nav.rect = navigator_view_rect(ui_state.origin_x, ui_state.origin_y, ui_state.zoom_in, ui_state.zoom_out,
                                       view_canvas_w, view_canvas_h, nav.s);
        static const int dash_dot_dot[] = {6, 3, 2, 3, 2, 3};
        XwSetDash(dash_dot_dot, 6, 0xFFFFFF, 0x000000);
        XwDrawRect(nav.rect.x + dx, nav.rect.y + dy, nav.rect.w, nav.rect.h);
        XwSetColor(0);
    }
    XwPop();
}

// Strict comparisons leave the frame's own edge out, and a frame that is not drawn cannot be
// grabbed.
bool over_rect(int x, int y)
{
    const NavRect &r = nav.rect;
    return nav.rect_shown && x > r.x && x < r.x + r.w && y > r.y && y < r.y + r.h;
}

void close_nav()
{
    if (nav.image)
        XwDestroyImage(nav.image);
    if (nav.win)
        XwDestroyWindow(nav.win);
    // Clearing the whole record makes the window and image null, which the other functions test
    // for. The saved position and size stay in the slot for the next opening.
    nav = Navigator{};
    slot()[PANEL_OPEN] = 0;
}

int nav_cb(int type) { return navigator_proc(type); }

void open_nav()
{
    if (nav.win || !cur_doc.rows)
        return;
    int w0, h0, f;
    design_extent(&w0, &h0, &f);
    const uint8_t *p = slot();
    NavGeometry g;
    // The saved size is only an upper bound: the window gets the size of the scaled design, which
    // may be smaller.
    if (!navigator_geometry(w0, h0, get_i16le(p + 4), get_i16le(p + 6), &g))
        return;
    nav.f = f;
    nav.s = g.scale;
    nav.w = g.w;
    nav.h = g.h;
    nav.built_w = cur_doc.width;
    nav.built_h = cur_doc.height;
    nav.win = XwCreateWindow(-(256 - (int(XWS_TOOL) | int(XWS_SIZING) | int(XWS_SYSMENU))), get_i16le(p), get_i16le(p + 2), nav.w,
                             nav.h, nav_cb);
    if (!nav.win)
        return;
    nav.image = XwCreateImage(nav.w, nav.h);
    build_image();
    XwSetText(nav.win, msg_text(479));
    XwSetSizeLimits(nav.win, 0, 0, 0, 0, 1, 1);
    XwShowWindow(nav.win, 1);
    slot()[PANEL_OPEN] = 1;
}

// Follows the pointer until the button is let go; then moves the view.
void drag(int x0, int y0)
{
    int dx = 0, dy = 0;
    // Runs its own event loop, so the frame follows the pointer while the main view stays put
    // until the button changes state.
    for (;;) {
        int t = XwWaitEvent();
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_BUTSTATE)
            break;
        if (t == EV_MOVE && e.window == nav.win) {
            dx = e.x - x0;
            dy = e.y - y0;
            draw(dx, dy);
        }
    }
    int ox, oy;
    navigator_drag_origin(nav.rect.x, nav.rect.y, dx, dy, nav.s, ui_state.zoom_out, &ox, &oy);
    ui_state.origin_x = ox;
    ui_state.origin_y = oy;
    view_refresh(3);
    // The view is drawn again without the floating objects: they go back over it.
    obj_redraw_all(0);
}

} // namespace

// Rounds each side's ratio up and takes the larger, so the picture fits the panel. For 1000 x 600
// in 400 x 400 the ratios are 3 and 2, giving scale 3 and 333 x 200. Returns 0 for an empty design
// or one so narrow that a side scales to nothing, such as 10 x 5000.
int navigator_geometry(int w0, int h0, int pw, int ph, NavGeometry *out)
{
    *out = NavGeometry{0, 0, 0};
    if (pw <= 0 || ph <= 0)
        pw = ph = DEFAULT_SIZE;
    if (w0 <= 0 || h0 <= 0)
        return 0;
    int64_t sx = (int64_t(w0) + pw - 1) / pw, sy = (int64_t(h0) + ph - 1) / ph;
    int s = int(std::max<int64_t>({sx, sy, 1}));
    *out = NavGeometry{s, w0 / s, h0 / s};
    return out->w > 0 && out->h > 0;
}

// The larger ratio keeps the whole design inside the window: 1000 x 600 in 500 x 200 gives max(2,
// 3) = 3. An empty window gives 0, which the caller takes as "keep the old image".
double navigator_rescale(int w0, int h0, int w, int h)
{
    if (w <= 0 || h <= 0)
        return 0;
    return std::max(double(h0) / h, double(w0) / w);
}

// The view covers zout * canvas / zin design pixels, divided here by s: an 800-pixel canvas at
// zout 2, zin 1 and s 4 makes a frame 400 wide. The product is 64-bit to avoid overflow.
NavRect navigator_view_rect(int origin_x, int origin_y, int zin, int zout, int canvas_w, int canvas_h, double s)
{
    if (!(s > 0) || zin <= 0 || zout <= 0)
        return NavRect{0, 0, 0, 0};
    auto px = [&](int64_t v) { return int(std::floor(double(v) / s)); };
    return NavRect{px(origin_x), px(origin_y), px(int64_t(zout) * canvas_w / zin), px(int64_t(zout) * canvas_h / zin)};
}

// The reverse of navigator_view_rect for the origin. With rx 10, dx 5 and s 3 the origin is 45; if
// the wrap leaves it there, zout 4 lowers it to 44.
void navigator_drag_origin(int rx, int ry, int dx, int dy, double s, int zout, int *origin_x, int *origin_y)
{
    auto back = [&](int v) {
        double o = std::floor(double(v) * s);
        return o <= 0 ? 0 : o >= 2147483647.0 ? 2147483647 : int(o);
    };
    int x = back(rx + dx), y = back(ry + dy);
    // Wrapping comes before the rounding, so the origin handed back is a multiple of zout when
    // zoomed out.
    view_repeat_wrap(&x, &y);
    if (zout > 1) {
        x -= x % zout;
        y -= y % zout;
    }
    *origin_x = x;
    *origin_y = y;
}

// Serves both as the window's callback and as the entry for requests: 3 opens, 4 closes, 7
// toggles, 6 resamples and redraws. Events are handed back unchanged, while these requests return
// 0 except where 6 finds no window or a stale one.
int navigator_proc(int request)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 3: open_nav(); return 0;
    case 4:
    case EV_KILLWIN:
        if (nav.win)
            close_nav();
        return request == EV_KILLWIN ? EV_KILLWIN : 0;
    case 7:
        if (nav.win)
            close_nav();
        else
            open_nav();
        return 0;
    case EV_CONFIG: {
        if (!nav.win)
            return EV_CONFIG;
        uint8_t *p = slot();
        put_u16le(p, uint16_t(nav.win->x));
        put_u16le(p + 2, uint16_t(nav.win->y));
        put_u16le(p + 4, uint16_t(nav.win->w));
        put_u16le(p + 6, uint16_t(nav.win->h));
        // A plain move only updates the slot; resampling the design is needed only when the size
        // differs from the image's.
        if (nav.win->w != nav.w || nav.win->h != nav.h) {
            int w0, h0, f;
            design_extent(&w0, &h0, &f);
            double s = navigator_rescale(w0, h0, nav.win->w, nav.win->h);
            if (s > 0) { // a window shrunk to nothing keeps its old image
                nav.s = s;
                nav.w = nav.win->w;
                nav.h = nav.win->h;
                nav.image = XwRecreateImage(nav.image, nav.w, nav.h);
                build_image();
                draw();
            }
        }
        return EV_CONFIG;
    }
    case 6:
    case EV_EXPOSE:
        if (!nav.win)
            return request;
        // The scale and window size were chosen for the old design size, so a change of size, or
        // no design at all, closes the window instead of redrawing it.
        if (cur_doc.width != nav.built_w || cur_doc.height != nav.built_h || !cur_doc.rows) {
            close_nav();
            return request;
        }
        // An expose reuses the existing image; only request 6 samples the design again, to pick up
        // edits.
        if (request == 6)
            build_image();
        draw();
        return request == EV_EXPOSE ? EV_EXPOSE : 0;
    case EV_MOVE:
        if (nav.win && e.window == nav.win)
            XwSetCursor(nav.win, over_rect(e.x, e.y) ? CURSOR_MOVE : 0);
        return EV_MOVE;
    case EV_SELECT:
        if (nav.win && e.window == nav.win && over_rect(e.x, e.y))
            drag(e.x, e.y);
        return EV_SELECT;
    case ' ':
    case EV_TIMER:
        if (nav.win)
            input_panel_autohide(nav.win);
        return request;
    default: return request;
    }
}

// The navigator's window, for the tests.
XwWin *navigator_window() { return nav.win; }
// Null while the navigator is closed. A resize may replace the image, so the pointer should not be
// kept across events.
const uint32_t *navigator_image() { return nav.image; }
