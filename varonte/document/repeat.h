// Repeat definition: the lattice arithmetic that turns a picked parallelogram into a
// rectangular tile with a brick step, the typed and chosen steps, and the two folds that
// rebuild the open design as a new tile (rectangle with steps, parallelogram with a
// brick step), each one document undo step through a temporary design file.
#pragma once
#include <cstdint>

struct StrokePoint;

enum {
    REPEAT_OFF = 0,
    REPEAT_ON = 1,
    REPEAT_VIEW = 2,            // on and shown tiled
    REPEAT_MAX_TILE = 64000,    // the best rectangle widens its search while the tile is wider
    REPEAT_MAX_RADIUS = 64,     // ... up to this radius
    REPEAT_PREVIEW_FLAG = 0x01000000, // canvas pixel already written by the preview
};

// Results of the lattice calls.
enum {
    REPEAT_OK = 0,
    REPEAT_DEGENERATE = -1, // zero-area parallelogram (collinear or equal points)
    REPEAT_TOO_WIDE = -2,   // no tile up to REPEAT_MAX_TILE within REPEAT_MAX_RADIUS
};

// Lattice vectors (a, b) and (m, n), y upwards, to a tile W x H with brick step S:
// g = gcd(b, n) (1 when either is 0), n*i + b*j = g with the smallest i >= 0,
// W = (a*n - b*m)/g, H = b*j + n*i, S = W - ((W + a*j + m*i) mod W), remainder signed
// as the dividend. Out g, i, j may be null.
int repeat_lattice_solve(int a, int b, int m, int n, int *w, int *h, int *s, int *g = nullptr, int *i = nullptr,
                         int *j = nullptr);
// Origin (x0, y0), vectors (u, v) and (s, t): the offsets of the largest gcd within a
// growing radius; stores the parallelogram in repeat_outline. W, H >= 0, 0 <= S < W.
int repeat_best_rectangle(int x0, int y0, int u, int v, int s, int t, int *w, int *h, int *step);
// Three picked points p0, p1, p2 (p3 = p2 + p0 - p1) to W, H, S.
int repeat_from_points(const StrokePoint *points, int *w, int *h, int *step);
extern int32_t repeat_outline[10]; // five points (x, y), the first repeated at the end

// Step of step-combo item k (0-based, "1/(k+1)") for an image side: (size/(k+1)) mod size.
int repeat_step_item(int size, int k);
// A typed step "/n" (n != 0): *step = (size/n) mod size and 0; -1 for any other text
// (the caller parses it as a length).
int repeat_step_fraction(const char *text, int size, int *step);
// Any value made a step of a side of the given size: into [0, size); 0 for size <= 0.
int repeat_step_normalise(long long value, int size);

// Repeat fields of the open design, changed from the dialog: step x (step y made 0) or
// step y (step x made 0); an area side of 0 means the image side.
void repeat_set_step_x(int step);
void repeat_set_step_y(int step);
void repeat_set_area(int width, int height);
void repeat_set_mode(int mode);

// Empty-combination mask of the open design, one byte per value of the index range
// (both marker halves): 1 for values a fold skips. drop: the three-point rule
// (`layer_combo_is_empty`, layer 0 counting). Null for grey designs (and without rows).
uint8_t *repeat_empty_mask_build(int drop);
void repeat_empty_mask_free(uint8_t *mask);

// The folds; 0 done, else the error number (already shown with the file error box;
// 3000 on a cancel). The design stays as it was on any failure.
int repeat_fold_image(int w, int h, int sx, int sy, int area_w, int area_h);
int repeat_build_drop_tile(int h, int w, int s, int area_w, int area_h);
