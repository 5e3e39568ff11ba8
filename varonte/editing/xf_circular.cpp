// The circular transform: rows become concentric arcs, columns angles; one copy
// bent into a sector, or n copies around a quarter, half or full circle.
#include "libs/base/sys.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <vector>

namespace {

struct Ring {
    const Document *d;
    int R, cx, m;
    double A;
    uint32_t blank;
    int width, height;
};

uint32_t ring_pixel(const Ring &g, int x, int y)
{
    const Document &d = *g.d;
    int r = geom_dist_round(x - g.cx, y, 0, g.R);
    int row = g.R - r;
    double a = g.m == 0 ? std::atan2(double(y) - g.R, double(x)) + M_PI / 2
                        : std::fmod(std::atan2(double(y) - g.R, double(x) - g.cx) + M_PI, g.A);
    double colf = a * (d.width - 1) / g.A;
    if (row < 0 || row >= d.height || !(colf >= 0) || colf >= d.width)
        return g.blank;
    return seg_get_pixel(&d, row, int(colf));
}

// Span routine of the sector: one row kept, written when a span arrives on another
// row; every row of the header written by the flush.
struct SectorRows {
    Ring ring;
    XfOut *out;
    std::vector<uint32_t> row;
    int current, written, err;
};
SectorRows *sector;

void write_rows(SectorRows &s, int upto)
{
    while (!s.err && s.written < std::min(upto, s.ring.height)) {
        if (s.written != s.current)
            std::fill(s.row.begin(), s.row.end(), s.ring.blank);
        s.err = xf_out_row(s.out, s.row.data());
        xf_progress_step(s.written);
        s.written++;
        std::fill(s.row.begin(), s.row.end(), s.ring.blank);
    }
}

void circular_span(int row, int x0, int x1)
{
    SectorRows &s = *sector;
    if (s.err)
        return;
    if (row == INT_MAX) {
        write_rows(s, s.ring.height);
        return;
    }
    if (row < s.written || row >= s.ring.height)
        return;
    if (row != s.current) {
        write_rows(s, row);
        s.current = row;
    }
    x0 = std::max(x0, 0);
    x1 = std::min(x1, s.ring.width - 1);
    for (int x = x0; x <= x1; x++)
        s.row[size_t(x)] = ring_pixel(s.ring, x, row);
}

} // namespace

int xf_circular_valid(int height, int radius, int copies, double angle)
{
    if (!(angle > 0) || copies < 1 || radius < height || radius < 1)
        return 0;
    if (copies == 1)
        return angle <= 180;
    return angle == 90 || angle == 180 || angle == 360;
}

int xf_circular_apply(int R, int n, double angle)
{
    Document &d = cur_doc;
    if (!d.rows || !xf_circular_valid(d.height, R, n, angle))
        return EINVAL;
    const int H = d.height;
    Ring g{&d, R, 0, n == 1 ? 0 : int(angle), 0, 0, 0, 0};
    g.A = n == 1 ? (M_PI / 2) / (90 / angle) : angle / 57.2957795132 / n;
    Document hdr = d;
    hdr.pivot_x = hdr.pivot_y = 0;
    hdr.step_x = hdr.step_y = 0;
    hdr.repeat_mode = 0;
    if (d.index_bits < SEG_MAX_BITS)
        hdr.marker_variant = 2;
    std::vector<StrokePoint> poly;
    int64_t w = R, h = R;
    if (g.m == 0) {
        for (int i = 0; i <= 256; i++) {
            double t = i * g.A / 256;
            poly.push_back({int(std::sin(t) * R), int(R + 2.0 * H - std::cos(t) * R), 0, 0});
        }
        for (int i = 256; i >= 0; i--) {
            double t = i * g.A / 256;
            poly.push_back({int(std::sin(t) * (R - H)), int(R + 2.0 * H - std::cos(t) * (R - H)), 0, 0});
        }
        int bx, by, bw, bh;
        poly_bounds(poly.data(), int(poly.size()), &bx, &by, &bw, &bh);
        for (StrokePoint &p : poly)
            p.x -= bx, p.y -= by;
        w = bw, h = bh;
    } else if (g.m == 180) {
        h = 2 * int64_t(R);
    } else if (g.m == 360) {
        w = h = 2 * int64_t(R);
        g.cx = R;
    }
    if (w > INT_MAX || h > INT_MAX)
        return EINVAL;
    hdr.width = g.width = int(w);
    hdr.height = g.height = int(h);
    if (xf_check_size(hdr) != 0) {
        xf_report(EINVAL);
        return EINVAL;
    }
    const SegmentFormat *f = seg_format(hdr.index_bits, hdr.marker_variant);
    g.blank = f && f->marker_value <= 0xFFFFFF ? f->marker_value : uint32_t(xf_find_empty_combo(&d));

    int err = xf_source_prepare(&d);
    std::string path = sys_temp_name("temp");
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, path.c_str(), nullptr, 0);
    xf_progress_begin(632, g.height);
    if (!err && g.m == 0) {
        SectorRows s{g, &out, std::vector<uint32_t>(size_t(g.width), g.blank), -1, 0, 0};
        sector = &s;
        poly_fill(nullptr, poly.data(), int(poly.size()), SHAPE_OVERLAY, circular_span);
        circular_span(INT_MAX, 0, 0);
        sector = nullptr;
        err = s.err;
    } else if (!err) {
        std::vector<uint32_t> row(static_cast<size_t>(g.width));
        for (int y = 0; y < g.height && !err; y++) {
            for (int x = 0; x < g.width; x++)
                row[size_t(x)] = ring_pixel(g, x, y);
            err = xf_out_row(&out, row.data());
            xf_progress_step(y);
        }
    }
    xf_progress_end();
    err = xf_out_close(&out, err);
    if (err) {
        xf_report(err);
        return err;
    }
    xf_reload(out.path.c_str());
    d.path[0] = 0;
    return 0;
}
