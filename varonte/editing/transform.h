// Geometric transforms of a design: each one reads a design record and writes a
// complete new design file (the temporary design file unless told otherwise); the
// caller reloads the open design from it after one document undo step, and deletes
// the file. Quarter turns, resize, mirrors and mirrored repeats, rotation by an angle,
// canvas tiling and the repeat origin, crops, bands and the circular transform.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstdint>

struct Document;
struct SegmentFormat;

// Path of the temporary design file ("area" kind, chosen once a run).
const char *xf_temp_design_path();
// Reloads the open design from a written file after one document undo step; deletes the file.
void xf_reload(const char *path);
// Shows the error box for an error number (nothing for 3000).
void xf_report(int err);

// Quarter turns clockwise (angle 90, 180 or 270): 0 success, 1 failure.
int xf_rotate90(Document *record, int angle);
// Nearest-neighbour resize: 0 success, 1 failure.
int xf_resize(Document *record, int new_height, int new_width);
// Mirror kinds 1-19 (keypad cell, plus 10 with doubling): 0 success, -1 failure.
int xf_mirror_repeat(Document *record, int kind);
// Rotation by an angle in radians: 0 written, XF_UNCHANGED for a whole number of turns
// (nothing written: the record stays as it is), else failure.
enum { XF_UNCHANGED = -1 };
int imgop_rotate(Document *record, double radians);
// True for a whole number of turns (0 included): a rotation by it changes nothing.
bool xf_whole_turn(double radians);
// The radians of an angle typed in degrees, taken within one turn first: whole turns give 0.
double xf_angle_radians(double degrees);

// Per-row cursor over the runs of a run-word design.
struct XfRunCursor {
    int valid;
    int segment;
    int run;   // word index within the segment
    int runs;  // words of the segment
    int first; // columns of the current run
    int last;
    uint32_t value;
};
// The value at (row, column) of a run-word record; runs cover (stored length + 1 - adjust).
uint32_t xf_run_cursor(const Document *record, XfRunCursor *cursors, int row, int column, const SegmentFormat *format,
                       int adjust);
// Palette index of the record's empty combination.
int xf_find_empty_combo(const Document *record);
// Angle (degrees) and direction of picked points; the third is derived from two.
// 1 measured, 0 fewer than two points.
int xf_angle_from_points(const StrokePoint *points, int count, double *angle, int *direction);

// Canvas tiling of the open design to W' x H' with offsets; reloads the design.
// 0 done, else the error number (3000 cancelled).
int xf_tile_canvas(int new_height, int new_width, int y_offset, int x_offset, int marks);
// Repeat origin moved to the wrapped point (x0, y0): writes the temporary design file.
int xf_origin_rewrite(int x0, int y0);

// Crops.
int xf_crop(const char *path, int y, int x, int height, int width);
// Outline cut: 0 written, the error number (22 nothing inside), -1 not opened.
int xf_crop_to_outline(int title, const char *path, const StrokePoint *points, int count);
enum { XF_OUTLINE_MAX = 20000, XF_OUTLINE_THIN = 8000 };
// Kept region of crop-at-point cell (keypad numbering, 5 none): 0, or -1 for no cell.
int xf_crop_point_region(int cell, int px, int py, int width, int height, int *x, int *y, int *w, int *h);
// Bounds of the unmarked pixels of the open design: 0 found, -1 none.
int xf_trim_bounds(int *left, int *top, int *right, int *bottom);

// Bands: kind 0 rows, 1 columns, 2 path.
enum { XF_BAND_ROWS = 0, XF_BAND_COLUMNS = 1, XF_BAND_PATH = 2 };
// Cut column of every row from a path going down (first point on the top edge).
void xf_band_cut_from_path(const StrokePoint *points, int count, int height, int *cut);
// Inserts (width > 0) or removes (width < 0) a band; reloads the design.
// 0 done, -1 nothing left (beeped), else the error number.
int xf_band_along_path(const char *title, int kind, const int *cut, int width);

// Circular transform: radius, copies, angle in degrees; 0 done, else the error number.
int xf_circular_apply(int radius, int copies, double angle);
// Apply rule of the circular dialog.
int xf_circular_valid(int height, int radius, int copies, double angle);

// The resolution dialog's resample: one document undo step, the design resized. 0 when
// resized (or the size is the same), else the design is as it was (the failure was shown).
int imgop_resample(int new_height, int new_width);
