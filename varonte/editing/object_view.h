// Helpers of the floating objects' display and geometric tools shared with their
// windows: row decoding, the repeat grid, the status text and the current preview.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Document;

// Decodes n values of a packed object row (length bytes, the file's encoding for the
// object's index bits) from pixel start, every step-th pixel. Values keep the marker
// bit. Answers the values written: fewer when the row ends early or is corrupt.
int row_unpack_indices(const Document *object, int start, int n, int step, const uint8_t *packed, int length,
                       int32_t *out);

// Offsets of the design's step-and-repeat grid (one (0, 0) without the repeat view).
// early > 0 starts the grid that many tiles earlier (for showing over a scrolled view).
struct ObjOffset {
    int x, y;
};
int obj_repeat_on();
std::vector<ObjOffset> obj_repeat_offsets(int early);

// The current object's status line into out ("" without a current object).
void obj_status_format(const Document *object, char *out, size_t cap);
// Name message of a blend mode 0-6.
int obj_blend_name_message(int mode);

// The current object's preview: indices sampled every zoom-out pixel and row.
struct ObjPreview {
    std::vector<int32_t> rows; // preview_w x preview_h
    int w = 0, h = 0;
    int skip_x = 0, skip_y = 0;
    int zoom = 1; // zoom-out it was sampled at
    int valid = 0;
    // The view it was sampled for: a preview of part of the object holds what this view showed.
    int zoom_in = 1, origin_x = 0, origin_y = 0, canvas_w = 0, canvas_h = 0;
};
extern ObjPreview obj_preview;
// 1 when the preview holds the whole current object at the view's zoom-out.
int obj_preview_whole();

// The cells of a preview of w x h cells (one per zoom-out pixel) placed at design (x, y)
// that the visible canvas shows: columns u0..u1-1, rows v0..v1-1. 0 when it shows none.
struct PreviewCells {
    int u0, v0, u1, v1;
};
int obj_visible_cells(int64_t x, int64_t y, int64_t w, int64_t h, PreviewCells *cells);

// Fill value of pixels outside a transformed object: the marker bit of its format, or
// the empty combination where that does not fit.
uint32_t obj_fill_value(const Document *object);

// The first of angle, angle + 0.01, ... at which the object (h x w at zoom-out z) turns
// with non-zero sides in the preview; the angle itself after 629 steps without one.
double piece_safe_angle_at(int h, int w, int z, double angle);
// Distortion corners in design pixels: top-left, top-right, bottom-right, bottom-left.
extern int32_t piece_corners[8];
// 1 when the corners make a quadrilateral that can be drawn (non-empty box, not crossed).
int piece_corners_usable(const int32_t corners[8]);
// Writes object distorted to corners (relative to their box) into path, marker variant 2
// in the new header only. 0, or the error number (3000 cancelled, EINVAL unusable corners).
int obj_distort_write(Document *object, const int32_t corners[8], const char *path);
// Writes object tiled to h x w into path: each further row of tiles starts brick columns
// on, each further column of tiles drop rows down. 0, or the error number.
int obj_tile_write(Document *object, int h, int w, int drop, int brick, const char *path);

// Keypad nudge of digit key '1'-'9' (not '5'): the step in design pixels at zoom-out z.
// 0 for other keys.
int obj_nudge_delta(int key, int z, int *dx, int *dy);
// Blend modes the object tool offers for an object: 7 when it shares the design's model, else 2.
int obj_blend_choices(const Document *object);

// Mapping lists: pairs in use of a list (at most OBJ_MAP_PAIRS - 1).
int obj_map_pairs(const uint32_t *list);
// Sets pair `column` of colour's list (a new pair at the end when column is past it),
// making the array and the list as needed. 0, or -1 when refused (full list, bad colour).
int obj_map_set(Document *object, int colour, int column, uint32_t from, uint32_t to);
// Removes pair `column` (the following move up); an emptied list is freed.
void obj_map_delete(Document *object, int colour, int column);
// Frees the list array when no colour has a list any more.
void obj_map_tidy(Document *object);
// The design's own colours: those before the first colour an object appended.
int obj_map_design_colours();

// The colour panel's row label: "S", a layer or palette number, "..." from row 100.
void obj_panel_row_label(const Document *object, int row, char *out, size_t cap);
// The grey ramp's colour at ramp x (ramp 512 pixels from x = 7), within 0..colours-1.
int obj_ramp_pick(int x, int colours);

// The resize and tile tool's box: x0, y0, x1, y1 in design pixels.
struct PieceBox {
    int x0, y0, x1, y1;
};
// Handle bits of point (x, y) against box with margin m: 1 left, 2 right, 4 top, 8 bottom,
// 0xF inside away from the edges, 0 outside the box grown by m.
int piece_handle_bits(const PieceBox &box, int x, int y, int m);
// Canvas cursor slot of handle bits.
int piece_cursor_for_bits(int bits);
// The box after its edges named by bits moved by (dx, dy) from start, at least min a side;
// keep: the object's w x h proportions (f from the nearer edge of the pointer (px, py)).
PieceBox piece_drag_box(const PieceBox &start, int bits, int dx, int dy, int min, bool keep, int w, int h, int px,
                        int py);

// The geometric tools' drawing over the repeat grid (on 0: only a blit), a box as a
// closed polygon, and the repeat copy of (x, y) nearest to (px, py).
void piece_draw_repeated(int on, const PieceBox *box);
void piece_draw_box(int x, int y, const PieceBox *box);
void piece_nearest_copy(int px, int py, int *x, int *y);
void piece_rotate_preview(double t);
void piece_scale_preview(const PieceBox &box);
void piece_tile_preview(const PieceBox &box);
void piece_distort_preview(const int32_t corners[8]);
