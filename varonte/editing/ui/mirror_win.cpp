// The mirror tile window: while the left button is held on the canvas the tile under the
// pointer is mirrored four-fold and repeated over the window; its toolbar chooses the
// tile size and saves the mirrored tile as a design.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/editing/mirror_tile.h"
#include "varonte/editing/stripes_ui.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <climits>
#include <cerrno>
#include <vector>

namespace {

// Keeps a small window open in its own event loop and fills it with a repeating mirrored pattern
// taken from the canvas. A capture copies a tile of palette indices from the view's buffer, builds
// a mirrored block twice as wide and high, and redraw repeats that block through the document's
// display table. The shared mw holds the window, its buffers and the tile origin, which saving
// reuses. The buffers must be sized by rebuild before a capture, and closing the window releases
// everything but the tile size.
enum { ID_SAVE = 25, ID_SIZE = 310, TOOLBAR_H = 34 };

// tile holds w * h indices and mirrored four times as many. image holds finished colours, belongs
// to this window and is released with XwDestroyImage.
struct MirrorWindow {
    XwWin *win = nullptr;
    int w = MIRROR_TILE_START, h = MIRROR_TILE_START; // kept for the program's run
    int ox = 0, oy = 0;                               // tile origin in canvas cells
    std::vector<uint32_t> tile, mirrored;
    uint32_t *image = nullptr;
    int image_w = 0, image_h = 0;
};
MirrorWindow mw;

XwToolbarItem toolbar[3];

int client_w() { return mw.win ? std::max(int(mw.win->w), 1) : 1; }
// The toolbar takes the top 34 rows. The floor of 1 keeps the image from having an empty side,
// even with no window.
int client_h() { return mw.win ? std::max(int(mw.win->h) - TOOLBAR_H, 1) : 1; }

// Keeps the image while its size still fits, so repeated calls cost nothing.
void make_image()
{
    if (mw.image && mw.image_w == client_w() && mw.image_h == client_h())
        return;
    if (mw.image)
        XwDestroyImage(mw.image);
    mw.image_w = client_w();
    mw.image_h = client_h();
    mw.image = XwCreateImage(mw.image_w, mw.image_h);
}

void redraw()
{
    const Document &d = cur_doc;
    if (!mw.win || !mw.image || !d.rows || !d.display_table || d.index_bits < 1 || d.index_bits > 25)
        return;
    // With 8 index bits the table has 276 entries, two halves of 138. An index beyond the end is
    // drawn white instead of being looked up.
    const uint32_t len = (1u << d.index_bits) + 20; // two halves of 2^(bits-1) + 10 entries
    const int W2 = 2 * mw.w, H2 = 2 * mw.h;
    for (int y = 0; y < mw.image_h; y++) {
        const uint32_t *src = mw.mirrored.data() + size_t(y % H2) * size_t(W2);
        uint32_t *dst = mw.image + size_t(y) * size_t(mw.image_w);
        for (int x = 0, m = 0; x < mw.image_w; x++) {
            const uint32_t v = src[m];
            dst[x] = v < len ? d.display_table[v] : 0xFFFFFF;
            // The column wraps by counting, which saves a division per pixel; the row uses y % H2
            // once per line.
            if (++m == W2)
                m = 0;
        }
    }
    XwPush(mw.win);
    // The image starts below the toolbar, matching the height client_h takes off.
    XwPutImage(0, 0, 0, TOOLBAR_H, mw.image_w, mw.image_h, mw.image);
    XwPop();
}

// Must run after any change of w or h, because the capture writes through the raw buffer pointers
// and does not resize them.
void rebuild()
{
    mw.tile.resize(size_t(mw.w) * size_t(mw.h));
    mw.mirrored.resize(size_t(4) * mw.tile.size());
}

int window_proc(int type)
{
    if (type == EV_CONFIG) {
        // The image has to match the new size before redraw fills it.
        make_image();
        redraw();
    } else if (type == EV_EXPOSE) {
        redraw();
    }
    return type;
}

void choose_size()
{
    int cols = 0, rows = 0;
    // A cancelled or empty choice leaves the old size and pattern in place.
    if (!cw_grid_picker(8, 8, 20, 20, &cols, &rows) || cols < 1 || rows < 1)
        return;
    mw.w = std::min(cols, 8) * MIRROR_TILE_STEP;
    mw.h = std::min(rows, 8) * MIRROR_TILE_STEP;
    rebuild();
    mirror_tile_capture();
}

} // namespace

void mirror_tile_capture()
{
    if (!mw.win)
        return;
    const Document &d = cur_doc;
    const int zin = std::max(ui_state.zoom_in, 1), zout = std::max(ui_state.zoom_out, 1);
    int right = 0, bottom = 0;
    if (d.rows) {
        // Counts the visible cells that hold image. For a width of 500, origin 100, zoom_out 2 and
        // a 640-pixel canvas this is min(200, 640) = 200; at zoom_in 4 and no zoom out it is
        // min(400, 160) = 160. With no document both limits stay 0.
        right = int(std::min<int64_t>((int64_t(d.width) - ui_state.origin_x) / zout, view_canvas_w / zin));
        bottom = int(std::min<int64_t>((int64_t(d.height) - ui_state.origin_y) / zout, view_canvas_h / zin));
    }
    const XwEvent &e = XwCurrentEvent;
    const bool on_canvas = ui_state.canvas && e.window == ui_state.canvas;
    // An event from another window carries that window's coordinates, so the last known canvas
    // position is used instead. This lets a new size or a scroll recapture without a press.
    mw.ox = std::max((on_canvas ? e.x : pointer_canvas_x) / zin, 0);
    mw.oy = std::max((on_canvas ? e.y : pointer_canvas_y) / zin, 0);
    mirror_tile_capture_cells(view_index_buffer, view_canvas_w, right, bottom, mw.ox, mw.oy, mw.w, mw.h,
                              mw.tile.data());
    mirror_tile_build(mw.tile.data(), mw.w, mw.h, mw.mirrored.data());
    redraw();
}

void mirror_tile_save(int x, int y, int w, int h)
{
    if (!cur_doc.rows)
        return;
    char path[PATH_MAX] = "";
    int format = 0, option = 0;
    if (!file_save_dialog(msg_text(339), path, sizeof path, &format, &option, app_start_folder(), nullptr))
        return;
    const int zin = std::max(ui_state.zoom_in, 1), zout = std::max(ui_state.zoom_out, 1);
    // Position and size arrive in canvas cells. The origin goes through canvas pixels to image
    // pixels, and the size is scaled by zoom_out: 40 cells at zoom_out 2 are 80 image pixels.
    int ix = x * zin, iy = y * zin; // canvas pixels of the tile origin
    view_to_image_nowrap(&ix, &iy);
    if (mirror_tile_write(path, ix, iy, zout * w, zout * h) != 0)
        file_error_box(nullptr);
}

// Kind 6 repaints an open window; kind 3 opens it and returns only when it is closed. A second
// kind 3 meanwhile is ignored because mw.win is set.
void mirror_tile_proc(int kind)
{
    if (kind == 6) {
        redraw();
        return;
    }
    if (kind != 3 || mw.win)
        return;
    mw.win = XwCreateWindow(-93, 10, 100, 300, 300, window_proc);
    if (!mw.win)
        return;
    XwSetText(mw.win, msg_text(640));
    XwSetSizeLimits(mw.win, 100, 100, 800, 800, 0, 0);
    toolbar[0] = {XwToolbarDesc(TB_TEXT), msg_text(31), ID_SAVE, nullptr};
    toolbar[1] = {XwToolbarDesc(TB_TEXT), "10 x 10", ID_SIZE, nullptr};
    toolbar[2] = {0, nullptr, 0, nullptr};
    XwSetToolbar(mw.win, toolbar);
    XwShowWindow(mw.win, 1);
    const DpyRect r = dpy_get_screen_client(mw.win->native);
    app_trace("mirror %d %d %d %d", r.x, r.y, r.w, r.h);
    make_image();
    rebuild();
    ui_lock(10);
    if (ui_state.canvas)
        XwSetCursor(ui_state.canvas, 1026);
    bool held = false;
    for (bool open = true; open;) {
        const int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        const bool on_canvas = ui_state.canvas && e.window == ui_state.canvas;
        if (t == EV_QUITAPP || (t == EV_KILLWIN && e.window == mw.win) || !mw.win) {
            open = false;
        } else if (t == EV_SELECT && on_canvas) {
            held = true;
            mirror_tile_capture();
        } else if (t == EV_BUTSTATE && !(e.state & ST_LEFT)) {
            held = false;
        } else if (held && t == EV_MOVE) {
            // No check for the canvas is needed here, since the capture copes with a pointer that
            // has left it.
            mirror_tile_capture();
        } else if (t == EV_APP_SCROLLED) {
            // Scrolling changes the cells under the pointer, so the tile is taken again even with
            // the button up.
            mirror_tile_capture();
        } else if (t == EV_TOOLBARSELECT && e.window == mw.win) {
            if (e.id == ID_SIZE) {
                choose_size();
            } else if (e.id == ID_SAVE) {
                // The save dialog belongs to this window while it is open; the owner is cleared
                // again afterwards.
                ufx_set_owner(mw.win);
                mirror_tile_save(mw.ox, mw.oy, 2 * mw.w, 2 * mw.h);
                UFX_SetOwnerWindow(nullptr);
            }
        }
    }
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    ui_lock(11);
    if (mw.image)
        XwDestroyImage(mw.image);
    // Cleared so that the next opening creates a new image instead of reusing the destroyed one.
    mw.image = nullptr;
    mw.tile = {};
    mw.mirrored = {};
    if (mw.win)
        XwDestroyWindow(mw.win);
    // A null win allows the window to be opened again and turns mirror_tile_capture and redraw
    // into no-ops.
    mw.win = nullptr;
}
