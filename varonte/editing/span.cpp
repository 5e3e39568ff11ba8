#include "varonte/editing/span.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/document/doc.h"
#include "libs/base/sys.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {
struct SoftEdge {
    std::vector<StrokePoint> poly; // simplified, closed
    int x0 = 0, y0 = 0, length = 0;
    int64_t w = 0, w2 = 0;
    int maximum = 255;
    int cx = 0, cy = 0;
    int64_t core2 = 0;
    std::vector<uint8_t> lines[5];
    int rows_served = 0, last_row = INT_MIN, first_row = 0;
    bool active = false;
} se;

// Exact strengths of one row on a 4-pixel grid, linearly interpolated between.
void grid_line(int row, uint8_t *out)
{
    int len = se.length;
    int prev_x = -1, prev_v = 0;
    for (int x = 0; x <= len + 4; x += 4) {
        int v = soft_edge_strength(row, x);
        if (x < len + 10)
            out[x] = uint8_t(v);
        if (prev_x >= 0)
            for (int j = 1; j < 4 && prev_x + j < len + 10; j++)
                out[prev_x + j] = prev_v == v ? uint8_t(v) : uint8_t(int(prev_v + (v - prev_v) * j / 4.0 + 0.5));
        prev_x = x;
        prev_v = v;
    }
}
} // namespace

void paint_soft_edge_init(const StrokePoint *points, int count, int divisor, int x0, int y0, int length,
                          int hardness, int maximum)
{
    divisor = std::max(divisor, 1);
    se.x0 = x0;
    se.y0 = y0;
    se.length = std::max(length, 0);
    se.maximum = maximum;
    se.rows_served = 0;
    se.last_row = INT_MIN;
    double ppm = cur_doc.x_res > 0 ? cur_doc.x_res : 1.0;
    se.w = int64_t(hardness * ppm / 2.55 / divisor);
    se.w2 = se.w * se.w;
    for (auto &l : se.lines)
        l.clear();
    se.poly.clear();
    se.active = false;
    if (!points || count < 1)
        return;
    for (auto &l : se.lines)
        l.assign(size_t(se.length) + 10, 0);
    double e = std::min(64.0, std::sqrt(double(poly_length(points, count))));
    int64_t et = int64_t(e);
    StrokePoint first{points[0].x / divisor, points[0].y / divisor, 0, 0};
    se.poly.push_back(first);
    for (int i = 1; i < count; i++) {
        StrokePoint q{points[i].x / divisor, points[i].y / divisor, 0, 0};
        if (geom_dist2(q.x, q.y, se.poly.back().x, se.poly.back().y) > et)
            se.poly.push_back(q);
    }
    se.poly.push_back(first);
    int n = int(se.poly.size());
    se.core2 = 0;
    if (poly_centroid(se.poly.data(), n, &se.cx, &se.cy) == 0) {
        int64_t t = int64_t(std::sqrt(double(geom_polyline_dist2(se.poly.data(), n, se.cx, se.cy))));
        se.core2 = t > se.w ? (t - se.w) * (t - se.w) - 1 : 0;
    } else {
        se.core2 = -1;
    }
    se.active = true;
}

int soft_edge_strength(int row, int offset)
{
    if (!se.active)
        return se.maximum;
    int px = offset + se.x0, py = row + se.y0;
    if (se.core2 >= 0 && geom_dist2(px, py, se.cx, se.cy) <= se.core2)
        return se.maximum;
    int64_t h = geom_polyline_dist2(se.poly.data(), int(se.poly.size()), px, py);
    // On the outline 0; a zero width gives the maximum away from it.
    if (h <= 1)
        return 0;
    if (se.w == 0 || h - 1 > se.w2)
        return se.maximum;
    return int(std::sqrt(double(h - 1)) * se.maximum / double(se.w));
}

const uint8_t *paint_soft_edge_line(int row)
{
    if (!se.active || se.lines[0].empty())
        return nullptr;
    if (row == se.last_row)
        return se.lines[0].data() - se.x0;
    if (se.rows_served == 0)
        se.first_row = row;
    std::rotate(std::begin(se.lines), std::begin(se.lines) + 1, std::end(se.lines));
    if (se.rows_served == 0)
        grid_line(row, se.lines[0].data());
    if (se.rows_served % 4 == 0) {
        grid_line(row + 4, se.lines[4].data());
        for (size_t x = 0; x < se.lines[0].size(); x++) {
            int a = se.lines[0][x], b = se.lines[4][x];
            for (int j = 1; j <= 3; j++)
                se.lines[size_t(j)][x] = uint8_t(int(a + j * (b - a) / 4.0 + 0.5));
        }
    }
    int mode = cur_doc.image_mode;
    if (mode == MODE_BITMAP || mode == MODE_INDEXED)
        for (uint8_t &v : se.lines[0])
            if (v != 0 && v != 255)
                v = (sys_random() & 255) < v ? 255 : 0;
    se.rows_served++;
    se.last_row = row;
    return se.lines[0].data() - se.x0;
}

void paint_brush_span(int row, int x0, int x1)
{
    const Document &d = cur_doc;
    if (x1 < x0)
        return;
    const uint8_t *soft = se.active ? paint_soft_edge_line(row) : nullptr;
    // With the repeat on the row painter wraps the span into the tile.
    if (!d.repeat_mode) {
        if (row < 0 || row >= d.height || x1 < 0 || x0 >= d.width)
            return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, d.width - 1);
    }
    std::vector<uint16_t> s(size_t(int64_t(x1) - x0 + 1), uint16_t(PAINT_COVER_MAX));
    if (soft) {
        int lo = se.x0, hi = se.x0 + se.length + 9;
        for (int x = x0; x <= x1; x++)
            s[size_t(x - x0)] =
                x >= lo && x <= hi ? uint16_t(soft[x] * PAINT_COVER_MAX / std::max(se.maximum, 1)) : 0;
    }
    paint_row_apply(row, x0, x1, s.data());
}
