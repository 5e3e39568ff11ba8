// Row sampling straight from the design's segments: run words are walked, never
// expanded; raw and expanded segments are read at the sampled pixels.
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/seg.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A segment whose stored format is not the document's own is brought up to date first:
// an expanded one has its marker bit moved, any other is re-encoded.
void refresh_stale(int row, int c)
{
    Document &d = cur_doc;
    if (!d.marker_variant || !d.format_bytes || !seg_format_current)
        return;
    uint8_t &fb = d.format_bytes[size_t(row) * d.segs_per_row + size_t(c)];
    const SegmentFormat *f = seg_format_current;
    uint8_t now = seg_format_byte(f->bits, f->variant);
    if (fb == now)
        return;
    int w = d.seg_widths[c];
    size_t size = d.size_rows[row][c] & SEG_SIZE_MASK;
    if (size == 4 * size_t(w) && d.rows[row][c]) {
        int bits = fb >> 3;
        if ((fb & 1) && bits != f->bits)
            line_move_marker_bit(reinterpret_cast<uint32_t *>(d.rows[row][c]), w, bits);
        fb = now;
    } else {
        seg_normalise(row, c);
    }
}

uint32_t get_u16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Where samples fall: pixel at(i) of the row for sample i, non-decreasing, inside the row.
// count_before(i, n, end): how many of samples i..n-1 lie before pixel end; unit(): the
// samples are consecutive pixels, so runs are filled a run at a time.
struct LinearPos {
    int base, step;
    int at(int i) const { return base + i * step; }
    bool unit() const { return step == 1; }
    int count_before(int i, int n, int end) const
    {
        int p = at(i);
        if (p >= end)
            return 0;
        int64_t k = step == 1 ? end - p : (int64_t(end) - p + step - 1) / step;
        return int(std::min<int64_t>(k, n - i));
    }
};
// Any other spacing is walked a sample at a time.
template <class F>
struct FnPos {
    F f;
    int at(int i) const { return f(i); }
    static constexpr bool unit() { return false; }
    int count_before(int i, int n, int end) const
    {
        int k = i;
        while (k < n && f(k) < end)
            k++;
        return k - i;
    }
};

// out[k] = the stored value of pixel pos.at(i + k) for k < cnt, all inside segment c
// (first pixel seg_x, w pixels wide), in whichever format it is stored.
template <class Pos>
void decode_segment(int row, int c, int seg_x, int w, const Pos &pos, int i, int cnt, uint32_t *o)
{
    const Document &d = cur_doc;
    const uint8_t *data = d.rows[row][c];
    size_t size = d.size_rows[row][c] & SEG_SIZE_MASK, uw = size_t(w);
    if (!data) {
        std::fill(o, o + cnt, 0u);
    } else if (size == 4 * uw) {
        for (int k = 0; k < cnt; k++)
            memcpy(&o[k], data + 4 * size_t(pos.at(i + k) - seg_x), 4);
    } else if (size == 3 * uw) {
        for (int k = 0; k < cnt; k++) {
            const uint8_t *q = data + 3 * size_t(pos.at(i + k) - seg_x);
            o[k] = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
        }
    } else if (size == 2 * uw) {
        for (int k = 0; k < cnt; k++)
            o[k] = get_u16(data + 2 * size_t(pos.at(i + k) - seg_x));
    } else {
        int bits = d.format_bytes ? d.format_bytes[size_t(row) * d.segs_per_row + size_t(c)] >> 3 : d.index_bits;
        if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
            bits = SEG_MIN_BITS;
        const uint32_t mask = (1u << bits) - 1;
        size_t words = size / 2, wi = 0;
        int run_end = seg_x, k = 0;
        if (pos.unit()) {
            // The runs before the first sample are only counted; from there on each run
            // fills its length.
            const int first = pos.at(i);
            uint32_t word = 0;
            while (run_end <= first && wi < words) {
                word = get_u16(data + 2 * wi++);
                run_end += int(word >> bits) + 1;
            }
            if (run_end > first) {
                int m = std::min(cnt, run_end - first);
                std::fill(o, o + m, word & mask);
                for (k = m; k < cnt && wi < words; k += m) {
                    word = get_u16(data + 2 * wi++);
                    m = std::min(cnt - k, int(word >> bits) + 1);
                    std::fill(o + k, o + k + m, word & mask);
                }
            }
        } else {
            while (k < cnt && wi < words) {
                uint32_t word = get_u16(data + 2 * wi++);
                run_end += int(word >> bits) + 1;
                // Every sample before the run's end takes its value.
                uint32_t v = word & mask;
                for (; k < cnt && pos.at(i + k) < run_end; k++)
                    o[k] = v;
            }
        }
        std::fill(o + k, o + cnt, 0u); // runs short of the width read 0
    }
}

// out[i] = the stored value of pixel pos.at(i) for i < n, segment by segment.
template <class Pos>
void sample_segments(int row, int n, const Pos &pos, uint32_t *out)
{
    Document &d = cur_doc;
    int i = 0;
    while (i < n) {
        int c = pos.at(i) / SEG_PIXELS;
        if (c >= d.segs_per_row)
            break;
        refresh_stale(row, c);
        int seg_x = c * SEG_PIXELS, w = d.seg_widths[c];
        int cnt = w > 0 ? pos.count_before(i, n, seg_x + w) : 0;
        if (cnt <= 0)
            break; // a broken width table: nothing further reads
        decode_segment(row, c, seg_x, w, pos, i, cnt, out + i);
        i += cnt;
    }
    std::fill(out + i, out + n, 0u);
}

template <class F>
void sample_positions(int row, int n, F f, uint32_t *out)
{
    sample_segments(row, n, FnPos<F>{f}, out);
}

bool have_rows(int row)
{
    const Document &d = cur_doc;
    return d.rows && d.width > 0 && row >= 0 && row < d.height && d.rows[row] && d.size_rows &&
           d.size_rows[row] && d.seg_widths;
}

// Samples at x + i * step that fall inside [0, width) are read; the others read 0.
void sample_int(int row, int x, int n, int step, uint32_t *out)
{
    const int64_t w = cur_doc.width;
    int64_t x0 = x, st = step;
    // i0: first sample at or right of 0; i1: first sample at or beyond the width.
    int64_t i0 = x0 >= 0 ? 0 : std::min<int64_t>(n, (-x0 + st - 1) / st);
    int64_t i1 = x0 >= w ? 0 : std::min<int64_t>(n, (w - x0 + st - 1) / st);
    i1 = std::max(i1, i0);
    std::fill(out, out + i0, 0u);
    if (i1 > i0)
        sample_segments(row, int(i1 - i0), LinearPos{int(x0 + i0 * st), step}, out + i0);
    std::fill(out + i1, out + n, 0u);
}

// Position of sample i with a fractional step.
inline int64_t scaled_pos(int x, int64_t i, double step) { return int64_t(x) + int64_t(std::floor(double(i) * step)); }

void sample_scaled(int row, int x, int n, double step, uint32_t *out)
{
    const int64_t w = cur_doc.width;
    int i = 0;
    while (i < n && scaled_pos(x, i, step) < 0)
        out[i++] = 0;
    int j = i;
    while (j < n && scaled_pos(x, j, step) < w)
        j++;
    if (j > i) {
        int first = i;
        sample_positions(row, j - i, [&](int k) { return int(scaled_pos(x, first + k, step)); }, out + i);
    }
    std::fill(out + j, out + n, 0u);
}

// The design pixel of view point (x, y): the repeat wrap with a floor modulo.
void wrap_point(int64_t x, int64_t y, int *col, int *row)
{
    const Document &d = cur_doc;
    view_wrap_tile64(d.width, d.height, d.step_x, d.step_y, &x, &y);
    *col = int(x);
    *row = int(y);
}

} // namespace

void view_sample_row(int row, int x, int n, int step, uint32_t *out)
{
    if (n <= 0 || !out || !have_rows(row))
        return;
    sample_int(row, x, n, std::max(step, 1), out);
}

void view_sample_row_scaled(int row, int x, int n, double step, uint32_t *out)
{
    if (n <= 0 || !out || !have_rows(row))
        return;
    if (!(step > 0.0) || !std::isfinite(step))
        step = 1.0;
    sample_scaled(row, x, n, step, out);
}

void view_sample_row_tiled(int row, int x, int n, int step, uint32_t *out)
{
    const Document &d = cur_doc;
    if (n <= 0 || !out)
        return;
    if (d.width <= 0 || d.height <= 0 || !d.rows) {
        std::fill(out, out + n, 0u);
        return;
    }
    step = std::max(step, 1);
    const int64_t w = d.width;
    int i = 0;
    while (i < n) {
        int col, r;
        wrap_point(int64_t(x) + int64_t(i) * step, row, &col, &r);
        // Samples left in this tile's row before the design's column wraps.
        int64_t left = (w - col + step - 1) / step;
        int cnt = int(std::min<int64_t>(left, n - i));
        if (have_rows(r))
            sample_int(r, col, cnt, step, out + i);
        else
            std::fill(out + i, out + i + cnt, 0u);
        i += cnt;
    }
}

void view_sample_prefetch(int row, int x, int n, int step)
{
    const Document &d = cur_doc;
    if (n <= 0 || d.width <= 0 || d.height <= 0 || !d.rows)
        return;
    int col, r;
    wrap_point(x, row, &col, &r);
    if (!have_rows(r))
        return;
    // The segments up to the first wrap, a few at most.
    int64_t end = std::min<int64_t>(d.width, col + int64_t(n) * std::max(step, 1));
    int c1 = int(std::min<int64_t>((end - 1) / SEG_PIXELS + 1, d.segs_per_row));
    for (int c = col / SEG_PIXELS, k = 0; c < c1 && k < 4; c++, k++)
        if (const uint8_t *p = d.rows[r][c]) {
            __builtin_prefetch(p);
            __builtin_prefetch(p + 64);
        }
}

void view_sample_row_scaled_tiled(int row, int x, int n, double step, uint32_t *out)
{
    const Document &d = cur_doc;
    if (n <= 0 || !out)
        return;
    if (d.width <= 0 || d.height <= 0 || !d.rows) {
        std::fill(out, out + n, 0u);
        return;
    }
    if (!(step > 0.0) || !std::isfinite(step))
        step = 1.0;
    const int64_t w = d.width;
    int i = 0;
    while (i < n) {
        int64_t p0 = scaled_pos(x, i, step);
        int col, r;
        wrap_point(p0, row, &col, &r);
        int j = i + 1;
        while (j < n && scaled_pos(x, j, step) - p0 < w - col)
            j++;
        if (have_rows(r)) {
            int first = i;
            sample_positions(
                r, j - i, [&](int k) { return col + int(scaled_pos(x, first + k, step) - p0); }, out + i);
        } else {
            std::fill(out + i, out + j, 0u);
        }
        i = j;
    }
}
