// Point generators of the shape tools: regular polygons, stars, circles and ellipses.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <vector>

extern int shape_sides; // sides of polygons and tips of stars, default 5

// From the centre points[0] through points[1]; n + 1 (polygon) or 2n + 1 (star) points, closed.
std::vector<StrokePoint> shape_polygon_points(const StrokePoint *points, int n);
std::vector<StrokePoint> shape_star_points(const StrokePoint *points, int n);
// The closed circle with points[0]..points[1] as a diameter; empty when the radius is below 1.
std::vector<StrokePoint> shape_circle_outline(const StrokePoint *points);
// The octant walk of a circle of radius r around (cx, cy), every point shifted by bit on
// its lower and right halves, all of size sz.
std::vector<StrokePoint> shape_circle_samples(int cx, int cy, int r, int bit, uint16_t sz);
// The y of that walk at column x of its octant (0 <= x <= r / sqrt 2).
int shape_circle_octant_y(int r, int x);
// 4k points around the ellipse in the box points[0]..points[1]; empty when flat.
std::vector<StrokePoint> shape_ellipse_points(const StrokePoint *points);

extern int shape_spline_mode; // 0 Catmull, 1 C-spline, 2 B-spline, 3 quadratic B-spline

// One interpolation step: out[k] = e A[k] + (1 - e) B[k], e = (hi - x) / (hi - lo) in single precision.
void shape_knot_lerp(const float *A, int dim, float x, float lo, float hi, const float *B, float *out);
// One curve point at x of the spline of n + 1 knots t and control points P (dim floats each);
// W is a work array of at least n + p + 3 points.
void shape_spline_eval(float x, const float *t, const float *P, int dim, int n, float *W, int p, int flag,
                       float *out);
// The polylines of the spline tool (modes 0-2 and mode 3) through the clicked points.
std::vector<StrokePoint> shape_spline_polyline(const StrokePoint *points, int count, int mode);
std::vector<StrokePoint> shape_bspline_quadratic_polyline(const StrokePoint *points, int count, int flags);
// The ellipse in the box of points 0-1, turned by the third point when given.
std::vector<StrokePoint> shape_ellipse_rotated(const StrokePoint *points, int count);

// Drawing routines of the shape tools: build the polyline and stroke it.
void shape_star_draw(StrokePoint *points, int count, int flags);
void shape_polygon_draw(StrokePoint *points, int count, int flags);
void shape_circle_points(StrokePoint *points, int count, int flags);
void shape_ellipse_draw(StrokePoint *points, int count, int flags);
void shape_spline_points(StrokePoint *points, int count, int flags);
void shape_spline_swapped(StrokePoint *points, int count, int flags);
void shape_bspline_quadratic(StrokePoint *points, int count, int flags);
void shape_two_segments(StrokePoint *points, int count, int flags);
// The stroke sink of the shape tools.
void shape_stroke_polyline(StrokePoint *points, int n, int flags);
