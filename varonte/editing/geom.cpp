/*
 * Plane geometry on integer design coordinates, with a small dense equation solver beside it.
 * Coordinate differences are widened to 64 bits or double before they are multiplied, so wide
 * coordinates do not overflow 32-bit arithmetic. The functions share no state. Segment clipping
 * rests on the segment intersection, and the bilinear fit hands its eight equations to the Gauss
 * solver, which returns null for a singular system and otherwise an array the caller must delete.
 */
#include "varonte/editing/geom.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

int64_t geom_dist2(int x1, int y1, int x2, int y2)
{
    int64_t dx = int64_t(x1) - x2, dy = int64_t(y1) - y2;
    return dx * dx + dy * dy;
}

int geom_dist_round(int x1, int y1, int x2, int y2)
{
    // The root is truncated after 0.5 is added under it: offsets 3 and 4 give sqrt(25.5), so 5,
    // while offsets 2 and 2 give sqrt(8.5), so 2.
    return int(std::sqrt(double(geom_dist2(x1, y1, x2, y2)) + 0.5));
}

int64_t geom_seg_dist2(int ax, int ay, int bx, int by, int px, int py)
{
    if (ax == bx && ay == by)
        return geom_dist2(px, py, bx, by);
    int64_t abx = int64_t(bx) - ax, aby = int64_t(by) - ay;
    if ((int64_t(px) - ax) * abx + (int64_t(py) - ay) * aby < 0)
        return geom_dist2(px, py, ax, ay);
    if ((int64_t(bx) - px) * abx + (int64_t(by) - py) * aby < 0)
        return geom_dist2(px, py, bx, by);
    double w = double(int64_t(py) - ay) * double(abx) - double(int64_t(px) - ax) * double(aby);
    // Cross product squared over length squared, in double because the square can pass 64 bits.
    // For (0,0)-(10,0) and point (5,3) it is 900 / 100 = 9; fractions are dropped.
    return int64_t(w * w / (double(abx) * double(abx) + double(aby) * double(aby)));
}

int64_t geom_polyline_dist2(const StrokePoint *p, int n, int px, int py)
{
    if (n < 1)
        return GEOM_DIST_NONE;
    if (n == 1)
        return geom_dist2(px, py, p[0].x, p[0].y);
    int64_t best = GEOM_DIST_NONE;
    for (int i = 0; i + 1 < n; i++) {
        if (p[i].x == p[i + 1].x && p[i].y == p[i + 1].y)
            continue;
        best = std::min(best, geom_seg_dist2(p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, px, py));
    }
    return best;
}

int64_t geom_gcd(int a, int b)
{
    if (a == 0 || b == 0)
        return 1;
    // Widened so that INT_MIN % -1 stays defined.
    int64_t x = a, y = b;
    while (y != 0) {
        int64_t r = x % y;
        x = y;
        y = r;
    }
    return x < 0 ? -x : x; // 2^31 for INT_MIN and INT_MIN
}

// Solves a*i + b*j = k with the smallest i from 0 up; i and j are written only when it returns 1.
// For a=6, b=10, k=8: g=2, m=5, the inverse of 3 is 2, t = 4*2 % 5 = 3, so i=3 and j=-1.
int geom_solve_diophantine(int a, int b, int k, int *i, int *j)
{
    if (b == 0)
        return 0;
    if (a == 0) {
        if (int64_t(k) % b != 0)
            return 0;
        *i = 0;
        *j = int(int64_t(k) / b);
        return 1;
    }
    int64_t g = geom_gcd(a, b);
    if (int64_t(k) % g != 0)
        return 0;
    // The least i solves (a / g) i = k / g modulo |b| / g: through the inverse of a / g there.
    int64_t m = std::llabs(int64_t(b)) / g;
    int64_t am = ((int64_t(a) / g) % m + m) % m, km = ((int64_t(k) / g) % m + m) % m;
    // Extended Euclid keeps r0 equal to s0 * am modulo m; am and m share no factor, so it ends
    // with r0 at 1 and s0 as the inverse.
    int64_t r0 = m, r1 = am, s0 = 0, s1 = 1;
    while (r1 != 0) {
        int64_t q = r0 / r1, r2 = r0 - q * r1, s2 = s0 - q * s1;
        r0 = r1, r1 = r2, s0 = s1, s1 = s2;
    }
    int64_t inverse = (s0 % m + m) % m;
    int64_t t = m == 1 ? 0 : km * inverse % m;
    *i = int(t);
    *j = int((int64_t(k) - int64_t(a) * t) / b);
    return 1;
}

double geom_wrap_gauss(double u, double v, double s)
{
    double fu = u + 1000, fv = v + 1000;
    fu -= std::trunc(fu);
    fv -= std::trunc(fv);
    // Distance the short way round a circle of length 1: 0.9 and 0.1 give 0.8, 1.8 and 0.2, so m
    // is 0.2.
    double m = std::min({std::fabs(fu - fv), std::fabs(fu + 1 - fv), std::fabs(fu - 1 - fv)});
    if (s == 0)
        return m == 0 ? 1.0 : 0.0;
    return std::exp(-(m / s) * (m / s));
}

Matrix *geom_matrix_new(int rows, int cols)
{
    auto *m = new Matrix;
    // Rows are separate allocations so that geom_pivot can exchange two by swapping pointers; the
    // cells start uninitialised.
    m->rows = new double *[size_t(rows)];
    for (int r = 0; r < rows; r++)
        m->rows[r] = new double[size_t(cols)];
    m->nrows = rows;
    m->ncols = cols;
    return m;
}

void geom_matrix_free(Matrix *m)
{
    if (!m)
        return;
    for (int r = 0; r < m->nrows; r++)
        delete[] m->rows[r];
    delete[] m->rows;
    delete m;
}

bool geom_pivot(int k, Matrix *m)
{
    int first = -1;
    for (int r = k; r < m->nrows; r++)
        if (std::fabs(m->rows[r][k]) > 1e-32) {
            first = r;
            break;
        }
    if (first < 0) {
        fputs("Sistema irrisolvibile: matrice A non invertibile...\n", stderr);
        return false;
    }
    // Dividing by the largest entry keeps the elimination factors at magnitude 1 or less, which
    // limits rounding error.
    int best = first;
    for (int r = first + 1; r < m->nrows; r++)
        if (std::fabs(m->rows[r][k]) > std::fabs(m->rows[best][k]))
            best = r;
    std::swap(m->rows[best], m->rows[k]);
    return true;
}

static double geom_row_dot(const double *row, const double *x, int from, int n)
{
    double s = 0;
    for (int k = from; k < n; k++)
        s += row[k] * x[k];
    return s;
}

double *geom_gauss_solve(const Matrix *a, const double *b)
{
    int n = a->nrows;
    if (n < 1 || a->ncols < n)
        return nullptr;
    Matrix *m = geom_matrix_new(n, n + 1);
    for (int r = 0; r < n; r++) {
        std::copy(a->rows[r], a->rows[r] + n, m->rows[r]);
        m->rows[r][n] = b[r];
    }
    for (int k = 0; k < n - 1; k++) {
        if (!geom_pivot(k, m)) {
            geom_matrix_free(m);
            return nullptr;
        }
        // Column k below the pivot is left uncleared, as back substitution reads only the diagonal
        // and what lies right of it.
        for (int j = k + 1; j < n; j++) {
            double f = m->rows[j][k] / m->rows[k][k];
            for (int c = k + 1; c <= n; c++)
                m->rows[j][c] -= f * m->rows[k][c];
        }
    }
    // The last pivot is tested too: a singular system gives no result, not inf.
    if (!(std::fabs(m->rows[n - 1][n - 1]) > 1e-32)) {
        fputs("Sistema irrisolvibile: matrice A non invertibile...\n", stderr);
        geom_matrix_free(m);
        return nullptr;
    }
    auto *x = new double[size_t(n)];
    for (int i = n - 1; i >= 0; i--)
        x[i] = (m->rows[i][n] - geom_row_dot(m->rows[i], x, i + 1, n)) / m->rows[i][i];
    geom_matrix_free(m);
    return x;
}

// Fits X = out[0]*U + out[1]*V + out[2]*U*V + out[3], and Y likewise with out[4] to out[7],
// through four point pairs. A singular system leaves out untouched.
void geom_bilinear_coeffs(const double X[4], const double Y[4], const double U[4], const double V[4],
                          double out[8])
{
    Matrix *a = geom_matrix_new(8, 8);
    double b[8];
    for (int i = 0; i < 4; i++) {
        double *r0 = a->rows[2 * i], *r1 = a->rows[2 * i + 1];
        double row[8] = {U[i], V[i], U[i] * V[i], 1, 0, 0, 0, 0};
        std::copy(row, row + 8, r0);
        double row1[8] = {0, 0, 0, 0, U[i], V[i], U[i] * V[i], 1};
        std::copy(row1, row1 + 8, r1);
        b[2 * i] = X[i];
        b[2 * i + 1] = Y[i];
    }
    double *x = geom_gauss_solve(a, b);
    geom_matrix_free(a);
    if (x) {
        std::copy(x, x + 8, out);
        delete[] x;
    }
}

void shape_snap_angle15(int x1, int y1, int x2, int y2, int *x, int *y)
{
    double dx = double(x1) - x2, dy = double(y1) - y2;
    double th = dy == 0 ? (dx < 0 ? M_PI / 2 : -M_PI / 2) : std::atan2(-dx, dy);
    // Adding 360 keeps g positive, so the remainder is 0 to 14: up to 7 goes down, the rest up. An
    // offset of (-10, 20) is 26.6 degrees, g = 386, remainder 11, snapped to 390, the same as 30.
    int g = int(th * 180 / M_PI + 360);
    int r = g % 15;
    int snapped = r < 8 ? g - r : g - r + 15;
    double len = std::sqrt(dx * dx + dy * dy), h = snapped * M_PI / 180;
    *x = int(x2 - len * std::sin(h) + 0.5);
    *y = int(y2 + len * std::cos(h) + 0.5);
}

int geom_seg_intersect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int *x, int *y)
{
    // Both ends of one segment go into the line equation of the other: equal nonzero signs mean no
    // crossing, while a zero, an end on the line, passes.
    int64_t a1 = int64_t(y2) - y1, b1 = int64_t(x1) - x2, c1 = int64_t(x2) * y1 - int64_t(x1) * y2;
    int64_t r3 = a1 * x3 + b1 * y3 + c1, r4 = a1 * x4 + b1 * y4 + c1;
    if (r3 != 0 && r4 != 0 && (r3 > 0) == (r4 > 0))
        return 0;
    int64_t a2 = int64_t(y4) - y3, b2 = int64_t(x3) - x4, c2 = int64_t(x4) * y3 - int64_t(x3) * y4;
    int64_t r1 = a2 * x1 + b2 * y1 + c2, r2 = a2 * x2 + b2 * y2 + c2;
    if (r1 != 0 && r2 != 0 && (r1 > 0) == (r2 > 0))
        return 0;
    int64_t denom = a1 * b2 - a2 * b1;
    if (denom == 0)
        return 0;
    // Half the denominator, added away from zero, rounds to nearest: 7 / 2 becomes 8 / 2 = 4 and
    // -7 / 2 becomes -4.
    int64_t off = (denom < 0 ? -denom : denom) / 2;
    int64_t n = b1 * c2 - b2 * c1;
    *x = int((n < 0 ? n - off : n + off) / denom);
    n = a2 * c1 - a1 * c2;
    *y = int((n < 0 ? n - off : n + off) / denom);
    return 1;
}

// Returns 0 when both ends are inside, 1 when the first was moved to the border, 2 when the second
// was, 3 when both were, -1 when no part is kept. With w = h = 100, (50,50)-(150,50) returns 2 and
// ends at (99,50).
int shape_clip_segment(int w, int h, int x1, int y1, int x2, int y2, int *ox1, int *oy1, int *ox2, int *oy2)
{
    *ox1 = x1;
    *oy1 = y1;
    *ox2 = x2;
    *oy2 = y2;
    auto inside = [&](int x, int y) { return x >= 0 && x < w && y >= 0 && y < h; };
    bool in1 = inside(x1, y1), in2 = inside(x2, y2);
    if (in1 && in2)
        return 0;
    if ((x1 < 0 && x2 < 0) || (y1 < 0 && y2 < 0) || (x1 >= w && x2 >= w) || (y1 >= h && y2 >= h))
        return -1;
    const int border[4][4] = {{0, 0, w - 1, 0}, {w - 1, 0, w - 1, h - 1}, {0, h - 1, w - 1, h - 1}, {0, 0, 0, h - 1}};
    int cx[4], cy[4], nc = 0;
    for (auto &b : border) {
        int x, y;
        if (geom_seg_intersect(x1, y1, x2, y2, b[0], b[1], b[2], b[3], &x, &y)) {
            cx[nc] = x;
            cy[nc] = y;
            nc++;
        }
    }
    if (in1) {
        *ox2 = nc ? cx[0] : x1;
        *oy2 = nc ? cy[0] : y1;
        return 2;
    }
    if (in2) {
        *ox1 = nc ? cx[0] : x2;
        *oy1 = nc ? cy[0] : y2;
        return 1;
    }
    if (nc >= 2) {
        *ox1 = cx[0];
        *oy1 = cy[0];
        *ox2 = cx[1];
        *oy2 = cy[1];
        return 3;
    }
    if (nc == 1) {
        *ox1 = cx[0];
        *oy1 = cy[0];
    }
    *ox2 = *ox1;
    *oy2 = *oy1;
    return -1;
}

std::vector<StrokePoint> geom_clip_polygon(const StrokePoint *points, int n, const GeomBox &box)
{
    std::vector<StrokePoint> in(points, points + (n > 0 ? n : 0)), out;
    // One edge of the box a pass: side 0 left, 1 right, 2 top, 3 bottom.
    for (int side = 0; side < 4 && !in.empty(); side++) {
        const bool vertical = side < 2;
        const int64_t edge = side == 0 ? box.x0 : side == 1 ? box.x1 : side == 2 ? box.y0 : box.y1;
        auto coord = [&](const StrokePoint &p) { return int64_t(vertical ? p.x : p.y); };
        auto inside = [&](const StrokePoint &p) { return side % 2 == 0 ? coord(p) >= edge : coord(p) <= edge; };
        auto cross = [&](const StrokePoint &a, const StrokePoint &b, const StrokePoint &kept) {
            // The ends lie on opposite sides of the edge, so the divisor is not zero. For edge x =
            // 0, (-10,0) to (10,20) gives t = 0.5 and the point (0,10), with the size of the
            // inside end.
            const double t = double(edge - coord(a)) / double(coord(b) - coord(a));
            const double o = vertical ? a.y + t * (double(b.y) - a.y) : a.x + t * (double(b.x) - a.x);
            const int c = int(edge), v = int(std::lround(o));
            return vertical ? StrokePoint{c, v, kept.size, 0} : StrokePoint{v, c, kept.size, 0};
        };
        out.clear();
        for (size_t i = 0; i < in.size(); i++) {
            // The index wraps, so the closing edge from the last point to the first is clipped
            // too.
            const StrokePoint &a = in[(i + in.size() - 1) % in.size()], &b = in[i];
            if (inside(b)) {
                if (!inside(a))
                    out.push_back(cross(a, b, b));
                out.push_back(b);
            } else if (inside(a)) {
                out.push_back(cross(a, b, a));
            }
        }
        in.swap(out);
    }
    return in;
}
