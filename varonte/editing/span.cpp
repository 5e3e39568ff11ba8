/*
 * Paints horizontal spans into the segmented rows of the design, either through the brush's
 * combine function or with one fixed code. Both entry points fill the shared state sp; the span is
 * then wrapped or clipped, cut at segment borders, decoded, decided pixel by pixel and stored
 * again. A soft-edged fill first hands its outline to paint_soft_edge_init; brush spans then fetch
 * strengths that rise with the distance from that outline. These come from a rolling buffer of
 * five lines, so rows must be asked for in steps of one. An init without points ends the soft
 * edge.
 */
#include "varonte/editing/span.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/document/doc.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/undo.h"
#include <cstring>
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
    // lines[0] is the row being served; the interpolated rows and the next exact one wait behind
    // it.
    std::vector<uint8_t> lines[5];
    int rows_served = 0, last_row = INT_MIN, first_row = 0;
    bool active = false;
} se;

// Exact strengths of one row on a 4-pixel grid, linearly interpolated between.
void grid_line(int row, uint8_t *out)
{
    int len = se.length;
    int prev_x = -1, prev_v = 0;
    // Runs past len so that offsets up to len lie on or between grid points, yet stays inside the
    // len + 10 entries. Neighbours 0 and 100 give 25, 50 and 75 between them.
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
    // Width of the ramp, scaled down like the points: hardness 100 at resolution 10 gives 392, and
    // 196 with divisor 2.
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
    // The threshold is compared with squared distances: a poly_length of 400 gives 20, so a point
    // is dropped when its squared distance from the last kept one is 20 or less. Fewer points make
    // each distance query cheaper.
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
        // A point closer to the centroid than t - w is at least w away from the outline, so it
        // gets the maximum without a walk along the polyline. With t 50 and w 10 core2 is 1599; -1
        // turns the shortcut off.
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
    // Linear in the distance: w 10, maximum 255 and h 26 give 5 * 255 / 10 = 127. Inside and
    // outside are not told apart; that is left to the fill.
    return int(std::sqrt(double(h - 1)) * se.maximum / double(se.w));
}

const uint8_t *paint_soft_edge_line(int row)
{
    if (!se.active || se.lines[0].empty())
        return nullptr;
    // A second span on the same row must neither rotate the lines nor draw new random numbers.
    if (row == se.last_row)
        return se.lines[0].data() - se.x0;
    if (se.rows_served == 0)
        se.first_row = row;
    // Moves the next prepared row to the front. Every fourth call finds an exact row there,
    // computes the one four rows on and interpolates the three between. The row number itself is
    // not checked against the buffer.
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
    // These modes have no partial strengths, so each becomes 0 or 255 at random: 128 turns into
    // 255 for half of the draws. This comes after the interpolation, which needs the smooth values
    // of lines[0].
    if (mode == MODE_BITMAP || mode == MODE_INDEXED)
        for (uint8_t &v : se.lines[0])
            if (v != 0 && v != 255)
                v = (sys_random() & 255) < v ? 255 : 0;
    se.rows_served++;
    se.last_row = row;
    return se.lines[0].data() - se.x0;
}

// ---- Span painters ------------------------------------------------------------

namespace {
struct SpanState {
    int limit = 0, reference = 0, grain = 1;
    const uint8_t *density = nullptr; // row 0 of the density lines
    const uint8_t *soft = nullptr;    // soft-edge strengths by image x
    bool fixed = false;               // the fixed-code fill
} sp;
// Written as the whole pixel value, so the old marker bit is not kept.
uint32_t fill_code = 0;

int luma(uint32_t index)
{
    const Document &d = cur_doc;
    if (d.image_mode == MODE_GREY)
        return int(index & 255);
    if (!d.palette || int64_t(index) >= d.palette_room)
        return 0;
    const PaletteEntry &p = d.palette[index];
    // The weights add up to slightly more than 1, so truncation leaves white at 255 instead of
    // 254.
    return int(0.299001 * p.r + 0.586601 * p.g + 0.114401 * p.b);
}

// The decision for one pixel: false leaves it.
bool decide(uint32_t v, int x, int row, uint32_t value_mask, uint32_t marker_mask, uint32_t marker_bit,
            uint32_t *out)
{
    const Document &d = cur_doc;
    const BrushSettings &b = brush_settings;
    const uint8_t *sel = d.selection ? d.selection->selection : nullptr;
    // A protected colour is kept whether or not the pixel carries the marker; this holds for the
    // fixed fill too.
    if (sel && (sel[v & 0xFFFFFF] || sel[v & ~marker_bit & 0xFFFFFF]))
        return false;
    if (sp.fixed) {
        *out = fill_code;
        return true;
    }
    uint32_t source = 0;
    if (sp.density) {
        // Density 0 takes the limit from the pixel itself: with grain 1, black passes on every
        // draw and white on one in 256. The division by the squared grain thins out the draws that
        // start a mark.
        int lim = b.density == 0 ? (255 - luma(v & value_mask)) / (sp.grain * sp.grain) : sp.limit;
        bool fails = lim < (sys_random() & 255);
        uint8_t *line = paint_lines[0];
        // A pixel already marked is painted even if its draw fails; a passing draw marks again
        // from there.
        if (!line[x]) {
            if (fails)
                return false;
            line[x] = 1;
            density_mark(x, sp.grain);
        } else if (!fails) {
            density_mark(x, sp.grain);
        }
    }
    int mode = b.paint_mode;
    if (b.threshold != 255 || mode == 15) {
        // Threshold 200 sets the reference to 55, so pixels with a screen value up to 200 are
        // painted. Threshold 0 compares with the pixel's own luma instead, and mode 15 refuses
        // nothing here but hands source to the combine function.
        int t = paint_screen ? screen_threshold(paint_screen, x, row) : 0;
        source = uint32_t(255 - t);
        if (mode != 15) {
            int ref = b.threshold ? sp.reference : luma(v & value_mask);
            if (int(source) < ref)
                return false;
        }
    }
    int g = 255;
    if (sp.soft) {
        g = sp.soft[x];
        if (g == 0)
            return false;
    }
    if (!paint_cb.combine)
        return false;
    *out = paint_cb.combine(v & value_mask, g, source) | (v & marker_mask);
    return true;
}

// True when equal pixels can get different results, so a run cannot be decided once for all its
// pixels.
bool per_pixel() { return sp.density || sp.soft || brush_settings.threshold != 255 || brush_settings.paint_mode == 15; }

// One piece [a, b] (segment offsets) of segment c of a row: decoded, painted and
// stored again in the current format; the old segment is journaled once a step.
void paint_piece(int row, int c, int a, int b)
{
    Document &d = cur_doc;
    int w = seg_width(c), seg_x = c * SEG_PIXELS;
    uint32_t px[SEG_PIXELS];
    // A new colour can widen the index in mid-piece; each attempt fetches the segment, format and
    // masks again.
    for (int attempt = 0; attempt < 4; attempt++) {
        RowSegment s = seg_at(row, c);
        size_t bytes = *s.size_word & SEG_SIZE_MASK;
        bool expanded = bytes == 4 * size_t(w);
        if (!expanded)
            seg_normalise(row, c);
        // Fetched again because seg_normalise may have changed the stored data and its size.
        s = seg_at(row, c);
        bytes = *s.size_word & SEG_SIZE_MASK;
        const SegmentFormat *f = seg_format_current;
        int bits = d.index_bits;
        uint32_t *dst = expanded ? reinterpret_cast<uint32_t *>(*s.data) : px;
        if (!expanded && seg_decode_any(*s.data, bytes, w, f->bits, px) != 0) {
            // A corrupt segment: its pixels read as decoded so far, the rest 0.
        }
        uint32_t marker_bit = f->marker_bit, marker_mask = f->variant ? marker_bit : 0;
        uint32_t value_mask = f->variant ? f->index_mask : f->value_mask;
        // Mode 12 hands the combine function the marker along with the index, and keeps no marker
        // of its own.
        if (brush_settings.paint_mode == 12 && !sp.fixed) {
            value_mask = 0xFFFFFF;
            marker_mask = 0;
        }
        std::vector<uint32_t> saved;
        // An expanded segment is edited in place, so it is journaled before the first write, and
        // the piece is copied in case it has to start over.
        if (expanded) {
            undo_journal_segment(row, c, 0);
            saved.assign(dst + a, dst + b + 1);
        }
        bool widened = false;
        bool whole_runs = paint_run_uniform && !per_pixel();
        for (int i = a; i <= b && !widened;) {
            uint32_t v = dst[i];
            int j = i + 1;
            if (whole_runs || sp.fixed)
                while (j <= b && dst[j] == v)
                    j++;
            uint32_t nv;
            bool paint = decide(v, seg_x + i, row, value_mask, marker_mask, marker_bit, &nv);
            // Checked before writing, since nv belongs to the new width while dst still holds the
            // old one.
            if (d.index_bits != bits) {
                widened = true;
                break;
            }
            if (paint)
                for (int k = i; k < j; k++)
                    dst[k] = nv;
            i = j;
        }
        if (widened) {
            // A new colour widened the index: start the piece again in the new format.
            if (expanded)
                std::copy(saved.begin(), saved.end(), dst + a);
            continue;
        }
        if (expanded)
            return;
        size_t room = f->storage == SEG_RAW24 ? SEG_RAW24_BLOCK : SEG_RUN_BLOCK;
        auto *block = static_cast<uint8_t *>(malloc_i(room));
        size_t n = seg_encode_fmt(f, block, px, w);
        if (n != room)
            block = static_cast<uint8_t *>(realloc_i(block, n));
        // Must come before the block is replaced, while the segment still points to its old data.
        // The size word then takes the new length, loses SEG_FOREIGN and keeps its other flags.
        undo_journal_segment(row, c, 1);
        *s.data = block;
        *s.size_word = uint16_t((*s.size_word & ~SEG_SIZE_MASK & ~SEG_FOREIGN) | n);
        if (s.format)
            *s.format = seg_format_byte(f->bits, f->variant);
        return;
    }
}

void paint_span_segments(int row, int x0, int x1)
{
    const Document &d = cur_doc;
    for (int c = x0 / SEG_PIXELS; c <= x1 / SEG_PIXELS; c++) {
        if (d.layer_count > 0)
            layer_ensure_capacity(PAL_PAINT_STOP);
        int seg_x = c * SEG_PIXELS;
        // Offsets within the segment, both ends included.
        int a = std::max(x0, seg_x) - seg_x, b = std::min(x1, seg_x + seg_width(c) - 1) - seg_x;
        if (a <= b)
            paint_piece(row, c, a, b);
    }
}

// Repeat wrap or clip, then the segments; the rows re-rendered.
void span_apply(int row, int x0, int x1)
{
    Document &d = cur_doc;
    if (!d.rows || x1 < x0)
        return;
    if (d.repeat_mode) {
        // 64 bits, so that stepping past an x1 near INT_MAX cannot overflow.
        int64_t x = x0;
        while (x <= x1) {
            int wx = int(x), wy = row;
            view_repeat_wrap(&wx, &wy);
            // Each piece ends at the right edge of the design. With width 100 and a plain wrap,
            // -10..209 becomes 90..99, 0..99, 0..99 and 0..9. The row is wrapped anew for each
            // piece, as the call may change it as well.
            int64_t end = std::min<int64_t>(x1, x + (d.width - 1 - wx));
            int a = std::max(wx, 0), b = std::min(int(wx + (end - x)), d.width - 1);
            if (wy >= 0 && wy < d.height && a <= b) {
                paint_span_segments(wy, a, b);
                view_render_rect(wy, a, b);
            }
            x = end + 1;
        }
    } else {
        if (row < 0 || row >= d.height || x1 < 0 || x0 >= d.width)
            return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, d.width - 1);
        paint_span_segments(row, x0, x1);
        view_render_rect(row, x0, x1);
    }
    d.state = DOC_MODIFIED;
}
} // namespace

void paint_brush_span(int row, int x0, int x1)
{
    const BrushSettings &b = brush_settings;
    sp = SpanState{};
    sp.grain = std::max<int>(b.grain, 1);
    if (b.density != 255 && paint_lines[0]) {
        sp.density = paint_lines_rotate();
        sp.limit = b.density / (sp.grain * sp.grain);
    }
    if (b.threshold != 255)
        sp.reference = 255 - b.threshold;
    if (b.hardness != 0 && se.active)
        sp.soft = paint_soft_edge_line(row);
    span_apply(row, x0, x1);
}

void paint_set_fill_index(uint32_t code) { fill_code = code; }

void paint_fill_span(int row, int x0, int x1)
{
    sp = SpanState{};
    sp.fixed = true;
    span_apply(row, x0, x1);
    sp.fixed = false;
}
