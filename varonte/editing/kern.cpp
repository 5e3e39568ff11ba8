// The neighbourhood engine: the sliding row window, kernel dabs and strokes,
// and the colour helpers of the filter modes.
#include "varonte/editing/kern.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "libs/base/sys.h"
#include "libs/colour/octree.h"
#include <algorithm>
#include <cmath>

// Slides a window of 2r+1 image rows over the picture and lets a row kernel filter the centre row.
// A dab opens the window, runs the kernel for each footprint row, gathers the results and writes
// them in one go; a stroke opens it in kern_line_begin, filters and writes a row per
// kern_line_step and closes it in kern_line_end. Both share the single kern_win, so a dab or a
// second stroke does nothing while a window is open. The colour helpers keep an octree of the
// palette in step with the colours they append.
KernelWindow kern_win;
int kern_denoise_method = 0, kern_spray_option = 0, kern_contour_option = 1;

namespace {
bool win_open = false;
bool lookup_built = false; // the octree holds the palette
bool lookup_linear = false; // the palette does not fit the octree: linear search

void read_row(uint32_t *buf, int row)
{
    KernelWindow &w = kern_win;
    // The slack is cleared too, so whatever line_get does not write reads as code 0 and not as a
    // leftover of the row that used this buffer before.
    std::fill(buf, buf + w.count + KERN_ROW_SLACK, 0u);
    line_get(buf, row, w.x0 - w.lead, w.count);
}
} // namespace

uint32_t kern_marker_bit()
{
    const SegmentFormat *f = seg_format_current;
    return f && f->variant ? f->marker_bit : 0;
}

// The table is tested with and without the marker bit, so protecting a colour also covers its
// marked codes. It is indexed by the masked code and needs an entry for each value up to
// value_mask.
int kern_protected(uint32_t code)
{
    const Document &d = cur_doc;
    const SegmentFormat *f = seg_format_current;
    if (!f || !d.selection || !d.selection->selection)
        return 0;
    code &= f->value_mask;
    const uint8_t *sel = d.selection->selection;
    return sel[code] || sel[code & ~kern_marker_bit()];
}

int kern_round_random(double v)
{
    // floor, not truncation, keeps the fraction in 0..1 for the negative values the sharpen
    // kernels can pass: -1.25 becomes -2 plus a 0.75 chance of -1. Whole values draw no random
    // number.
    double whole = std::floor(v);
    double frac = v - whole;
    int r = int(whole);
    if (frac > 0 && frac * 2147483647.0 > double(sys_random()))
        r++;
    return r;
}

// ---- Window ------------------------------------------------------------------

int kern_win_is_open() { return win_open; }

// Leaves the kernel pointer alone, so the one chosen by a setup survives opening and closing.
int kern_win_open(int r, int width, int row, int x0, int type)
{
    KernelWindow &w = kern_win;
    if (win_open || r < 0 || r > 255 || width <= 0 || (type != KERN_TYPE_1 && type != KERN_TYPE_2))
        return -1;
    w.r = r;
    w.n = 2 * r + 1;
    w.n2 = w.n * w.n;
    w.width = width;
    w.x0 = x0;
    w.type = type;
    w.row = row;
    // For r = 2 and width 10, type 1 reads 14 codes from x0 - 2 and type 2 reads 21 codes from x0
    // - 5.
    w.lead = type == KERN_TYPE_1 ? r : w.n;
    w.count = type == KERN_TYPE_1 ? width + 2 * r : width + 2 * w.n + 1;
    w.index_bits = cur_doc.index_bits;
    const BrushSettings &b = brush_settings;
    double half = b.size / 2;
    // Size 20 gives 100 at hardness 0 and about 50 at hardness 254, so a higher setting fades
    // nearer the centre.
    w.soft_r2 = (255 - b.hardness / 2) * half * half / 255.0;
    w.row_offset2 = 0;
    size_t stride = size_t(w.count) + KERN_ROW_SLACK;
    w.store.assign(stride * size_t(w.n), 0u);
    w.rows.resize(size_t(w.n));
    for (int i = 0; i < w.n; i++) {
        w.rows[size_t(i)] = w.store.data() + stride * size_t(i);
        read_row(w.rows[size_t(i)], row - r + i);
    }
    win_open = true;
    return 0;
}

void kern_win_next_row()
{
    KernelWindow &w = kern_win;
    if (!win_open)
        return;
    if (cur_doc.layer_count > 0 && cur_doc.combo_table)
        layer_ensure_capacity(PAL_PAINT_STOP);
    // Only pointers move: the buffer of the old top row becomes the bottom one and is overwritten.
    // With r = 1 and centre 10, rows 9, 10, 11 become 10, 11, 12 after one read.
    uint32_t *top = w.rows[0];
    std::rotate(w.rows.begin(), w.rows.begin() + 1, w.rows.end());
    w.row++;
    read_row(top, w.row + w.r);
    // Rows read now carry the current width; the older ones were moved by kern_win_reformat.
}

void kern_win_close()
{
    KernelWindow &w = kern_win;
    w.store.clear();
    w.store.shrink_to_fit();
    w.rows.clear();
    win_open = false;
}

void kern_win_reformat()
{
    KernelWindow &w = kern_win;
    const Document &d = cur_doc;
    if (!win_open || w.index_bits == d.index_bits)
        return;
    // Without a marker the codes do not depend on the index width, so recording the new width is
    // enough.
    if (d.marker_variant && w.index_bits > 0)
        for (uint32_t *row : w.rows)
            line_move_marker_bit(row, w.count + KERN_ROW_SLACK, w.index_bits);
    w.index_bits = d.index_bits;
}

void kern_win_remap_codes(const uint8_t *, const uint32_t *remap, uint32_t *)
{
    KernelWindow &w = kern_win;
    if (!win_open || !remap || w.index_bits < 1)
        return;
    // The split follows the width the window was read at, not the document's. At 8 bits with a
    // marker, code 0x85 is marker 0x80 plus index 5; if remap[5] is 3 it becomes 0x83.
    uint32_t marker = cur_doc.marker_variant ? uint32_t(1) << (w.index_bits - 1) : 0;
    uint32_t mask = marker ? marker - 1 : (uint32_t(1) << w.index_bits) - 1;
    uint32_t limit = uint32_t(std::max(cur_doc.colours, 0)); // the old count: every index below it is mapped
    for (uint32_t *row : w.rows)
        for (int i = 0; i < w.count + KERN_ROW_SLACK; i++) {
            uint32_t idx = row[i] & mask;
            if (idx < limit)
                row[i] = remap[idx] | (row[i] & marker);
        }
}

// ---- Soft edge, dabs and strokes ----------------------------------------------

int kern_soft_mix(int old, int value, int column)
{
    const KernelWindow &w = kern_win;
    if (w.soft_r2 <= 0)
        return value;
    // Fades by squared distance from the middle column and row. With soft_r2 100, width 20,
    // row_offset2 0 and column 15, x is 0.25, so old 100 and value 200 give 175.
    double dc = column - w.width / 2;
    double x = (w.row_offset2 + dc * dc) / w.soft_r2;
    if (x >= 1)
        return old;
    if (x <= 0)
        return value;
    return int((1 - x) * value + x * old);
}

namespace {
int filter_radius()
{
    // The gradient contour reads just the 3 x 3 codes around the centre. The kernel must be set
    // before the window is opened, since the radius depends on it.
    if (kern_win.kernel == kern_contour && kern_contour_option == 2)
        return 1;
    return std::clamp<int>(brush_settings.filter_radius, 1, KERN_MAX_RADIUS);
}

// Runs the kernel for one output row, the whole centre row copied first.
void run_kernel(uint32_t *dst, int from, int to)
{
    KernelWindow &w = kern_win;
    if (w.kernel) {
        // Footprint spans and strokes may reach past the window, and the kernels index the rows
        // without a check of their own.
        w.kernel(dst, std::max(from, 0), std::min(to, w.width - 1));
    } else {
        const uint32_t *c = w.rows[size_t(w.r)] + w.lead;
        std::copy(c, c + w.width, dst);
    }
}

std::vector<uint32_t> line_out;
int line_x0 = 0, line_x1 = -1;
} // namespace

void kern_brush_dab(int x, int y)
{
    const Document &d = cur_doc;
    const BrushFootprint &f = brush_footprint;
    if (!d.rows || f.width == 0 || f.height == 0 || win_open)
        return;
    int w = f.width, h = std::min<int>(f.height, BRUSH_MAX_ROWS);
    int bx = x - f.cx, by = y - f.cy;
    // Without repeat mode a dab wholly off the image is dropped; the 64-bit sums cannot overflow
    // near the int limits.
    if (!d.repeat_mode && (bx >= d.width || by >= d.height || int64_t(bx) + w <= 0 || int64_t(by) + h <= 0))
        return;
    std::vector<uint32_t> block(size_t(w) * size_t(h));
    // The index width each finished row was coded at, because a colour added in a later row can
    // widen it.
    std::vector<uint8_t> bits(static_cast<size_t>(h));
    if (kern_win_open(filter_radius(), w, by, bx, KERN_TYPE_1) != 0)
        return;
    int middle = (h - 1) / 2;
    for (int i = 0; i < h; i++) {
        // Squared distance from the middle row, for kern_soft_mix: a height of 5 gives 4, 1, 0, 1,
        // 4.
        kern_win.row_offset2 = (i - middle) * (i - middle);
        const BrushSpan &s = f.rows[i];
        run_kernel(block.data() + size_t(i) * size_t(w), s.left, s.right);
        bits[size_t(i)] = d.index_bits;
        if (i + 1 < h)
            kern_win_next_row();
    }
    // Rows finished before a widening still have their marker at the old top bit; it is moved
    // before the block is written.
    if (d.marker_variant)
        for (int i = 0; i < h; i++)
            if (bits[size_t(i)] != d.index_bits)
                line_move_marker_bit(block.data() + size_t(i) * size_t(w), w, bits[size_t(i)]);
    // Written only after the last row is filtered, so the window never reads the dab's own output.
    // Codes outside the spans are copies of the centre row.
    line_put_rows(block.data(), by, bx, h, w);
    kern_win_close();
}

void kern_line_begin(int row, int x0, int x1, int)
{
    if (win_open || x1 < x0)
        return;
    line_x0 = x0;
    line_x1 = x1;
    line_out.assign(size_t(int64_t(x1) - x0 + 1), 0u);
    if (kern_win_open(filter_radius(), x1 - x0 + 1, row, x0, KERN_TYPE_1) == 0)
        kern_win.soft_r2 = 0; // strokes filter at full strength
}

void kern_line_step(int row, int xa, int xb)
{
    if (!win_open || line_out.empty())
        return;
    xa = std::max(xa, line_x0);
    xb = std::min(xb, line_x1);
    if (xa > xb)
        return;
    KernelWindow &w = kern_win;
    // The window slides only downwards, so an earlier row needs a fresh one. Opening recomputes
    // soft_r2 from the brush, hence the reset to 0.
    if (row < w.row) {
        int r = w.r, width = w.width, x0 = w.x0;
        KernelRowFn k = w.kernel;
        kern_win_close();
        kern_win_open(r, width, row, x0, KERN_TYPE_1);
        w.kernel = k;
        w.soft_r2 = 0;
    }
    while (w.row < row)
        kern_win_next_row();
    run_kernel(line_out.data(), xa - line_x0, xb - line_x0);
    line_put(line_out.data() + (xa - line_x0), row, xa, xb - xa + 1);
    // Moves on at once, ready for the next row down; the rows above stay in the window as they
    // were before filtering. A second step on the same row finds w.row past it and reopens,
    // reading the written result.
    kern_win_next_row();
}

void kern_line_end()
{
    line_out.clear();
    line_out.shrink_to_fit();
    line_x1 = line_x0 - 1;
    if (win_open)
        kern_win_close();
}

// ---- Colour helpers ----------------------------------------------------------

void kern_colour_lookup_init()
{
    const Document &d = cur_doc;
    kern_colour_lookup_free();
    // Set in linear mode too, or kern_near_or_add_colour would run this again on each call.
    lookup_built = true;
    lookup_linear = d.colours > 65534 || !d.palette;
    if (lookup_linear)
        return;
    octree_new();
    for (int i = 0; i < d.colours; i++)
        octree_insert(i, d.palette[i].r, d.palette[i].g, d.palette[i].b);
}

void kern_colour_lookup_free()
{
    if (lookup_built && !lookup_linear)
        octree_free();
    lookup_built = false;
    lookup_linear = false;
}

namespace {
int dist2_rgb(const PaletteEntry &p, int r, int g, int b)
{
    int dr = p.r - r, dg = p.g - g, db = p.b - b;
    return dr * dr + dg * dg + db * db;
}

int nearest_linear(int r, int g, int b)
{
    const Document &d = cur_doc;
    int best = 0, bd = INT32_MAX;
    for (int i = 0; i < std::min(d.colours, d.palette_room); i++) {
        int e = dist2_rgb(d.palette[i], r, g, b);
        if (e < bd) {
            bd = e;
            best = i;
            if (!e)
                break;
        }
    }
    return best;
}
} // namespace

// Tries the octree, then a linear search, and appends a colour only when the nearest is further
// than tolerance, a squared distance: 75 allows 5 levels in each channel. Appending can change the
// index width, so callers must check it afterwards.
int kern_near_or_add_colour(int r, int g, int b, int tolerance)
{
    const Document &d = cur_doc;
    if (!d.palette || d.colours <= 0)
        return -1;
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    if (!lookup_built)
        kern_colour_lookup_init();
    int found = -1;
    if (!lookup_linear) {
        int k = octree_lookup(r, g, b);
        if (k >= 0 && k < d.colours && k != OCTREE_NONE)
            found = k;
    }
    if (found < 0 || found >= d.palette_room)
        found = nearest_linear(r, g, b);
    if (dist2_rgb(d.palette[found], r, g, b) <= tolerance)
        return found;
    const SegmentFormat *f = seg_format_current;
    // When nothing can be added the nearest colour is returned, however far off; -1 means there is
    // no palette or no colour at all.
    if (d.colours >= PAL_PAINT_STOP || !f)
        return found;
    int added = pal_append_rgb(r, g, b);
    if (added < 0)
        return found;
    // The new colour must join the octree, or later lookups would miss it. Once its index is over
    // 65534 the octree is dropped for the linear search.
    if (!lookup_linear) {
        if (added > 65534) {
            kern_colour_lookup_free();
            lookup_built = true;
            lookup_linear = true;
        } else {
            octree_insert(added, r, g, b);
        }
    }
    return added;
}

int kern_nearest_grey(int level)
{
    const Document &d = cur_doc;
    int best = 0, bd = INT32_MAX;
    for (int i = 0; d.palette && i < std::min(d.colours, d.palette_room); i++) {
        int e = std::abs(pal_luma(d.palette[i].r, d.palette[i].g, d.palette[i].b) - level);
        // The first entry within 1 level wins, even if an exact one follows.
        if (e <= 1)
            return i;
        if (e < bd) {
            bd = e;
            best = i;
        }
    }
    return best;
}

int kern_rgb_dist2(int i, int j)
{
    const Document &d = cur_doc;
    // Indices outside the palette count as equal colours, so kern_contour sees no edge there.
    if (!d.palette || i < 0 || j < 0 || i >= d.palette_room || j >= d.palette_room)
        return 0;
    const PaletteEntry &q = d.palette[j];
    return dist2_rgb(d.palette[i], q.r, q.g, q.b);
}
