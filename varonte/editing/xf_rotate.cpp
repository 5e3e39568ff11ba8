// Rotation by any angle: exact quarter turns, else nearest-neighbour resampling into
// a canvas that holds the whole turned design; the run cursor over run-word rows;
// the angle measured from picked points.
#include "libs/base/bytes.h"
#include "varonte/document/layer.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace {

const double RAD_TO_DEG = 57.29577951308232;

// The bits above the value hold the run's length less one; adjust shortens each run by a fixed
// number. With 9 value bits 0x0605 gives 4 pixels of value 5, or 3 pixels with adjust 1.
inline int run_len(uint16_t w, const SegmentFormat *f, int adjust) { return int(w >> f->bits) + 1 - adjust; }

// Walks segment `seg` of the row from its start to the run holding offset o.
bool rebuild(const Document *d, XfRunCursor *c, int row, int column, const SegmentFormat *f, int adjust)
{
    int seg = column / SEG_PIXELS, o = column % SEG_PIXELS;
    if (seg >= d->segs_per_row)
        return false;
    const uint8_t *p = xf_seg_data(d, row, seg);
    int words = int(xf_seg_size(d, row, seg) / 2);
    int start = 0;
    for (int i = 0; i < words; i++) {
        uint16_t w = get_u16le(p + 2 * i);
        int end = start + run_len(w, f, adjust);
        // Ends are exclusive, so the first run ending past the offset holds it. Runs of 4, 3 and 5
        // pixels with offset 5 have ends 4 and 7: the second run is taken and covers offsets 4 to
        // 6.
        if (o < end) {
            *c = XfRunCursor{1, seg, i, words, seg * SEG_PIXELS + start, seg * SEG_PIXELS + end - 1, w & f->value_mask};
            return true;
        }
        start = end;
    }
    return false;
}

// One run forward (+1) or back (-1) from a valid cursor; false at the row's ends.
bool step(const Document *d, XfRunCursor *c, int row, int dir, const SegmentFormat *f, int adjust)
{
    int seg = c->segment, run = c->run + dir, runs = c->runs;
    if (run < 0 || run >= runs) {
        seg += dir;
        if (seg < 0 || seg >= d->segs_per_row)
            return false;
        runs = int(xf_seg_size(d, row, seg) / 2);
        if (runs == 0)
            return false;
        run = dir > 0 ? 0 : runs - 1;
    }
    uint16_t w = get_u16le(xf_seg_data(d, row, seg) + 2 * run);
    int len = run_len(w, f, adjust);
    // Columns follow from the neighbouring run, which needs runs that fill their segments. From
    // 10..14 a run of 3 gives 15..17 forward and 7..9 back.
    int first = dir > 0 ? c->last + 1 : c->first - len;
    *c = XfRunCursor{1, seg, run, runs, first, first + len - 1, w & f->value_mask};
    return true;
}

} // namespace

// Each source row keeps its own cursor, so a turned scan that leaves a row and comes back finds
// its place again. The call tries the current run, then the next one toward the column, then a
// walk from the segment's start. A failure returns 0, which is also a possible value, so callers
// must test valid.
uint32_t xf_run_cursor(const Document *d, XfRunCursor *cursors, int row, int column, const SegmentFormat *f, int adjust)
{
    XfRunCursor &c = cursors[row];
    if (c.valid) {
        if (column >= c.first && column <= c.last)
            return c.value;
        XfRunCursor n = c;
        int dir = column < c.first ? -1 : 1;
        if (step(d, &n, row, dir, f, adjust) && column >= n.first && column <= n.last) {
            c = n;
            return c.value;
        }
    }
    if (!rebuild(d, &c, row, column, f, adjust)) {
        c.valid = 0;
        return 0;
    }
    return c.value;
}

int xf_find_empty_combo(const Document *d)
{
    if (d == &cur_doc || d->map_base || (d->rows && !d->obj_rows)) {
        int e = layer_empty_combo(0);
        return e < 0 ? 0 : e;
    }
    if (!d->combo_table || d->layer_count <= 0)
        return 0;
    // The combination sought has 1 for layer 0 and 0 for the others: with 3 layers, entry 5 starts
    // at byte 15 and must read 1, 0, 0. A returned 0 can also mean that none matched.
    for (int i = 0; i < d->colours; i++) {
        const uint8_t *row = d->combo_table + size_t(i) * size_t(d->layer_count);
        bool match = row[0] == 1;
        for (int l = 1; l < d->layer_count && match; l++)
            match = row[l] == 0;
        if (match)
            return i;
    }
    return 0;
}

int xf_angle_from_points(const StrokePoint *p, int count, double *angle, int *direction)
{
    if (count < 2)
        return 0;
    double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2, y2;
    // Two points are measured against an axis through the first: (0,0) and (10,100) lean to the
    // vertical, so the third becomes (0,100).
    if (count >= 3) {
        x2 = p[2].x, y2 = p[2].y;
    } else if (std::fabs(x0 - x1) < std::fabs(y0 - y1)) {
        x2 = x0, y2 = y1; // closer to vertical
    } else {
        x2 = x1, y2 = y0;
    }
    // Squared sides of the triangle; the angle at the first point follows by the law of cosines.
    // For (0,0), (10,0), (0,10) A = B = 100 and E = 200, so k is 0 and the angle 90 degrees.
    double A = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    double B = (x2 - x0) * (x2 - x0) + (y2 - y0) * (y2 - y0);
    double E = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
    if (A == 0 || B == 0) {
        *angle = 0; // coincident points measure nothing
    } else {
        // Rounding can push the quotient just past 1, where acos gives no number.
        double k = std::clamp((A + B - E) / (2 * std::sqrt(A * B)), -1.0, 1.0);
        *angle = std::acos(k) * RAD_TO_DEG;
    }
    auto alpha = [&](double x, double y) {
        if (y == y0)
            return x < x0 ? M_PI / 2 : -M_PI / 2;
        return std::atan2(x0 - x, y - y0);
    };
    double a1 = alpha(x1, y1), a2 = alpha(x2, y2);
    int dir = 0;
    // The direction is 1 when a1 leads a2 by less than half a turn. Angles run from -pi to pi, so
    // opposite signs need the wrap: 3.0 against -3.0 differs by 6.0, more than pi, and gives 0.
    if ((a1 >= 0) == (a2 >= 0))
        dir = a1 > a2;
    else if (a1 >= 0 && a2 < 0)
        dir = a1 - a2 < M_PI;
    else
        dir = a1 - a2 < -M_PI;
    *direction = dir;
    return 1;
}

namespace {

struct Corner {
    int x, y;
};

// The turned frame's corners; false when no four distinct extreme corners were found.
bool find_corners(int W, int H, double *theta, Corner c[4], int *lx, int *ly, int *gx, int *gy)
{
    // Truncated corners of a small design at a small angle can be extreme on two sides at once, so
    // the angle is raised until the four differ. For 10 by 10 at 0.05 radians corner 0 is both
    // leftmost and topmost; near 0.101 corner 2 reaches x = -1 and the search succeeds. The caller
    // must go on with the changed theta.
    for (int tries = 0; tries < 1000; tries++, *theta += 0.001) {
        double cs = std::cos(*theta), sn = std::sin(*theta);
        c[0] = {0, 0};
        c[1] = {int(W * cs), int(W * sn)};
        c[2] = {int(-H * sn), int(H * cs)};
        c[3] = {int(W * cs - H * sn), int(W * sn + H * cs)};
        int a = 0, b = 0, e = 0, g = 0;
        for (int i = 1; i < 4; i++) {
            if (c[i].x < c[a].x) a = i;
            if (c[i].y < c[b].y) b = i;
            if (c[i].x > c[e].x) e = i;
            if (c[i].y > c[g].y) g = i;
        }
        if (a != b && a != e && a != g && b != e && b != g && e != g) {
            *lx = c[a].x, *ly = c[b].y, *gx = c[e].x, *gy = c[g].y;
            return true;
        }
    }
    return false;
}

} // namespace

bool xf_whole_turn(double radians)
{
    // Degrees turned into radians miss a whole turn by rounding only.
    return std::isfinite(radians) && std::fabs(std::remainder(radians, 2 * M_PI)) < 1e-9;
}

// The sign stays: -450 degrees leaves -90, about -1.5708 radians.
double xf_angle_radians(double degrees)
{
    // fmod is exact, so any number of whole turns leaves nothing to round.
    return std::fmod(degrees, 360.0) / 57.2957795132;
}

// Gives XF_UNCHANGED for whole turns and 1 for refusals before writing. The general path ends with
// an error number, or with 0 and the temporary file left for the caller to reload.
int imgop_rotate(Document *d, double radians)
{
    if (d->width <= 0 || d->height <= 0 || !std::isfinite(radians))
        return 1;
    if (xf_whole_turn(radians))
        return XF_UNCHANGED;
    radians = std::fmod(radians, 2 * M_PI); // within one turn: any typed angle converts
    // Hundredths of a radian snap near-quarter angles to the exact turn: 157 takes 1.57 up to
    // 1.58, about 89.95 to 90.53 degrees. Negative angles join their positive partner: -4.712
    // gives -471 and so 90.
    int h = int(radians * 100);
    if (h == 157 || h == -471)
        return xf_rotate90(d, 90);
    if (h == 314 || h == -314)
        return xf_rotate90(d, 180);
    if (h == 471 || h == -157)
        return xf_rotate90(d, 270);
    const int W = d->width, H = d->height;
    double theta = radians;
    Corner corner[4];
    int lx, ly, gx, gy;
    if (!find_corners(W, H, &theta, corner, &lx, &ly, &gx, &gy)) {
        xf_report(XF_ERR_TOO_SMALL);
        return 1;
    }
    const double cs = std::cos(theta), sn = std::sin(theta);
    const SegmentFormat *f = xf_format(d);
    Document hdr = *d;
    hdr.width = gx - lx;
    hdr.height = gy - ly;
    // A pivot of 0, 0 is passed on as it is; another one turns with the pixels and moves by the
    // new origin.
    if (d->pivot_x || d->pivot_y) {
        hdr.pivot_x = int(d->pivot_x * cs - d->pivot_y * sn - lx);
        hdr.pivot_y = int(d->pivot_x * sn + d->pivot_y * cs - ly);
    }
    hdr.marker_variant = d->index_bits >= SEG_MAX_BITS ? d->marker_variant : 2;
    hdr.repeat_mode = 0;
    if (int err = xf_check_size(hdr, d, uint64_t(H) * sizeof(XfRunCursor))) {
        xf_report(err);
        return 1;
    }
    // A marker value beyond 24 bits is not used as a pixel; the empty combination fills the ground
    // instead.
    uint32_t blank = f->marker_value > 0xFFFFFF ? uint32_t(xf_find_empty_combo(d)) : f->marker_value;
    std::vector<int32_t> outline;
    if (d->outline && d->outline_count > 0)
        outline.assign(d->outline, d->outline + 2 * d->outline_count);
    else
        outline = {0, 0, W, 0, W, H, 0, H, 0, 0};
    for (size_t i = 0; i < outline.size(); i += 2) {
        double x = outline[i], y = outline[i + 1];
        outline[i] = int32_t(x * cs - y * sn - lx);
        outline[i + 1] = int32_t(y * cs + x * sn - ly);
    }

    int err = xf_source_prepare(d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, xf_temp_design_path(), outline.data(), int(outline.size() / 2));
    bool runs = f->storage == SEG_RLE;
    std::vector<XfRunCursor> cursors(runs ? size_t(H) : 0);
    std::vector<uint32_t> row(static_cast<size_t>(hdr.width));
    // Maps a result pixel back into the source, so pixels inside the frame get a value and no
    // holes arise. int() cuts toward zero: -0.5 becomes 0 and still counts as inside.
    auto source = [&](int u, int v, int *x, int *y) {
        *x = int(u * cs + v * sn);
        *y = int(v * cs - u * sn);
        return *x >= 0 && *x < W && *y >= 0 && *y < H;
    };
    xf_progress_begin(607, hdr.height);
    for (int i = 0; i < hdr.height && !err; i++) {
        int v = i + ly;
        // Columns of the row inside the turned frame, from its four edge conditions,
        // a pixel wider each side, then narrowed until both ends map inside.
        double lo = -1e18, hi = 1e18;
        auto limit = [&](double a, double b, double lim) { // lo..hi where 0 <= a*u + b < lim
            if (std::fabs(a) < 1e-12) {
                if (b < -1 || b > lim + 1)
                    lo = 1, hi = 0;
                return;
            }
            // The margin of one pixel covers the truncation, and min and max order the ends when a
            // is negative. With a = 0.5, b = 0 and lim = 100 the range is -2 to 202.
            double u1 = (-1 - b) / a, u2 = (lim + 1 - b) / a;
            lo = std::max(lo, std::min(u1, u2));
            hi = std::min(hi, std::max(u1, u2));
        };
        limit(cs, v * sn, W);
        limit(-sn, v * cs, H);
        int j0 = std::max(0, int(std::floor(lo)) - lx - 1), j1 = std::min(hdr.width - 1, int(std::ceil(hi)) - lx + 1);
        int x, y;
        while (j0 <= j1 && !source(j0 + lx, v, &x, &y))
            j0++;
        while (j1 >= j0 && !source(j1 + lx, v, &x, &y))
            j1--;
        std::fill(row.begin(), row.end(), blank);
        for (int j = j0; j <= j1 && !err; j++) {
            if (!source(j + lx, v, &x, &y))
                continue;
            if (runs) {
                row[size_t(j)] = xf_run_cursor(d, cursors.data(), y, x, f, 0);
                if (!cursors[size_t(y)].valid)
                    err = EINVAL; // the row's runs end short of the column
            } else {
                int c = x / SEG_PIXELS, o = x % SEG_PIXELS;
                const uint8_t *p = xf_seg_data(d, y, c);
                // Raw segments are checked before the read: offset 10 with 3-byte values needs 33
                // bytes.
                if (xf_seg_size(d, y, c) < size_t(o + 1) * size_t(f->value_size))
                    err = EINVAL;
                else if (f->storage == SEG_RAW24)
                    row[size_t(j)] = uint32_t(p[3 * o]) << 16 | uint32_t(p[3 * o + 1]) << 8 | p[3 * o + 2];
                else
                    row[size_t(j)] = get_u16le(p + 2 * o);
            }
        }
        if (!err)
            err = xf_out_row(&out, row.data());
        // A cancel becomes an error number, so xf_out_close deletes the file.
        if (!err && xf_progress_step(i))
            err = XF_ERR_CANCELLED;
    }
    xf_progress_end();
    err = xf_out_close(&out, err);
    xf_report(err);
    return err;
}
