// Crops: a rectangle (wrapped through the repeat when it is on), the inside of an
// outline with the rest blank and marked, the trim of the marked border, and the
// regions of the crop at a point. Each writes a complete stand-alone design file.
#include "libs/base/prru.h"
#include "varonte/document/layer.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include "varonte/shell/view.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace {

// Pivot moved by minus (x, y); none when it falls outside w x h.
void move_pivot(Document *hdr, const Document &d, int x, int y, int w, int h)
{
    int px = d.pivot_x - x, py = d.pivot_y - y;
    bool inside = (d.pivot_x || d.pivot_y) && px >= 0 && px < w && py >= 0 && py < h;
    hdr->pivot_x = inside ? px : 0;
    hdr->pivot_y = inside ? py : 0;
}

// Cuts (x, y, w, h) to 0..limit: false when nothing is left.
bool cut_to(int64_t *x, int64_t *len, int64_t limit)
{
    if (*x < 0) {
        *len += *x;
        *x = 0;
    }
    if (*x + *len > limit)
        *len = limit - *x;
    return *len > 0;
}

// Pixels (row, x .. x + count - 1) of the open design into dst; wrapped into the
// repeat tile piece by piece when the repeat is on, else the span must lie inside.
int read_span(const Document &d, std::vector<uint32_t> *src, int *cached, int row, int64_t x, int count, uint32_t *dst)
{
    while (count > 0) {
        int xx = int(x), yy = row;
        if (d.repeat_mode)
            view_repeat_wrap(&xx, &yy);
        if (xx < 0 || xx >= d.width || yy < 0 || yy >= d.height)
            return EINVAL;
        if (*cached != yy) {
            if (xf_row_values(&d, yy, src->data()) != 0)
                return EINVAL;
            *cached = yy;
        }
        int n = std::min(count, d.width - xx);
        std::copy(src->begin() + xx, src->begin() + xx + n, dst);
        dst += n;
        x += n;
        count -= n;
    }
    return 0;
}

} // namespace

int xf_crop(const char *path, int y, int x, int height, int width)
{
    Document &d = cur_doc;
    if (!d.rows)
        return -1;
    int64_t X = x, Y = y, w = width, h = height;
    if (!d.repeat_mode && (!cut_to(&X, &w, d.width) || !cut_to(&Y, &h, d.height)))
        return -1;
    if (w <= 0 || h <= 0)
        return -1;
    Document hdr = d;
    hdr.width = int(std::min<int64_t>(w, INT_MAX));
    hdr.height = int(std::min<int64_t>(h, INT_MAX));
    move_pivot(&hdr, d, int(X), int(Y), hdr.width, hdr.height);
    hdr.step_x = hdr.step_y = 0;
    hdr.repeat_mode = 0;
    if (int err = xf_check_size(hdr, &d)) {
        xf_report(err);
        return 1;
    }
    int err = xf_source_prepare(&d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, path, nullptr, 0, true);
    std::vector<uint32_t> src(size_t(d.segs_per_row) * SEG_PIXELS), row(static_cast<size_t>(hdr.width));
    int cached = -1;
    xf_progress_begin(608, hdr.height);
    for (int i = 0; i < hdr.height && !err; i++) {
        err = read_span(d, &src, &cached, int(Y + i), X, hdr.width, row.data());
        if (!err)
            err = xf_out_row(&out, row.data());
        if (!err && xf_progress_step(i))
            err = XF_ERR_CANCELLED;
    }
    xf_progress_end();
    err = xf_out_close(&out, err);
    xf_report(err);
    return err ? 1 : 0;
}

namespace {

// The outline cut's span assembly: one row at a time, every row of the cut written.
struct OutlineCut {
    XfOut *out;
    int x, y, w, h;
    uint32_t blank;
    int row;        // the row being assembled (cut-relative), -1 none yet
    int len;        // its pixels so far
    int written;    // rows written
    int err;
    std::vector<uint32_t> values, src;
    int cached;
};
OutlineCut *cut_state;

void flush_rows(OutlineCut &c, int upto)
{
    // The row being assembled, then blank rows up to (not including) upto.
    while (!c.err && c.written < std::min(upto, c.h)) {
        if (c.written != c.row)
            std::fill(c.values.begin(), c.values.end(), c.blank);
        else
            std::fill(c.values.begin() + c.len, c.values.end(), c.blank);
        c.err = xf_out_row(c.out, c.values.data());
        if (!c.err && xf_progress_step(c.written))
            c.err = XF_ERR_CANCELLED;
        c.written++;
    }
}

void outline_span(int row, int x0, int x1)
{
    OutlineCut &c = *cut_state;
    if (c.err)
        return;
    if (row == INT_MAX) {
        flush_rows(c, c.h);
        return;
    }
    const Document &d = cur_doc;
    int r = row - c.y;
    if (r < 0 || r >= c.h || r < c.written)
        return;
    if (r != c.row) {
        flush_rows(c, r);
        c.row = r;
        c.len = 0;
    }
    // Spans clamped to the cut; overlapping or backward spans add only what is new.
    int64_t a = std::max<int64_t>(int64_t(x0) - c.x, c.len), b = std::min<int64_t>(int64_t(x1) - c.x, c.w - 1);
    if (!d.repeat_mode) {
        a = std::max<int64_t>(a, -int64_t(c.x));
        b = std::min<int64_t>(b, int64_t(d.width) - 1 - c.x);
        if (row < 0 || row >= d.height)
            return;
    }
    if (a > b)
        return;
    std::fill(c.values.begin() + c.len, c.values.begin() + a, c.blank);
    c.err = read_span(d, &c.src, &c.cached, row, c.x + a, int(b - a + 1), c.values.data() + a);
    c.len = int(b + 1);
}

} // namespace

int xf_crop_to_outline(int title, const char *path, const StrokePoint *points, int count)
{
    Document &d = cur_doc;
    if (!d.rows || !points || count < 1)
        return 22;
    count = std::min<int>(count, XF_OUTLINE_MAX);
    uint32_t blank = 0;
    if (d.layer_count > 0 && d.combo_table) {
        int e = layer_empty_combo(d.image_mode == MODE_CMY ? 0 : 1);
        blank = e < 0 ? 0 : uint32_t(e);
    }
    if (d.index_bits < SEG_MAX_BITS)
        blank |= seg_format(d.index_bits, 2)->marker_bit;
    // Thinning: close points dropped; the last point always stays.
    int64_t keep = count > XF_OUTLINE_THIN ? 40 : 0;
    std::vector<StrokePoint> pts;
    pts.push_back(points[0]);
    for (int i = 1; i < count; i++) {
        // In doubles: the squares of far points overflow 64 bits.
        double dx = double(points[i].x) - pts.back().x, dy = double(points[i].y) - pts.back().y;
        if (dx * dx + dy * dy > double(keep) || i == count - 1)
            pts.push_back(points[i]);
    }
    int64_t X = INT_MAX, Y = INT_MAX, X1 = INT_MIN, Y1 = INT_MIN;
    for (const StrokePoint &p : pts) {
        X = std::min<int64_t>(X, p.x), Y = std::min<int64_t>(Y, p.y);
        X1 = std::max<int64_t>(X1, p.x), Y1 = std::max<int64_t>(Y1, p.y);
    }
    int64_t w = X1 - X + 1, h = Y1 - Y + 1;
    if (!d.repeat_mode && (!cut_to(&X, &w, d.width) || !cut_to(&Y, &h, d.height)))
        return 22;
    Document hdr = d;
    hdr.width = int(std::min<int64_t>(w, INT_MAX));
    hdr.height = int(std::min<int64_t>(h, INT_MAX));
    move_pivot(&hdr, d, int(X), int(Y), hdr.width, hdr.height);
    hdr.step_x = hdr.step_y = 0;
    hdr.repeat_mode = 0;
    if (d.index_bits < SEG_MAX_BITS)
        hdr.marker_variant = 2;
    if (int err = xf_check_size(hdr, &d))
        return err;
    std::vector<int32_t> outline;
    for (const StrokePoint &p : pts)
        outline.push_back(int32_t(p.x - X)), outline.push_back(int32_t(p.y - Y));
    outline.push_back(outline[0]), outline.push_back(outline[1]);

    int err = xf_source_prepare(&d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, path, outline.data(), int(outline.size() / 2), true);
    if (err) {
        bool opened = out.file != nullptr;
        xf_out_close(&out, err);
        return opened ? err : -1;
    }
    OutlineCut c{&out, int(X), int(Y), hdr.width, hdr.height, blank, -1, 0, 0, 0, {}, {}, -1};
    c.values.assign(size_t(hdr.width), blank);
    c.src.assign(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    cut_state = &c;
    xf_progress_begin(title, hdr.height);
    poly_fill(nullptr, pts.data(), int(pts.size()), SHAPE_OVERLAY, outline_span);
    outline_span(INT_MAX, 0, 0);
    xf_progress_end();
    cut_state = nullptr;
    return xf_out_close(&out, c.err);
}

int xf_crop_point_region(int cell, int px, int py, int W, int H, int *x, int *y, int *w, int *h)
{
    int col = (cell - 1) % 3, row = 2 - (cell - 1) / 3; // keypad: 7 8 9 on top
    if (cell < 1 || cell > 9 || cell == 5)
        return -1;
    // The cell names the part cut away: left column keeps from px, right up to px.
    *x = col == 0 ? px : 0;
    *w = col == 0 ? W - px : col == 2 ? px + 1 : W;
    *y = row == 0 ? py : 0;
    *h = row == 0 ? H - py : row == 2 ? py + 1 : H;
    return 0;
}

int xf_trim_bounds(int *left, int *top, int *right, int *bottom)
{
    Document &d = cur_doc;
    if (!d.rows || xf_source_prepare(&d) != 0)
        return -1;
    const SegmentFormat *f = xf_format(&d);
    uint32_t marker = f->marker_bit;
    int l = INT_MAX, t = INT_MAX, r = -1, b = -1;
    std::vector<uint32_t> src(size_t(d.segs_per_row) * SEG_PIXELS);
    xf_progress_begin(609, d.height);
    for (int y = 0; y < d.height; y++) {
        if (f->storage == SEG_RLE && xf_row_stored(&d, y)) {
            // Runs walked without expanding them.
            int x = 0;
            for (int c = 0; c < d.segs_per_row; c++) {
                const uint8_t *p = xf_seg_data(&d, y, c);
                size_t n = xf_seg_size(&d, y, c) / 2;
                for (size_t k = 0; k < n; k++) {
                    uint16_t wd = uint16_t(p[2 * k] | p[2 * k + 1] << 8);
                    int len = (wd >> f->bits) + 1;
                    if (!(wd & f->value_mask & marker)) {
                        l = std::min(l, x), r = std::max(r, x + len - 1);
                        t = std::min(t, y), b = y;
                    }
                    x += len;
                }
            }
        } else if (xf_row_values(&d, y, src.data()) == 0) {
            for (int x = 0; x < d.width; x++)
                if (!(src[size_t(x)] & marker)) {
                    l = std::min(l, x), r = std::max(r, x);
                    t = std::min(t, y), b = y;
                }
        }
        xf_progress_step(y);
    }
    xf_progress_end();
    if (r < 0)
        return -1;
    *left = l, *top = t, *right = r, *bottom = b;
    return 0;
}
