/*
 * Reduces the clicked points of rectangles, parallelograms, circles, ellipses and arcs to a
 * polyline or to the two corner points another routine takes, and sends the result to the stroke
 * sink. An arc is a run cut out of the samples of a full circle; the three-point arc first finds
 * its centre, puts its ends in order and then goes the same way. Separate from these, a line can
 * be walked over the document's pixels until their colour changes.
 */
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// The arc tool sets this before it asks for points. With 158 the Ctrl key picks the other part of
// the circle; with 160 the arc ends exactly on the given points.
int shape_arc_submode = 160;

namespace {
void stroke(std::vector<StrokePoint> &v, int flags)
{
    // An arc whose two ends find the same sample has one point, and nothing is drawn.
    if (v.size() >= 2)
        shape_stroke_polyline(v.data(), int(v.size()), flags);
}
} // namespace

void shape_rect_stroke(StrokePoint *p, int n, int flags)
{
    if (n != 2)
        return;
    int x0 = std::min(p[0].x, p[1].x), x1 = std::max(p[0].x, p[1].x);
    int y0 = std::min(p[0].y, p[1].y), y1 = std::max(p[0].y, p[1].y);
    uint16_t s = p[1].size;
    StrokePoint c[4] = {{x0, y0, s, 0}, {x0, y1, s, 0}, {x1, y1, s, 0}, {x1, y0, s, 0}};
    shape_stroke_polyline(c, 4, flags | SHAPE_CLOSED);
}

void shape_parallelogram(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    if (n < 3) {
        // Until the third point comes the first side is drawn alone, in one width; this changes
        // the caller's array.
        p[0].size = p[1].size;
        shape_stroke_polyline(p, n, flags);
        return;
    }
    // The fourth corner is p[0] + p[2] - p[1]: (0, 0), (10, 0), (14, 6) give (4, 6).
    uint16_t s = p[2].size;
    StrokePoint c[4] = {{p[0].x, p[0].y, s, 0},
                        {p[1].x, p[1].y, s, 0},
                        {p[2].x, p[2].y, s, 0},
                        {p[0].x + p[2].x - p[1].x, p[0].y + p[2].y - p[1].y, s, 0}};
    shape_stroke_polyline(c, 4, flags | SHAPE_CLOSED);
}

void shape_circle_centre(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    // Mirrors the rim point in the centre to get a diameter: centre (10, 10) and rim (14, 10) give
    // (6, 10) to (14, 10).
    StrokePoint d[2] = {{2 * p[0].x - p[1].x, 2 * p[0].y - p[1].y, p[1].size, 0}, p[1]};
    shape_circle_points(d, 2, flags);
}

// Finds the centre of the circle through three points. The middle point goes in through x2 and y2
// and the centre comes back in them; on a return of 1 they are unchanged.
int geom_circle_centre3(int x1, int y1, int *x2, int *y2, int x3, int y3)
{
    if ((x1 == *x2 && *x2 == x3) || (y1 == *y2 && *y2 == y3))
        return 1;
    // Chords whose g / h and l / m differ by less than 0.1 count as one line: (0, 0), (100, 100),
    // (205, 200) give 1 and 1.05, so there is no centre.
    double g = double(*x2) - x1, h = double(*y2) - y1, l = double(*x2) - x3, m = double(*y2) - y3;
    // A zero h or m is an infinite or undefined slope, never parallel.
    if (h != 0 && m != 0 && std::fabs(g / h - l / m) < 0.1)
        return 1;
    for (double *v : {&g, &h, &l, &m})
        if (*v == 0)
            *v = 1e-6;
    double t = double(y3) + *y2, r = double(x3) + *x2, u = double(y1) + *y2, v = double(x1) + *x2;
    // The perpendicular bisectors of the two chords meet in the centre: X comes from equating the
    // two lines, Y from putting X into the second.
    double X = (t / 2 + r * (l / m) / 2 - u / 2 - (g / h) * v / 2) * h * m / (h * l - g * m);
    double Y = X * (-l / m) + t / 2 + (r / 2) * (l / m);
    // Must come before the casts, as converting a double outside the range of int is undefined.
    if (!std::isfinite(X) || !std::isfinite(Y) || std::fabs(X) > 2e9 || std::fabs(Y) > 2e9)
        return 1;
    *x2 = int(X + 0.5);
    *y2 = int(Y + 0.5);
    return 0;
}

void shape_circle3(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    if (n < 3) {
        p[0].size = p[1].size;
        shape_stroke_polyline(p, 2, flags);
        return;
    }
    int ox = p[1].x, oy = p[1].y;
    if (geom_circle_centre3(p[0].x, p[0].y, &ox, &oy, p[2].x, p[2].y))
        return;
    StrokePoint d[2] = {{2 * ox - p[2].x, 2 * oy - p[2].y, p[2].size, 0}, p[2]};
    shape_circle_points(d, 2, flags);
}

void shape_ellipse_centre(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    uint16_t s = p[1].size;
    StrokePoint d[3] = {{2 * p[0].x - p[1].x, 2 * p[0].y - p[1].y, s, 0}, {p[1].x, p[1].y, s, 0}, {}};
    if (n >= 3)
        d[2] = {p[2].x, p[2].y, s, 0};
    shape_ellipse_draw(d, n >= 3 ? 3 : 2, flags);
}

void shape_arc_centre(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    if (n < 3) {
        shape_stroke_polyline(p, n, flags);
        shape_circle_centre(p, n, flags);
        return;
    }
    double dist = std::hypot(double(p[1].x) - p[0].x, double(p[1].y) - p[0].y);
    if (dist < 1 || dist > 50000)
        return;
    int r = int(dist);
    std::vector<StrokePoint> s = shape_circle_samples(p[0].x, p[0].y, r, 0, p[2].size);
    int m = int(s.size());
    // Compares |dx| + |dy|, in 64 bits against overflow; the first of equal samples wins.
    auto nearest = [&](const StrokePoint &q) {
        int best = 0;
        int64_t bd = INT64_MAX;
        for (int i = 0; i < m; i++) {
            int64_t d = std::llabs(int64_t(s[size_t(i)].x) - q.x) + std::llabs(int64_t(s[size_t(i)].y) - q.y);
            if (d < bd) {
                bd = d;
                best = i;
            }
        }
        return best;
    };
    int i1 = nearest(p[1]), i2 = nearest(p[2]);
    // The ends are overwritten only after both searches, so neither search sees a changed sample.
    if (shape_arc_submode == 160) {
        s[size_t(i2)] = {p[2].x, p[2].y, p[2].size, 0};
        s[size_t(i1)] = {p[1].x, p[1].y, p[2].size, 0};
    }
    bool forward = shape_arc_submode == 158 && (XwCurrentEvent.state & ST_CTRL);
    int a = forward ? i1 : i2, b = forward ? i2 : i1;
    // With 100 samples, a = 90 and b = 10, the arc takes 90 to 99 and then 0 to 10, 21 points.
    if (a <= b) {
        std::vector<StrokePoint> arc(s.begin() + a, s.begin() + b + 1);
        stroke(arc, flags);
    } else {
        // Across the end of the sample order: the samples close the circle, so the two
        // pieces join into one stroke (one undo step).
        std::vector<StrokePoint> arc(s.begin() + a, s.end());
        arc.insert(arc.end(), s.begin(), s.begin() + b + 1);
        stroke(arc, flags);
    }
}

// The arc runs between p[0] and p[1] and passes through the side where p[2] lies.
void shape_arc3(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    if (n < 3) {
        shape_stroke_polyline(p, n, flags);
        return;
    }
    int ox = p[2].x, oy = p[2].y;
    if (geom_circle_centre3(p[0].x, p[0].y, &ox, &oy, p[1].x, p[1].y))
        return;
    auto theta = [&](const StrokePoint &q) {
        if (q.y == oy)
            return q.x < ox ? M_PI / 2 : -M_PI / 2;
        return std::atan2(-(double(q.x) - ox), double(q.y) - oy);
    };
    double t1 = theta(p[0]), t3 = theta(p[2]), t2 = theta(p[1]);
    StrokePoint start = p[0], end = p[1];
    // Afterwards the angle growing from start to end passes p[2]. With t1 = 0, t2 = 1 and t3 = 2
    // the ends are swapped, and the run goes from 1 through 2 round to 0.
    if ((t2 >= t1 && (t3 < t1 || t3 > t2)) || (t2 < t1 && t2 < t3 && t3 < t1))
        std::swap(start, end);
    StrokePoint c[3] = {{ox, oy, start.size, 0}, start, {end.x, end.y, p[2].size, 0}};
    shape_arc_centre(c, 3, flags);
}

namespace {
void line_until_change(int x, int y, int dx, int dy)
{
    const Document &d = cur_doc;
    view_repeat_wrap(&x, &y);
    auto inside = [&](int64_t px, int64_t py) { return px >= 0 && py >= 0 && px < d.width && py < d.height; };
    if (!inside(x, y))
        return;
    const uint32_t v = seg_get_pixel(&d, y, x);
    if (v == uint32_t(ui_current_colour()))
        return;
    // With the repeat the walk goes on through the edges, for at most one period: it
    // stops on coming back to where it started.
    const int sx0 = x, sy0 = y;
    // No walk needs more steps than the image has pixels.
    const int64_t cap = int64_t(d.width) * d.height;
    int64_t walked = 0;
    for (;;) {
        int ex = x, ey = y;
        bool closed = false;
        for (;;) {
            const int64_t nx = int64_t(ex) + dx, ny = int64_t(ey) + dy;
            if (!inside(nx, ny))
                break;
            if (nx == sx0 && ny == sy0) {
                closed = true;
                break;
            }
            if (walked >= cap || seg_get_pixel(&d, int(ny), int(nx)) != v)
                break;
            ex = int(nx);
            ey = int(ny);
            walked++;
        }
        StrokePoint seg[2] = {{x, y, 1, 0}, {ex, ey, 1, 0}};
        shape_stroke_polyline(seg, 2, 0);
        // If the next pixel is inside, the colour or the cap ended the piece; only an edge, with
        // the repeat on, leads to another piece.
        if (closed || !d.repeat_mode || walked >= cap || inside(int64_t(ex) + dx, int64_t(ey) + dy))
            return; // round once, or another colour
        int nx = ex + dx, ny = ey + dy;
        view_repeat_wrap(&nx, &ny);
        walked++;
        if ((nx == sx0 && ny == sy0) || seg_get_pixel(&d, ny, nx) != v)
            return;
        x = nx;
        y = ny;
    }
}
} // namespace

void shape_line_until_change(int x, int y, int dx, int dy, int both)
{
    const Document &d = cur_doc;
    if ((dx == 0 && dy == 0) || !d.rows || d.width <= 0 || d.height <= 0)
        return;
    line_until_change(x, y, dx, dy);
    // Starts one step back, since a walk that begins on a pixel already in the current colour
    // draws nothing.
    if (both)
        line_until_change(x - dx, y - dy, -dx, -dy);
}
