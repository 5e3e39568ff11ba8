// The canvas's redraw pipeline: an index buffer of one palette index per screen cell and
// backing stores of 0xRRGGBB pixels copied to the canvas window. Rows are sampled
// straight from the design's segments, across repeat tiles; palette changes recolour
// from the index buffer; edits redraw only the spans they touched; scrolling moves the
// stores and renders only the uncovered strips.
//
// A cell is one image pixel at zoom in (zin x zin screen pixels) or one sampled pixel out
// of zout x zout at zoom out. Canvas cell (i, j) of the first pane is element i + j * W
// of the index buffer (W = canvas width in pixels); every colourway pane shows the same
// cells, so a canvas point is taken modulo the pane size before the lookup. That stride
// rule lives in one place: view_index_at.
#pragma once
#include <cstdint>

enum {
    VIEW_STORE_SLOTS = 8,  // store 0 (the view) and the overlay copies 1..7
    VIEW_GREY = 0x808080,  // pixels outside the image
};

// Flags of view_refresh.
enum {
    VIEW_REFRESH_CLEAR = 1,     // clear index buffer and store 0 first
    VIEW_REFRESH_NAVIGATOR = 2, // refresh the navigator afterwards
    VIEW_REFRESH_INTERRUPT = 4, // a key during the halftone preview interrupts it
    VIEW_REFRESH_RECOLOR = 8,   // recolour only: keep the index buffer
};

// Canvas size W x H (set by the main window's layout through view_resize).
extern int32_t view_canvas_w, view_canvas_h;
// W x H cells, row stride W; null before the first layout.
extern int32_t *view_index_buffer;
// Backing stores (toolkit image arrays of W x H, 0xRRGGBB). Store 0 is the rendered
// view; stores 1..overlay level are the overlay copies; the store numbered by the
// overlay level of UiState is the one shown.
extern uint32_t *view_stores[VIEW_STORE_SLOTS];

typedef int (*ViewExposeFn)(int request);

// Layout: index buffer zeroed and stores 0..overlay level of w x h, all grey; the last
// layout's blocks are kept when they hold the new size, stores above the level freed.
// Sizes below 1 become 1. 0, or -1 when the buffers cannot be had (none are kept then).
int view_resize(int w, int h);
void view_free_buffers();
// Store n of w x h (a new grey one when it does not exist or has another size); null
// when n is outside 0..VIEW_STORE_SLOTS-1 or memory is short.
uint32_t *view_store_make(int n);
void view_store_free(int n);
uint32_t *view_shown_store();

// The palette index (as stored, marker bit included) under a canvas point, or -1 when
// the point is off the canvas or over no image cell. The pointer lookup uses this.
int32_t view_index_at(int canvas_x, int canvas_y);

// Index buffer = 0, store 0 grey; with repaint also clears the canvas window.
void view_clear(int repaint);
// Copies a rectangle of the shown store to the canvas window (clipped to W x H).
// Cuts a rectangle to the W x H canvas; false when nothing of it is left.
inline bool view_clip_rect(int &x, int &y, int &w, int &h, int W, int H)
{
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = w < W - x ? w : W - x;
    h = h < H - y ? h : H - y;
    return w > 0 && h > 0;
}
void view_blit(int x, int y, int w, int h);
// Window procedure of the canvas and of the compare pane: EV_EXPOSE only.
int view_canvas_proc(int request);
// Canvas expose callback in place of the plain copy (null: none).
void view_set_overlay(ViewExposeFn fn);

// n indices at (cell row, cell column): into the index buffer, coloured into store 0
// (and store 1 while an overlay level is active), replicated to zin x zin pixels, then
// copied to the canvas. Clipped to the canvas's cells.
void view_put_row(int cell_row, int cell_col, int n, const uint32_t *indices);
// Colours n cells of the index buffer into store 0; with an overlay active also marks
// the covered 16 x 16 tiles dirty. Nothing is copied to the canvas.
void view_recolor_span(int cell_row, int cell_col, int n);
// Colours every visible cell into store 0 (after a display-table change).
void view_recolor_visible();
// Grey over the area outside the image in stores 0..overlay level.
void view_clear_margins();

// n stored values of a design row from pixel x on, every step-th pixel (step >= 1).
// Pixels outside the row read 0; a row outside the design leaves out untouched.
void view_sample_row(int row, int x, int n, int step, uint32_t *out);
// The same in view coordinates across repeat tiles (brick and drop of the design; floor
// wrapping for any negative x or y). A design without width gives zeros.
void view_sample_row_tiled(int row, int x, int n, int step, uint32_t *out);
// Fractional steps: pixel x + floor(i * step) for the i-th value (step > 0).
void view_sample_row_scaled(int row, int x, int n, double step, uint32_t *out);
void view_sample_row_scaled_tiled(int row, int x, int n, double step, uint32_t *out);

// One design row while a design loads: drawn when it falls on a sampled row (row mod
// zout = 0) from buffer (every zout-th value; width values) or, when null, the design.
void view_render_row(int row, const uint32_t *buffer);
// After an edit of pixels x0..x1 of a row: redraw every place the span shows and copy
// it to the canvas.
void view_render_rect(int row, int x0, int x1);
// The same into the index buffer and store 0 only (through view_recolor_span).
void view_render_rect_rgb(int row, int x0, int x1);
// view_render_rect cut to the design; nothing for spans outside it.
void view_render_row_range(int row, int x0, int x1);
// Grid, repeat frame, pivot, overlay levels restored from below, whole canvas copied.
void view_redraw_all();
// Tests and tools see every rectangle copied to the canvas (null: none).
extern void (*view_blit_observer)(int x, int y, int w, int h);
// Rebuilds the whole view (VIEW_REFRESH_* flags); 0.
int view_refresh(int flags);
// Counts the changes of the design cells that store 0 shows (renders, recolouring,
// scrolls, layouts): a copy of the canvas taken at one count is stale at
// another. Margins, grid, repeat frame and pivot drawn again over it do not count.
uint32_t view_design_serial();
void view_design_touched();
// What a full redraw puts into store 0, drawn from the index buffer into dst (W x H):
// cells, margins, grid, repeat frame and pivot. -1 when it cannot be drawn so (no
// buffers, or the halftone preview shows).
int view_render_design(uint32_t *dst);
// After the origin moved: dx, dy = old origin - new origin in image pixels (the content
// moves that way on the screen). Moves the stores and the index buffer and renders the
// uncovered strips; a move of a whole canvas or a changed zoom redraws everything.
void view_scroll_by(int dx, int dy);
// Renders the strip that a move of a, b screen pixels uncovered (a > 0: at the left).
void view_render_scrolled_strip(int a, int b);
