// Integer and floating-point geometry: distances, snapping, clipping,
// gcd and Diophantine solving, Gaussian elimination and bilinear mapping.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstdint>
#include <vector>

// Squared distances are 64-bit: designs are wider than 46,340 pixels.
constexpr int64_t GEOM_DIST_NONE = INT64_MAX;

int64_t geom_dist2(int x1, int y1, int x2, int y2);
int geom_dist_round(int x1, int y1, int x2, int y2);
int64_t geom_seg_dist2(int ax, int ay, int bx, int by, int px, int py);
// Least squared distance to the polyline; GEOM_DIST_NONE for no point or only empty segments.
int64_t geom_polyline_dist2(const StrokePoint *points, int n, int px, int py);

// 1 when either argument is 0, else the non-negative gcd.
int64_t geom_gcd(int a, int b);
// 1 with a*i + b*j = k (i the least in [0, |a*b|)), or 0.
int geom_solve_diophantine(int a, int b, int k, int *i, int *j);
double geom_wrap_gauss(double u, double v, double s);

struct Matrix {
    double **rows;
    int32_t nrows;
    int32_t ncols;
};
Matrix *geom_matrix_new(int rows, int cols);
void geom_matrix_free(Matrix *m);
bool geom_pivot(int k, Matrix *m);
// New array of n doubles (free with delete[]), or null for a singular system.
double *geom_gauss_solve(const Matrix *a, const double *b);
void geom_bilinear_coeffs(const double X[4], const double Y[4], const double U[4], const double V[4],
                          double out[8]);

void shape_snap_angle15(int x1, int y1, int x2, int y2, int *x, int *y);
int geom_seg_intersect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int *x, int *y);
// Clips to 0..w-1 x 0..h-1: 0 both inside, -1 outside, 1 only the second inside,
// 2 only the first inside, 3 both clipped.
int shape_clip_segment(int w, int h, int x1, int y1, int x2, int y2, int *ox1, int *oy1, int *ox2, int *oy2);

// A box of the plane, bounds inclusive.
struct GeomBox {
    int64_t x0, y0, x1, y1;
};
// 1 when the bounding box of segment a-b meets the box.
inline bool geom_box_meets(const GeomBox &b, const StrokePoint &p, const StrokePoint &q)
{
    return (p.x > q.x ? p.x : q.x) >= b.x0 && (p.x < q.x ? p.x : q.x) <= b.x1 && (p.y > q.y ? p.y : q.y) >= b.y0 &&
           (p.y < q.y ? p.y : q.y) <= b.y1;
}
// The closed polygon cut to the box (Sutherland-Hodgman): inside the box it covers what
// the polygon covers. A point on a cut edge takes the size of the point inside.
std::vector<StrokePoint> geom_clip_polygon(const StrokePoint *points, int n, const GeomBox &box);
