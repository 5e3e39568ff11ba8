// The circular transform: rows become concentric arcs, columns angles; one copy
// bent into a sector, or n copies around a quarter, half or full circle.
#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The source's pixels in any order: raw rows read in place, run-word rows through the
// ends of their runs, gathered the first time the row is read (a ring reads every row
// again and again, at columns far apart).
class SourcePixels {
  public:
    explicit SourcePixels(const Document *d) : d_(d), f_(xf_format(d))
    {
        if (f_->storage == SEG_RLE)
            rows_.resize(size_t(d->height));
    }

    // What the gathered runs of every row take: a run end a run word, a first run a
    // segment, the lists themselves.
    static uint64_t bytes_needed(const Document *d)
    {
        if (xf_format(d)->storage != SEG_RLE || !d->rows || !d->size_rows)
            return 0;
        uint64_t n = uint64_t(d->height) * (sizeof(Runs) + 4 * (uint64_t(d->segs_per_row) + 1) + 2 * 16);
        for (int r = 0; r < d->height; r++)
            for (int c = 0; c < d->segs_per_row; c++)
                n += xf_seg_size(d, r, c);
        return n;
    }

    // The value at (row, x) of the design; false when the row's segment does not hold x.
    bool at(int row, int x, uint32_t *v)
    {
        const int c = x / SEG_PIXELS, o = x % SEG_PIXELS;
        const uint8_t *p = xf_seg_data(d_, row, c);
        if (f_->storage != SEG_RLE) {
            if (xf_seg_size(d_, row, c) < size_t(o + 1) * size_t(f_->value_size))
                return false;
            *v = f_->storage == SEG_RAW24 ? uint32_t(p[3 * o]) << 16 | uint32_t(p[3 * o + 1]) << 8 | p[3 * o + 2]
                                          : get_u16le(p + 2 * o);
            return true;
        }
        Runs &r = rows_[size_t(row)];
        if (r.first.empty())
            gather(row, &r); // may throw std::bad_alloc: the rewrite ends
        // Neighbouring samples of a row mostly fall in the run the last one found.
        const uint32_t lo = r.first[size_t(c)], hi = r.first[size_t(c) + 1];
        uint32_t k = r.last;
        if (k < lo || k >= hi || r.ends[k] <= o || (k > lo && r.ends[k - 1] > o)) {
            k = uint32_t(std::upper_bound(r.ends.begin() + lo, r.ends.begin() + hi, uint16_t(o)) - r.ends.begin());
            if (k == hi)
                return false;
            r.last = k;
        }
        *v = get_u16le(p + 2 * (k - lo)) & f_->value_mask;
        return true;
    }

  private:
    struct Runs {
        std::vector<uint32_t> first; // each segment's first run in ends, and the row's run count
        std::vector<uint16_t> ends;  // where each run ends within its segment (exclusive)
        uint32_t last = 0;           // the run the last sample fell in
    };

    void gather(int row, Runs *r) const
    {
        r->first.reserve(size_t(d_->segs_per_row) + 1);
        for (int c = 0; c < d_->segs_per_row; c++) {
            r->first.push_back(uint32_t(r->ends.size()));
            const uint8_t *p = xf_seg_data(d_, row, c);
            size_t words = xf_seg_size(d_, row, c) / 2;
            uint32_t end = 0;
            for (size_t i = 0; i < words; i++) {
                end += (get_u16le(p + 2 * i) >> f_->bits) + 1;
                r->ends.push_back(uint16_t(std::min<uint32_t>(end, UINT16_MAX)));
            }
        }
        r->first.push_back(uint32_t(r->ends.size()));
    }

    const Document *d_;
    const SegmentFormat *f_;
    std::vector<Runs> rows_;
};

struct Ring {
    int R, cx, m;
    double A;
    int width, height;
    SourcePixels *source;
    const Document *d;
    uint32_t blank;
    int err;
};

// The ring's size and centre, and for one copy the sector's polygon moved to the origin.
// false when a copy's outer arc is shorter than a pixel (nothing would be bent), or the
// result is beyond the limits of a design.
bool ring_shape(int H, int R, int n, double angle, Ring *g, std::vector<StrokePoint> *poly)
{
    g->R = R;
    g->cx = 0;
    g->m = n == 1 ? 0 : int(angle);
    g->A = n == 1 ? (M_PI / 2) / (90 / angle) : angle / 57.2957795132 / n;
    if (!(g->A * R >= 1))
        return false;
    int64_t w = R, h = R;
    if (g->m == 0) {
        poly->clear();
        for (int i = 0; i <= 256; i++) {
            double t = i * g->A / 256;
            poly->push_back({int(std::sin(t) * R), int(R + 2.0 * H - std::cos(t) * R), 0, 0});
        }
        for (int i = 256; i >= 0; i--) {
            double t = i * g->A / 256;
            poly->push_back({int(std::sin(t) * (R - H)), int(R + 2.0 * H - std::cos(t) * (R - H)), 0, 0});
        }
        int bx, by, bw, bh;
        poly_bounds(poly->data(), int(poly->size()), &bx, &by, &bw, &bh);
        for (StrokePoint &p : *poly)
            p.x -= bx, p.y -= by;
        w = bw, h = bh;
    } else if (g->m == 180) {
        h = 2 * int64_t(R);
    } else if (g->m == 360) {
        w = h = 2 * int64_t(R);
        g->cx = R;
    }
    if (w < 1 || h < 1 || w > DOC_MAX_WIDTH || h > DOC_MAX_HEIGHT)
        return false;
    g->width = int(w);
    g->height = int(h);
    return true;
}

uint32_t ring_pixel(Ring &g, int x, int y)
{
    const Document &d = *g.d;
    int r = geom_dist_round(x - g.cx, y, 0, g.R);
    int row = g.R - r;
    double a = g.m == 0 ? std::atan2(double(y) - g.R, double(x)) + M_PI / 2
                        : std::fmod(std::atan2(double(y) - g.R, double(x) - g.cx) + M_PI, g.A);
    double colf = a * (d.width - 1) / g.A;
    if (row < 0 || row >= d.height || !(colf >= 0) || colf >= d.width)
        return g.blank;
    uint32_t v = g.blank;
    if (!g.source->at(row, int(colf), &v))
        g.err = EINVAL; // a broken row stops the rewrite, as in the other rewrites
    return v;
}

// Span routine of the sector: one row kept, written when a span arrives on another
// row; every row of the header written by the flush.
struct SectorRows {
    Ring *ring;
    XfOut *out;
    std::vector<uint32_t> row;
    int current, written, err;
};
SectorRows *sector;

void write_rows(SectorRows &s, int upto)
{
    const Ring &g = *s.ring;
    while (!s.err && s.written < std::min(upto, g.height)) {
        if (s.written != s.current)
            std::fill(s.row.begin(), s.row.end(), g.blank);
        s.err = g.err ? g.err : xf_out_row(s.out, s.row.data());
        xf_progress_step(s.written);
        s.written++;
        std::fill(s.row.begin(), s.row.end(), g.blank);
    }
}

void circular_span(int row, int x0, int x1)
{
    SectorRows &s = *sector;
    if (s.err)
        return;
    if (row == INT_MAX) {
        write_rows(s, s.ring->height);
        return;
    }
    if (row < s.written || row >= s.ring->height)
        return;
    if (row != s.current) {
        write_rows(s, row);
        s.current = row;
    }
    x0 = std::max(x0, 0);
    x1 = std::min(x1, s.ring->width - 1);
    for (int x = x0; x <= x1; x++)
        s.row[size_t(x)] = ring_pixel(*s.ring, x, row);
}

// Every row of the result into out; std::bad_alloc when the source's runs cannot be held.
int write_ring(Ring &g, const std::vector<StrokePoint> &poly, XfOut *out)
{
    SourcePixels source(g.d);
    g.source = &source;
    int err = 0;
    if (g.m == 0) {
        SectorRows s{&g, out, std::vector<uint32_t>(size_t(g.width), g.blank), -1, 0, 0};
        sector = &s;
        poly_fill(nullptr, poly.data(), int(poly.size()), SHAPE_OVERLAY, circular_span);
        circular_span(INT_MAX, 0, 0);
        sector = nullptr;
        err = s.err;
    } else {
        std::vector<uint32_t> row(static_cast<size_t>(g.width));
        for (int y = 0; y < g.height && !err; y++) {
            for (int x = 0; x < g.width; x++)
                row[size_t(x)] = ring_pixel(g, x, y);
            err = g.err ? g.err : xf_out_row(out, row.data());
            xf_progress_step(y);
        }
    }
    g.source = nullptr;
    return err;
}

} // namespace

int xf_circular_valid(int height, int radius, int copies, double angle)
{
    if (!(angle > 0) || copies < 1 || radius < height || radius < 1)
        return 0;
    if (copies == 1 ? angle > 180 : angle != 90 && angle != 180 && angle != 360)
        return 0;
    Ring g{};
    std::vector<StrokePoint> poly;
    return ring_shape(height, radius, copies, angle, &g, &poly) ? 1 : 0;
}

namespace {

// The valid ring written into out (the reload is left to the caller); std::bad_alloc
// when memory runs out on the way.
int circular_write(int R, int n, double angle, XfOut *out)
{
    Document &d = cur_doc;
    Ring g{};
    std::vector<StrokePoint> poly;
    ring_shape(d.height, R, n, angle, &g, &poly);
    g.d = &d;
    Document hdr = d;
    hdr.pivot_x = hdr.pivot_y = 0;
    hdr.step_x = hdr.step_y = 0;
    hdr.repeat_mode = 0;
    if (d.index_bits < SEG_MAX_BITS)
        hdr.marker_variant = 2;
    hdr.width = g.width;
    hdr.height = g.height;
    if (int err = xf_check_size(hdr, &d, SourcePixels::bytes_needed(&d)))
        return err;
    const SegmentFormat *f = seg_format(hdr.index_bits, hdr.marker_variant);
    g.blank = f && f->marker_value <= 0xFFFFFF ? f->marker_value : uint32_t(xf_find_empty_combo(&d));

    int err = xf_source_prepare(&d);
    if (!err) {
        const std::string name = sys_temp_name("temp");
        err = name.empty() ? (errno ? errno : EIO) : xf_out_open(out, hdr, name.c_str(), nullptr, 0);
    }
    struct Progress {
        explicit Progress(int rows) { xf_progress_begin(632, rows); }
        ~Progress() { xf_progress_end(); }
    } progress(g.height);
    if (!err)
        err = write_ring(g, poly, out);
    return err;
}

} // namespace

int xf_circular_apply(int R, int n, double angle)
{
    if (!cur_doc.rows || !xf_circular_valid(cur_doc.height, R, n, angle))
        return EINVAL;
    XfOut out;
    int err;
    try {
        err = circular_write(R, n, angle, &out);
    } catch (const std::bad_alloc &) {
        // Memory the check could not foresee: the command ends, the design stays.
        sector = nullptr;
        err = XF_ERR_NOMEM;
    }
    err = xf_out_close(&out, err);
    if (err) {
        xf_report(err);
        return err;
    }
    xf_reload(out.path.c_str());
    cur_doc.path[0] = 0;
    return 0;
}
