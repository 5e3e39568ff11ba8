/*
 * Turns brush settings into a footprint: a span of columns per row, an outline for shapes that
 * need one, a hot spot and a strength per pixel. paint_brush_build is the entry point; it remakes
 * the geometry only when the cache keys in the record differ, then has brush_strength_build fill
 * the strengths, which rely on finished rows and outline. Separately, four rolling rows in
 * paint_lines hold grain marks: paint_lines_init must allocate them before density_random can mark
 * anything, and paint_lines_rotate moves on by one row.
 */
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/shape.h"
#include "libs/base/sys.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

BrushFootprint brush_footprint = [] {
    BrushFootprint f{};
    f.cache_hardness = -1;
    f.cache_shape = -1;
    return f;
}();

BrushSpan brush_circle_row(int d, int i)
{
    if (d == 3 && i == 0)
        return {1, 1};
    // Measured at the row's centre. For d = 5 and row 0, r is 2.5 and y is -2, the half chord is
    // 1.5 and left is floor(1.5) = 1, giving columns 1 to 3; the right end mirrors the left.
    double r = d / 2.0, y = i + 0.5 - r;
    int left = int(std::floor(r - std::sqrt(std::max(0.0, r * r - y * y)) + 0.5));
    return {int16_t(left), int16_t(d - 1 - left)};
}

void brush_footprint_free(BrushFootprint *fp)
{
    free(fp->strengths);
    fp->strengths = nullptr;
    fp->cache_hardness = -1;
    fp->cache_shape = -1;
}

// Outline points into the record, scaled down when their box passes the limit.
static void set_outline(BrushFootprint *fp, std::vector<StrokePoint> pts)
{
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (auto &p : pts) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    int ext = std::max(x1 - x0, y1 - y0);
    double f = ext > BRUSH_MAX_BOX - 1 ? double(BRUSH_MAX_BOX - 1) / ext : 1.0;
    // The walk of the outline and the outline itself stay within their tables.
    if (pts.size() > BRUSH_MAX_OUTLINE)
        pts.resize(BRUSH_MAX_OUTLINE - 1), pts.push_back(pts[0]);
    fp->outline_count = int(pts.size());
    for (size_t i = 0; i < pts.size(); i++)
        fp->outline[i] = {int16_t((pts[i].x - x0) * f), int16_t((pts[i].y - y0) * f)};
    // Both end columns count: x from -3 to 4 is shifted to 0 to 7 and gives a width of 8.
    fp->width = uint16_t((x1 - x0) * f + 1);
    fp->height = uint16_t((y1 - y0) * f + 1);
}

void brush_rows_from_outline(BrushFootprint *fp)
{
    std::vector<StrokePoint> pts(size_t(std::max(fp->outline_count, 1)));
    for (int i = 0; i < fp->outline_count; i++)
        pts[size_t(i)] = {fp->outline[i].x, fp->outline[i].y, 0, 0};
    // Each edge from point j to j + 1: the closing edge repeats the first point, so the walk is open.
    std::vector<StrokePoint> walk;
    for (int j = 0; j + 1 < fp->outline_count; j++) {
        StrokePoint seg[2] = {pts[size_t(j)], pts[size_t(j + 1)]};
        int64_t steps = std::max(std::abs(seg[1].x - seg[0].x), std::abs(seg[1].y - seg[0].y));
        size_t at = walk.size();
        walk.resize(at + size_t(2 * steps + 1));
        // Walk one edge: poly_trace_outline over a two-point polygon walks it there and back.
        std::vector<StrokePoint> tmp(size_t(2 * steps + 1));
        int k = poly_trace_outline(seg, 2, tmp.data());
        int half = k / 2;
        std::copy(tmp.begin(), tmp.begin() + half, walk.begin() + std::ptrdiff_t(at));
        walk.resize(at + size_t(half));
    }
    // The halved walks may leave out an edge's last point, so the vertices are added themselves to
    // keep the corners inside the spans.
    for (int i = 0; i < fp->outline_count; i++)
        walk.push_back(pts[size_t(i)]);
    for (int i = 0; i < fp->height && i < BRUSH_MAX_ROWS; i++)
        fp->rows[i] = {INT16_MAX, INT16_MIN};
    for (auto &p : walk) {
        if (p.y < 0 || p.y >= fp->height || p.y >= BRUSH_MAX_ROWS)
            continue;
        BrushSpan &s = fp->rows[p.y];
        s.left = int16_t(std::min<int>(s.left, p.x));
        s.right = int16_t(std::max<int>(s.right, p.x));
    }
    for (int i = 0; i < fp->height && i < BRUSH_MAX_ROWS; i++)
        if (fp->rows[i].left > fp->rows[i].right)
            fp->rows[i] = {0, -1};
}

int64_t brush_outline_dist2(const BrushPoint *o, int n, int x, int y)
{
    if (n < 1)
        return GEOM_DIST_NONE;
    if (n == 1)
        return geom_dist2(x, y, o[0].x, o[0].y);
    // The last point is not joined to the first here, so a closed shape has to repeat its first
    // point at the end. Edges of zero length, as between doubled corner points, are skipped.
    int64_t best = GEOM_DIST_NONE;
    for (int i = 0; i + 1 < n; i++) {
        if (o[i].x == o[i + 1].x && o[i].y == o[i + 1].y)
            continue;
        best = std::min(best, geom_seg_dist2(o[i].x, o[i].y, o[i + 1].x, o[i + 1].y, x, y));
    }
    return best;
}

void brush_profile_build(BrushFootprint *fp, int h)
{
    // The profile is indexed in tenths of a pixel, so L is ten times the half extent: a 20 x 20
    // brush gives 19 * 5 = 95. The | 1 keeps the factor at 1 or more, so the division by L below
    // is never by zero.
    int L = ((std::max(fp->width, fp->height) - 1) | 1) * 5;
    L = std::min(L, BRUSH_PROFILE - 1);
    if (h <= 0) {
        for (int i = 0; i < BRUSH_PROFILE; i++)
            fp->profile[i] = i < L ? int16_t(BRUSH_FULL) : 0;
    } else {
        // Hardness works in two ranges. Up to 128, k1 sets how steeply the strength falls towards
        // the rim; above that k1 stays at 128 and k2 lowers the peak M, from 8160 at 128 to 0 at
        // 255. The added 1.5 leaves a value of 1 at i = L.
        int k1 = std::min(h, 128), k2 = std::max(h - 128, 0);
        double A = k2 * (3.984375 - 0.015563965 * k2);
        int M = int((255 - A) * 32);
        double S = 255.0 / k1;
        for (int i = 0; i < BRUSH_PROFILE; i++) {
            if (i > L) {
                fp->profile[i] = 0;
                continue;
            }
            double t = (1 - double(i) / L) * S;
            double v = std::min(1.0, 1 - std::exp(-t * t));
            fp->profile[i] = int16_t(int(M * v + 1.5));
        }
    }
    if (h < 128) {
        for (float &w : fp->weights)
            w = 1.0f;
    } else {
        double e = 1 + 2.0 * (h - 128) / 128;
        for (int j = 0; j < BRUSH_WEIGHTS; j++)
            fp->weights[j] = float(std::pow(1 - j / 8191.0, e));
    }
}

void brush_strength_build(int shape, int, double, double, int h, BrushFootprint *fp)
{
    brush_profile_build(fp, h);
    free(fp->strengths);
    size_t n = size_t(fp->width) * fp->height;
    // calloc leaves the pixels outside the spans at 0. If it fails, strengths stays null, which
    // makes the next paint_brush_build with a hardness of 0 or more try again.
    fp->strengths = static_cast<uint16_t *>(calloc(n ? n : 1, sizeof(uint16_t)));
    if (!fp->strengths)
        return;
    int R = ((std::max(fp->width, fp->height) - 1) | 1) / 2;
    bool circle = shape == 0 && fp->width == fp->height;
    for (int i = 0; i < fp->height; i++) {
        const BrushSpan &s = fp->rows[i];
        for (int x = std::max<int>(s.left, 0); x <= s.right && x < fp->width; x++) {
            uint16_t &out = fp->strengths[size_t(i) * fp->width + size_t(x)];
            if (h == 0) {
                out = BRUSH_FULL;
                continue;
            }
            if (circle) {
                double d = std::hypot(double(x - fp->cx), double(i - fp->cy));
                out = d <= R ? uint16_t(std::max<int>(fp->profile[int(d * 10)], 0)) : 0;
            } else {
                // The distance to the outline is subtracted from R so that v grows towards the
                // rim, as the circle's distance from its centre does. On the rim of a 20-pixel
                // shape v is 9 and reads profile[90].
                int64_t d2 = brush_outline_dist2(fp->outline, fp->outline_count, x, i);
                double v = R - std::sqrt(double(d2));
                out = v >= 0 && v <= R ? uint16_t(std::max<int>(fp->profile[int(v * 10)], 0)) : 0;
            }
        }
    }
    fp->cache_hardness = h;
}

void paint_brush_build(int shape, int size, double aspect, double angle, int hardness, BrushFootprint *fp)
{
    size = std::clamp(size, 1, int(BRUSH_MAX_BOX));
    shape = std::clamp(shape, 0, 5);
    aspect = std::clamp(aspect, 0.01, 1.99);
    int a1000 = int(aspect * 1000), g100 = int(angle * 100);
    bool same = fp->cache_shape == shape && fp->cache_size == size && fp->cache_aspect == a1000 &&
                fp->cache_angle == g100;
    if (!same) {
        fp->cache_hardness = -1;
        int w, h;
        // The aspect shortens one side and leaves the other at size: for size 40, 0.5 gives 20 x
        // 40 and 1.5 gives 40 x 20.
        if (aspect < 1) {
            h = size;
            w = std::max(1, int(size * aspect));
        } else {
            w = size;
            h = std::max(1, int(size * (2 - aspect)));
        }
        fp->width = uint16_t(w);
        fp->height = uint16_t(h);
        fp->cx = int16_t(w % 2 == 0 ? w / 2 - 1 : (w - 1) / 2);
        fp->cy = int16_t(h % 2 == 0 ? h / 2 - 1 : (h - 1) / 2);
        fp->outline_count = 0;
        bool outline = true;
        std::vector<StrokePoint> pts;
        if (shape == 0 && w == h && w < 40) {
            for (int i = 0; i < h; i++)
                fp->rows[i] = brush_circle_row(w, i);
            outline = false;
        } else if (shape == 0 && w == h) {
            int e = w % 2 == 0;
            // Only the upper half is worked out, the rest is mirrored. For w = 40, row 0 has q =
            // 19 / 19.5 and half = 4, so columns 15 to 24 are set in rows 0 and 39.
            for (int i = 0; i <= fp->cy; i++) {
                double q = double(fp->cy - i) / (fp->cy + 0.5);
                int half = int((w - e) / 2.0 * std::sqrt(std::max(0.0, 1 - q * q)));
                BrushSpan s{int16_t(fp->cx - half), int16_t(fp->cx + e + half)};
                fp->rows[i] = s;
                int mirror = 2 * fp->cy - i + e;
                if (mirror < h)
                    fp->rows[mirror] = s;
            }
            outline = false;
        } else if (shape == 0) {
            StrokePoint box[2] = {{0, 0, 0, 0}, {w - 1, h - 1, 0, 0}};
            pts = shape_ellipse_points(box);
            if (pts.empty()) {
                pts.push_back({0, 0, 0, 0});
                pts.push_back(w >= h ? StrokePoint{w - 1, 0, 0, 0} : StrokePoint{0, h - 1, 0, 0});
            }
            pts.push_back(pts[0]);
        } else if (shape <= 3) {
            // ew and eh widen a corner to both middle pixels on an even side, columns 9 and 10 for
            // w = 20. On an odd side the two points coincide.
            int ew = w % 2 == 0, eh = h % 2 == 0, cx = fp->cx, cy = fp->cy;
            if (shape == 1)
                pts = {{0, 0, 0, 0}, {w - 1, 0, 0, 0}, {w - 1, h - 1, 0, 0}, {0, h - 1, 0, 0}};
            else if (shape == 2)
                pts = {{cx, 0, 0, 0},          {cx + ew, 0, 0, 0}, {w - 1, cy, 0, 0},      {w - 1, cy + eh, 0, 0},
                       {cx + ew, h - 1, 0, 0}, {cx, h - 1, 0, 0},  {0, cy + eh, 0, 0},     {0, cy, 0, 0}};
            else
                pts = {{cx, 0, 0, 0}, {cx + ew, 0, 0, 0}, {w - 1, h - 1, 0, 0}, {0, h - 1, 0, 0}};
            pts.push_back(pts[0]);
        } else {
            StrokePoint c[2] = {{0, size, 0, 0}, {0, 0, 0, 0}};
            pts = shape_polygon_points(c, shape + 1);
            for (auto &p : pts) {
                if (h < w)
                    p.y = int(p.y * (2 - aspect));
                else if (w < h)
                    p.x = int(p.x * aspect);
                p.x /= 2;
                p.y /= 2;
            }
        }
        if (outline) {
            set_outline(fp, pts);
            if (shape == 0 && angle == 0) {
                // The ellipse keeps the box width; its height is the outline's.
                fp->width = uint16_t(w);
                fp->cy = int16_t(fp->height / 2);
            }
            int n = fp->outline_count;
            // Turns about the box centre still held in cx and cy, so this has to come before the
            // hot spot replaces them. The angle is in radians. Turned points can be negative;
            // set_outline shifts them back and sizes the box anew.
            if (angle != 0) {
                double ca = std::cos(angle), sa = std::sin(angle);
                std::vector<StrokePoint> rot(static_cast<size_t>(n));
                for (int i = 0; i < n; i++) {
                    double dx = fp->outline[i].x - fp->cx, dy = fp->outline[i].y - fp->cy;
                    rot[size_t(i)] = {int(dx * ca + dy * sa), int(dy * ca - dx * sa), 0, 0};
                }
                set_outline(fp, rot);
            }
            // The hot spot is the mean of the outline points without the closing one.
            int64_t sx = 0, sy = 0, m = std::max(n - 1, 1);
            // For an unturned 20 x 20 square the x values 0, 19, 19 and 0 give 38 / 4 = 9;
            // counting the closing point as well would pull it to 38 / 5 = 7.
            for (int i = 0; i < m; i++) {
                sx += fp->outline[i].x;
                sy += fp->outline[i].y;
            }
            fp->cx = int16_t(sx / m);
            fp->cy = int16_t(sy / m);
        }
        if (fp->height == 0)
            fp->height = 1;
        if (fp->width < 2) {
            fp->width = 1;
            for (int i = 0; i < fp->height; i++)
                fp->rows[i] = {0, 0};
            outline = false;
        }
        if (outline)
            brush_rows_from_outline(fp);
    }
    // A negative hardness asks for the geometry alone. A change of geometry has set cache_hardness
    // to -1, so a hardness of 0 or more then rebuilds the strengths.
    if (hardness >= 0 && (hardness != fp->cache_hardness || !fp->strengths))
        brush_strength_build(shape, size, aspect, angle, hardness, fp);
    fp->cache_shape = shape;
    fp->cache_size = size;
    fp->cache_aspect = a1000;
    fp->cache_angle = g100;
    // Worked out on every call because the spacing is not a cache key. Spacing 25 at size 40 gives
    // 10 and stores 100; a square beyond INT32_MAX is stored as 0.
    int64_t sp = int64_t(brush_settings.spacing) * size / 100;
    fp->spacing2 = sp * sp > INT32_MAX ? 0 : int32_t(sp * sp);
}

uint8_t *paint_lines[4];
static int lines_len;

int paint_lines_init(int n)
{
    int prev = lines_len;
    for (auto &l : paint_lines) {
        free(l);
        l = nullptr;
    }
    lines_len = 0;
    if (n > 0) {
        for (auto &l : paint_lines)
            l = static_cast<uint8_t *>(calloc(size_t(n) + 10, 1));
        lines_len = n;
    }
    return prev;
}

uint8_t *paint_lines_rotate()
{
    if (!lines_len)
        return nullptr;
    // The buffers trade places instead of being copied: the used first row is cleared and becomes
    // the last, so a pointer returned by the previous call now means row 3.
    uint8_t *first = paint_lines[0];
    paint_lines[0] = paint_lines[1];
    paint_lines[1] = paint_lines[2];
    paint_lines[2] = paint_lines[3];
    memset(first, 0, size_t(lines_len) + 10);
    paint_lines[3] = first;
    return paint_lines[0];
}

void density_mark(int x, int grain)
{
    if (grain <= 1 || !lines_len)
        return;
    int w = lines_len;
    // Columns wrap round at both ends: with w = 100, column 100 becomes 0 and column -1 becomes
    // 99.
    auto mark = [&](int row, int col) { paint_lines[row][((col % w) + w) % w] = 1; };
    if (grain == 2) {
        mark(0, x + 1);
        mark(1, x);
        mark(1, x + 1);
        return;
    }
    int g = grain >= 4 ? 4 : 3;
    for (int r = 0; r < g; r++)
        for (int c = 0; c < g; c++)
            mark(r, x + c);
}

void density_random(int density, int grain)
{
    grain = std::max(grain, 1);
    // The chance shrinks with the block's area. Density 128 at grain 2 gives a limit of 32, so 33
    // of the 256 random values start a 2 x 2 block. Its lower half lies in row 1, which the next
    // rotation brings to row 0.
    int limit = density / (grain * grain);
    for (int x = 0; x < lines_len; x++)
        if ((sys_random() & 255) <= limit) {
            paint_lines[0][x] = 1;
            density_mark(x, grain);
        }
}
