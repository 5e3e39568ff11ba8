// Polygon filling into row spans, polygon measures and the per-channel blend operators.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstdint>

// Span callback: row, first and last column (inclusive). Spans whose start
// passes their end may be handed over; callbacks ignore them.
typedef void (*SpanFn)(int row, int x0, int x1);

void poly_fill(const char *title, const StrokePoint *points, int count, int flags, SpanFn span);

struct PolyBounds {
    int x0, y0, x1, y1; // inclusive
};
extern PolyBounds poly_fill_bounds; // of the fill under way
// Least x and y start at INT_MAX, greatest at 0.
void poly_bounds_set(const StrokePoint *points, int count);
void poly_bounds(const StrokePoint *points, int count, int *x, int *y, int *w, int *h);
int64_t poly_length(const StrokePoint *points, int count);
int64_t poly_area(const StrokePoint *points, int count);
// 0 done, 1 fewer than 3 points, 2 no area.
int poly_centroid(const StrokePoint *points, int count, int *cx, int *cy);
int compare_point_yx(const void *p, const void *q);
// Pixels of the closed outline walk (each edge records max(|dx|,|dy|) pixels,
// ending on its end point), into out (room for the walk's sum), unsorted; the count.
int64_t poly_outline_steps(const StrokePoint *points, int count);
int poly_trace_outline(const StrokePoint *points, int count, StrokePoint *out);

// The painting engine's hooks around a fill.
void fill_begin_hook(int margin);
void fill_end_hook();

// op(a new, b old) on 0..255.
typedef int (*BlendOp)(int a, int b);
int blend_copy(int a, int b);
int blend_min(int a, int b);
int blend_max(int a, int b);
int blend_add(int a, int b);
int blend_subtract(int a, int b);
int blend_multiply(int a, int b);
int blend_screen(int a, int b);
extern const BlendOp fill_op_table[8];
