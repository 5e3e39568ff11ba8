// Canvas view geometry: the integer-zoom mapping between canvas and image, zoom and
// scroll by keys, scroll bars and the zoom box, the clamps that keep the image in view,
// the rulers, the repeat-tile frame and the pivot marker.
//
// State lives in `ui_state` (app.h): zoom_in (zin, 1..16), zoom_out (zout, 1..fit + 3)
// and fit_zoom_out (fit) are int32_t, wide enough for any design the store accepts;
// origin_x/y and view_w/h are image coordinates; panes_across/down split the canvas.
// The canvas size W x H (also the size of the backing stores) is view_canvas_w/h below,
// set by the main window's layout. A pane is W / panes across by H / panes down pixels.
// All divisions truncate toward zero in the order written, except where a floor
// modulo is named (grid snap, repeat wrap).
#pragma once
#include "libs/base/intmath.h"
#include <cstdint>

struct SelectionRecord;

// Canvas size in pixels (W, H), owned by the redraw pipeline and set by the layout.
extern int view_canvas_w, view_canvas_h;

// The zoom factors as the view uses them: zoom in 1-16, zoom out at least 1.
int view_zin();
int view_zout();


// Wraps (x, y) into a w x h tile laid with a brick (x shift per tile row) or a drop
// (y shift per tile column); the drop wins when both are set. Returns the tile row
// before the final wrap. Any coordinates, including far left of or above the origin;
// nothing changes for an empty tile.
inline int64_t view_wrap_tile64(int w, int h, int brick, int drop, int64_t *x, int64_t *y)
{
    if (w <= 0 || h <= 0)
        return 0;
    if (drop)
        *y += (int64_t(h) - drop) * floor_div(*x, w);
    else if (brick)
        *x += (int64_t(w) - brick) * floor_div(*y, h);
    int64_t row = floor_div(*y, h);
    *x = floor_mod(*x, w);
    *y = floor_mod(*y, h);
    return row;
}
inline int view_wrap_tile(int w, int h, int brick, int drop, int *x, int *y)
{
    int64_t xx = *x, yy = *y;
    int64_t row = view_wrap_tile64(w, h, brick, drop, &xx, &yy);
    *x = int(xx);
    *y = int(yy);
    return row < INT32_MIN ? INT32_MIN : row > INT32_MAX ? INT32_MAX : int(row);
}

// Canvas point -> image point, snapped to the design's grid when its snap bit is on
// (a grid step <= 0 does not snap on that axis).
void view_to_image(int *x, int *y);
// The same without the grid snap.
void view_to_image_nowrap(int *x, int *y);
// Image point -> canvas point.
void view_from_image(int *x, int *y);
// Nearest grid line of v for a grid through `origin` with spacing `step` (half-way goes
// up); v unchanged when step <= 0.
int view_snap(int v, int origin, int step);

// With the open design's repeat mode 0 returns 0 and changes nothing; else wraps (x, y)
// into the design (view_wrap_tile with its brick and drop) and returns the tile row.
int view_repeat_wrap(int *x, int *y);

// 0 removes the canvas clip; else clips canvas drawing to the part that shows the image.
void view_clip_to_image(int on);
void view_visible_extent(int *x, int *y, int *w, int *h);
// The image area behind the whole canvas, grown by one design tile each side and aligned
// to tile origins: (x0, y0) is the origin of the tile (brick or drop laid) holding that
// corner, so the k-th row of tiles below it starts at x0 + (k x brick mod width) and the
// k-th column right of it at y0 + (k x drop mod height).
void view_visible_image_rect(int *x0, int *y0, int *x1, int *y1);

// Sets view_w/h from the design, computes fit (pane sizes at or below 100 pixels count
// as 1 pixel of room), stores it and lowers zoom out to fit + 3 when larger, with the
// origin placed again for the zoom shown. Returns fit.
int view_update_limits();
// Ranges and positions of the two scroll bars (nothing for a bar not created).
void view_update_scrollbars();

// Keys: 0 clamps only; '+' centre on the pointer; KEY_F8 fit (then the zoom box);
// KEY_F9/KEY_F10 zoom out/in about the pointer; KEY_HOME/KEY_END; arrows (Scroll Lock:
// small steps); KEY_PAGEUP/KEY_PAGEDOWN the page walk; with ST_CTRL the result is saved
// as the walk position. The pointer and modifiers are XwCurrentEvent's x, y and state.
// 1 when the origin or the zoom changed (the caller redraws), else 0.
int view_set_zoom(int key);
// The clamps of one axis with the pane size (also the compare pane's): the new origin.
int view_clamp_axis(int origin, int view_size, int pane, int zin, int zout);
// Restores the walk position of sel when it is valid for the current fit (zin 1..16,
// zout 1..fit + 3, the two never both above 1); 0 when it is not (nothing changes).
int view_walk_restore(const SelectionRecord *sel);

// The zoom box: 1 when a zoom was chosen, 0 when cancelled.
int view_zoom_box_tool();

// Window procedure of the two rulers; 5 and EV_EXPOSE redraw both.
int view_rulers_proc(int request);
// One ruler's marks: `len` is the tick length (5, 10 or 18), `pos` its offset along the
// ruler, `label` the number drawn beside an 18-pixel tick when `labelled`.
struct ViewRulerTick {
    int32_t pos;
    int16_t len;
    int16_t labelled;
    int32_t label;
};
// Marks of a ruler `length` pixels long whose start shows image coordinate `origin`,
// for m pixels per mm (inches: tenths of an inch) at zin/zout; the label threshold is
// 25 for the horizontal ruler and 35 for the vertical. Returns the count written
// (at most `cap`); 0 when m <= 0 or not a number.
int view_ruler_ticks(int length, int origin, double m, int inches, int zin, int zout, int threshold,
                     ViewRulerTick *out, int cap);

// Draw into the first backing store (pixels, W x H, row stride W).
void view_draw_repeat_frame();
void view_draw_pivot();
// The same into any W x H store (tests, the compare pane).
void view_draw_repeat_frame_into(uint32_t *store, int w, int h);
void view_draw_pivot_into(uint32_t *store, int w, int h);

// The pivot marker: 15 rows of 15 characters, '#' white, 'o' black, '.' untouched.
extern const char *const view_pivot_bitmap[15];
