// The overlay layer: rubber bands, outlines, guide lines, labels and the brush cursor
// drawn into copies of the canvas backing store (levels 1..7), tracked in two maps of
// 16 x 16-pixel tiles so that each pointer movement restores and repaints only the
// tiles drawn last time and now. Drawing works in canvas cells of zin x zin pixels.
#pragma once
#include <cstdint>

struct StrokePoint;

enum {
    OVERLAY_MAX_LEVEL = 7,
    OVERLAY_TILE = 16,
    // Label font: the 13 characters it knows, 8 x 16 pixels each.
    OVERLAY_GLYPH_W = 8,
    OVERLAY_GLYPH_H = 16,
};

// overlay_stack requests.
enum {
    OVERLAY_PUSH = 3,
    OVERLAY_POP = 4,
    OVERLAY_FLUSH = 5,
    OVERLAY_RESTORE = 6,
    OVERLAY_MARK_SWAP = 8,
    OVERLAY_CLEAR_MAPS = 12,
};

// Cursor option bits of MainPrefs: first byte (MP_VIEW) and second byte (MP_OVERLAY).
enum {
    CURSOR_OPT_CROSS = 0x10,        // a 20-cell cross at the footprint centre
    CURSOR_OPT_SIZE_LABEL = 0x40,   // the size label beside the cursor
    CURSOR_OPT_LABEL_CURRENT = 0x80, // label colour = the current drawing colour
    OVERLAY_OPT_BRUSH_LINES = 0x01, // the brush shape along rubber-band lines
    OVERLAY_OPT_CURRENT = 0x02,     // overlay lines in the current drawing colour
    OVERLAY_OPT_UNSELECTED = 0x04,  // spans only over unselected colours
};

// Brush-cursor mode word and calls.
enum {
    BC_KIND_MASK = 0x0F,
    BC_LABEL_COLOUR = 0x10,
    BC_DRAWN = 0x20,
    BC_GUIDE_V = 0x80,
    BC_GUIDE_H = 0x100,
    BC_SAVE_FIRST = 0x400,
    BC_PICK = BC_SAVE_FIRST | 3, // the picking cursor; BC_RESTORE gives back the one before
    BC_SAVE = 1024,
    BC_RESTORE = 2048,
    BC_DRAW = 4096,
    BC_REBUILD = 0x4000,
    BC_ANCHOR = 0x8000,
};

// A run of cursor cells relative to the footprint's top-left cell.
struct Span {
    int16_t dy, dx, length;
};
static_assert(sizeof(Span) == 6, "a span is six bytes");

// Tile protocol: push 3, pop 4, flush 5, restore 6, mark-and-swap 8, clear maps 12.
void overlay_stack(int op);
// Sizes the tile maps for the current canvas (after every layout); marks are cleared.
void overlay_layout();
void overlay_mark_dirty(int x, int y, int w, int h);
// Copies a pixel rectangle between two stores, cut at the canvas's edges.
void overlay_copy_rect(int dst, int src, int x, int y, int w, int h);
void overlay_set_color();
void overlay_guide_lines(int x, int y, int flags);
void overlay_draw_label(const char *text, int x, int y);

void overlay_span_begin(int flags);
void overlay_span_add(int right, int left, int row);
void overlay_span_flush();
void overlay_span_draw(int row, int left, int right, uint32_t colour);

void overlay_plot_dashed(int x, int y, int size);
void overlay_plot_brush(int x, int y, int size);
void overlay_line(int x0, int y0, int size0, int x1, int y1, int size1, int flags);
void overlay_polyline(const StrokePoint *points, int n, int flags);
// The image pixels the canvas shows, bounds inclusive: what a rubber band can draw on.
void overlay_image_extent(int *x0, int *y0, int *x1, int *y1);
void overlay_polygon(const StrokePoint *points, int n, int dash);
void overlay_fill_rect(int x, int y, int w, int h, uint32_t colour);
void overlay_draw_spans(int count, int x, int y, const Span *spans, const char *label);
void overlay_brush_cursor(int mode, int kind, int x, int y);
typedef void (*OverlayDrawFn)(StrokePoint *points, int n, int flags);
void overlay_update_cursor(StrokePoint *points, int n, int flags, OverlayDrawFn draw);

// State for callers and tests.
uint32_t overlay_line_colour();
uint32_t overlay_label_colour();
int overlay_tile_cols();
int overlay_tile_rows();
// 1 when tile (tx, ty) is marked in the current (which 0) or previous (which 1) map.
int overlay_tile_marked(int which, int tx, int ty);
int overlay_brush_mode();
// The brush cursor's span list and label after the last rebuild.
int overlay_cursor_spans(const Span **spans, int *cx, int *cy, const char **label);
// The glyph of c (16 bytes, bottom row first, bit 0 leftmost), or null.
const uint8_t *overlay_glyph(char c);

// Walks a line in cells as overlay_line does, calling plot for each cell.
typedef void (*OverlayPlotFn)(int x, int y, int size);
void overlay_line_cells(int x0, int y0, int s0, int x1, int y1, int s1, OverlayPlotFn plot);
// Resets the dash counter and colour (black).
void overlay_dash_reset();
