/*
 * Turns pointer positions into painted pixels with one global brush. paint_stroke_segment walks
 * from the last dab to the new point and calls paint_cb.dab on the way; a dab sends its footprint
 * rows either straight to the row painter or to the span accumulator, which passes merged spans to
 * paint_cb.span when flushed. The row painter mixes from the pixel values before the stroke, kept
 * with their coverage in work tables on cur_doc, and paint_work_commit hands those values to undo.
 * Pressure goes through a table that paint_pressure_lut_build must fill before
 * paint_pressure_apply writes one brush setting from it.
 */
#include "varonte/editing/engine.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/span.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

BrushSettings brush_settings = [] {
    BrushSettings b{};
    brush_settings_defaults(&b);
    return b;
}();

// No combine function is set yet, and paint_row_paint returns at once without one, so
// paint_set_callbacks has to run before rows can be painted.
PaintCallbacks paint_cb = {paint_dab_spans, paint_brush_span, nullptr, nullptr, nullptr};
int paint_span_kind = 0;
uint8_t paint_run_uniform = 0;
int paint_command = PAINT_CMD;
int paint_submode = PAINT_FREEHAND;
int paint_erasing = 0;
int paint_repeat_flag = 0;
// Runs on from one paint_stroke_segment call to the next, so a dash pattern does not restart at
// each segment.
uint16_t paint_dash_step = 0;
int paint_clone_src_x = -1, paint_clone_src_y = -1, paint_clone_dst_x = -1, paint_clone_dst_y = -1;
uint8_t paint_pressure_curve[256] = {};
ScreenContext *paint_screen = nullptr;

void brush_settings_defaults(BrushSettings *b)
{
    *b = BrushSettings{};
    b->size = 1;
    b->spacing = 20;
    b->tone = b->opacity = b->density = b->threshold = 255;
    b->grain = 1;
    b->filter_radius = 1;
    b->pressure_min = 1;
    b->pressure_max = 100;
    b->aspect = 1.0;
}

void brush_settings_validate(BrushSettings *b)
{
    b->size = uint16_t(std::clamp<int>(b->size, 1, BRUSH_MAX_BOX));
    b->grain = std::max<uint8_t>(b->grain, 1);
    if (b->shape > 5)
        b->shape = 0;
    // Written as a negated range so that NaN, which fails both comparisons, falls back to 1 as
    // well.
    if (!(b->aspect > 0 && b->aspect < 2))
        b->aspect = 1.0;
    if (!std::isfinite(b->angle))
        b->angle = 0;
    if (!paint_mode_row(b->paint_mode))
        b->paint_mode = 0;
}

void paint_pressure_curve_default(uint8_t *curve)
{
    // The power keeps light pressure fine: pressure 128 maps to 42, and the ends stay at 0 and
    // 255.
    for (int p = 0; p < 256; p++)
        curve[p] = uint8_t(255 * std::pow(p / 255.0, 2.6));
}

static void rebuild_footprint()
{
    const BrushSettings &b = brush_settings;
    paint_brush_build(b.shape, b.size, b.aspect, b.angle, b.hardness, &brush_footprint);
}

void paint_set_callbacks(PaintDabFn dab, int span_kind, PaintCombineFn combine, PaintHookFn finish,
                         PaintHookFn leave)
{
    paint_cb.dab = dab;
    if (span_kind == 0) {
        paint_cb.span = paint_brush_span;
        paint_span_kind = 0;
    } else if (span_kind == 4) {
        paint_cb.span = kern_line_step;
        paint_span_kind = 4;
    }
    paint_cb.combine = combine;
    paint_cb.finish = finish;
    paint_cb.leave = leave;
    const BrushSettings &b = brush_settings;
    if (b.opacity != 255)
        paint_run_uniform = 0;
    int mode = cur_doc.image_mode;
    // Pressure can lower the density in mid-stroke, so the lines are set up for that target even
    // while density is still 255.
    bool lines = b.density != 255 || ((mode == MODE_BITMAP || mode == MODE_INDEXED) && b.paint_mode == 5) ||
                 b.pressure_target == PARAM_DENSITY;
    paint_lines_init(lines ? cur_doc.width : 0);
    rebuild_footprint();
}

// ---- Stroke walk -------------------------------------------------------------

namespace {
struct WalkPoint {
    int x, y, size;
};
// The last three accepted points of a smoothed stroke, oldest first; they carry the curve from one
// call to the next.
WalkPoint hist[3];

bool palette_stop() { return cur_doc.colours >= PAL_PAINT_STOP; }

void set_size(int size)
{
    size = std::clamp(size, 1, int(BRUSH_MAX_BOX));
    if (size != brush_settings.size) {
        brush_settings.size = uint16_t(size);
        rebuild_footprint();
    }
}

// Error-accumulating line walk from (x0, y0) by (dx, dy): calls step(x, y, n) at each
// moved step n (1-based), ending on the end point; false from step stops it.
template <class F> bool line_walk(int x0, int y0, int dx, int dy, F step)
{
    int64_t adx = std::llabs(int64_t(dx)), ady = std::llabs(int64_t(dy)), d = std::max(adx, ady);
    int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0, sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    int64_t ex = 0, ey = 0;
    int x = x0, y = y0, n = 0;
    // The first pass moves nothing, because the sums must exceed d; that is why there are d + 1
    // passes. From (0, 0) by (4, 2) the steps are (1, 0), (2, 1), (3, 1) and (4, 2).
    for (int64_t i = 0; i <= d && d > 0; i++) {
        bool moved = false;
        ex += adx;
        ey += ady;
        if (ex > d) {
            ex -= d;
            x += sx;
            moved = true;
        }
        if (ey > d) {
            ey -= d;
            y += sy;
            moved = true;
        }
        if (moved && !step(x, y, ++n))
            return false;
    }
    return true;
}
} // namespace

void paint_stroke_begin() {}

// A null lx starts a stroke with one dab. Otherwise *lx and *ly hold the last dab and move when a
// new one lands, so distance left over from a short segment counts towards the next dab.
void paint_stroke_segment(int *lx, int *ly, int *lsize, int x, int y, int size, int draw_end)
{
    BrushSettings &b = brush_settings;
    bool shape_tool = paint_command != PAINT_CMD;
    bool variable = shape_tool || b.pressure_target == PARAM_SIZE;
    if (!lx) {
        if (paint_submode == PAINT_SMOOTHED)
            hist[0] = hist[1] = hist[2] = {x, y, size};
        if (b.pressure_target == PARAM_SIZE)
            set_size(size);
        if (paint_cb.dab)
            paint_cb.dab(x, y);
        return;
    }
    std::vector<WalkPoint> pts;
    if (paint_submode == PAINT_SMOOTHED && !shape_tool) {
        if (geom_dist2(x, y, hist[2].x, hist[2].y) <= 128)
            return;
        hist[0] = hist[1];
        hist[1] = hist[2];
        hist[2] = {x, y, size};
        // Weights of a quadratic B-spline. At t = 1 they give the middle of the two newest points,
        // where the next curve begins, so the pieces join smoothly: x values 0, 8, 16 lead from 4
        // to 12.
        for (int k = 1; k <= 8; k++) {
            double t = k / 8.0;
            double A = (1 - t) * (1 - t) / 2 + 0.00001, B = 0.5 + t - t * t, C = t * t / 2 + 0.00001;
            pts.push_back({int(A * hist[0].x + B * hist[1].x + C * hist[2].x),
                           int(A * hist[0].y + B * hist[1].y + C * hist[2].y),
                           int(A * hist[0].size + B * hist[1].size + C * hist[2].size)});
        }
    } else {
        pts.push_back({x, y, size});
    }
    if (!paint_cb.dab)
        return;
    for (const WalkPoint &p : pts) {
        int dx = p.x - *lx, dy = p.y - *ly;
        if (variable) {
            int64_t d = std::max(std::llabs(int64_t(dx)), std::llabs(int64_t(dy)));
            if (d == 0)
                continue;
            int last = lsize && *lsize ? *lsize : 1;
            // The size moves at most one pixel a step: from 10 to 20 over 40 steps it grows by
            // 0.25 each, reaching 15 at step 20.
            double step = std::clamp((p.size - last) / double(d), -1.0, 1.0);
            if (shape_tool)
                set_size(last);
            int dash_len = 0;
            const uint8_t *dash = b.dash_on ? brush_dash_mask(&dash_len) : nullptr;
            bool go = line_walk(*lx, *ly, dx, dy, [&](int cx, int cy, int n) {
                int sz = int(last + n * step);
                if (sz != b.size)
                    set_size(sz);
                if (shape_tool) {
                    if (dash && dash_len > 0) {
                        // The counter advances on each step, before the spacing test, so dash
                        // lengths are measured along the line and not in dabs.
                        bool on = dash[paint_dash_step++ % dash_len] != 0;
                        if (!on)
                            return true;
                    }
                    // Integer division makes the limit 0 below size 5, so small brushes dab at
                    // each lit step.
                    if (geom_dist2(cx, cy, *lx, *ly) < b.size / 5)
                        return true;
                }
                paint_cb.dab(cx, cy);
                *lx = cx;
                *ly = cy;
                return !palette_stop();
            });
            if (lsize)
                *lsize = p.size;
            if (!go)
                break;
        } else {
            int64_t sp2 = brush_footprint.spacing2;
            bool go = line_walk(*lx, *ly, dx, dy, [&](int cx, int cy, int) {
                // Steps within the brush's spacing are passed over; *lx and *ly stay at the last
                // dab until a step is far enough away.
                if (geom_dist2(cx, cy, *lx, *ly) <= sp2)
                    return true;
                paint_cb.dab(cx, cy);
                *lx = cx;
                *ly = cy;
                return !palette_stop();
            });
            if (!go)
                break;
            if (geom_dist2(p.x, p.y, *lx, *ly) > sp2) {
                *lx = p.x;
                *ly = p.y;
                if (draw_end)
                    paint_cb.dab(p.x, p.y);
            }
        }
    }
    // paint_dab_solid leaves its latest spans in the accumulator; the flush paints them before the
    // segment returns.
    if (paint_cb.dab == paint_dab_solid)
        paint_spans_flush();
}

// ---- Dabs --------------------------------------------------------------------

void paint_dab_spans(int x, int y)
{
    const BrushFootprint &f = brush_footprint;
    if (!f.strengths)
        return;
    for (int i = 0; i < f.height && i < BRUSH_MAX_ROWS; i++) {
        const BrushSpan &s = f.rows[i];
        if (s.left > s.right)
            continue;
        // Subtracting the hot spot puts cell (cx, cy) on (x, y). Rows of strengths lie width
        // apart, and the pointer starts at the cell of the span's left end.
        paint_row_apply(y + i - f.cy, x + s.left - f.cx, x + s.right - f.cx,
                        f.strengths + s.left + size_t(i) * f.width);
    }
}

// Strengths are not used here: rows go to the accumulator, where the spans of overlapping dabs can
// merge and be filled once instead of once per dab.
void paint_dab_solid(int x, int y)
{
    const BrushFootprint &f = brush_footprint;
    for (int i = 0; i < f.height && i < BRUSH_MAX_ROWS; i++) {
        const BrushSpan &s = f.rows[i];
        if (s.left <= s.right)
            paint_spans_add(y + i - f.cy, x + s.left - f.cx, x + s.right - f.cx);
    }
}

// The repeat tile is the design itself.
static bool repeat_on() { return cur_doc.repeat_mode != 0; }

void paint_row_apply(int row, int x0, int x1, const uint16_t *str)
{
    Document &d = cur_doc;
    if (x1 < x0 || !d.rows)
        return;
    if (repeat_on()) {
        int rw = d.width;
        // Pieces of at most one tile width, each wrapped into the tile.
        int64_t x = x0;
        // On a tile 100 wide where column 100 wraps to 0, a row from 90 to 120 is cut into 90-99
        // and 100-120. The strength pointer advances by the same amount as x.
        while (x <= x1) {
            int wx = int(x), wy = row;
            view_repeat_wrap(&wx, &wy);
            int64_t piece_end = std::min<int64_t>(x1, x + (rw - 1 - wx));
            int a = wx, b = int(wx + (piece_end - x));
            const uint16_t *s = str + (x - x0);
            if (wy >= 0 && wy < d.height) {
                int ca = std::max(a, 0), cb = std::min(b, d.width - 1);
                if (ca <= cb)
                    paint_row_paint(wy, ca, cb, s + (ca - a));
            }
            x = piece_end + 1;
        }
    } else {
        if (row < 0 || row >= d.height || x1 < 0 || x0 >= d.width)
            return;
        int a = std::max(x0, 0), b = std::min(x1, d.width - 1);
        paint_row_paint(row, a, b, str + (a - x0));
        x0 = a;
        x1 = b;
    }
    view_render_rect(row, x0, x1);
    d.state = DOC_MODIFIED;
}

// ---- Work tables -------------------------------------------------------------

namespace {
// The pixel format in which the saved values were taken. The document's index can widen during a
// stroke, so its own fields may already differ.
int work_bits, work_variant;
PaintWorkEntry ***work_rows() { return static_cast<PaintWorkEntry ***>(cur_doc.stroke_work[0]); }
} // namespace

void paint_work_alloc()
{
    Document &d = cur_doc;
    paint_work_free();
    if (!d.rows || d.height <= 0)
        return;
    work_bits = d.index_bits;
    work_variant = d.marker_variant;
    size_t segs = d.segs_per_row;
    auto **flat = static_cast<PaintWorkEntry **>(calloc(size_t(d.height) * segs, sizeof(void *)));
    auto ***rows = static_cast<PaintWorkEntry ***>(calloc(size_t(d.height), sizeof(void *)));
    if (!flat || !rows)
        mem_fatal_error("calloc", long(size_t(d.height) * segs * sizeof(void *)));
    // Each slot starts null, meaning the segment is untouched; paint_row_paint fills it on first
    // contact.
    for (int r = 0; r < d.height; r++)
        rows[r] = flat + size_t(r) * segs;
    d.stroke_work[0] = rows;
    d.stroke_work[1] = flat;
}

PaintWorkEntry *paint_work_entry(int row, int column)
{
    PaintWorkEntry ***rows = work_rows();
    if (!rows || row < 0 || row >= cur_doc.height || column < 0 || column >= cur_doc.segs_per_row)
        return nullptr;
    return rows[row][column];
}

void paint_work_commit()
{
    Document &d = cur_doc;
    PaintWorkEntry ***rows = work_rows();
    if (!rows)
        return;
    const SegmentFormat *keep = seg_format_current;
    // The saved values are in the format noted in work_bits and work_variant, so that one is made
    // current for the journal calls and the former one put back afterwards.
    seg_format_current = seg_format(work_bits, work_variant);
    uint32_t buf[SEG_PIXELS];
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            PaintWorkEntry *e = rows[r][c];
            if (!e)
                continue;
            int w = seg_width(c);
            for (int i = 0; i < w; i++)
                buf[i] = e[i].pre;
            undo_journal_values(r, c, buf);
            free_i(e);
            // Clearing the slot makes the next stroke save fresh originals while the pointer
            // tables are reused.
            rows[r][c] = nullptr;
        }
    seg_format_current = keep;
    work_bits = d.index_bits;
    work_variant = d.marker_variant;
}

// Drops saved originals without journalling them. The loops use the height and segs_per_row of
// cur_doc, so call this before either changes.
void paint_work_free()
{
    Document &d = cur_doc;
    if (PaintWorkEntry ***rows = work_rows()) {
        for (int r = 0; r < d.height; r++)
            for (int c = 0; c < d.segs_per_row; c++)
                free_i(rows[r][c]);
    }
    free(d.stroke_work[0]);
    free(d.stroke_work[1]);
    d.stroke_work[0] = d.stroke_work[1] = nullptr;
}

void paint_work_rewidth()
{
    Document &d = cur_doc;
    PaintWorkEntry ***rows = work_rows();
    if (!rows || d.index_bits == work_bits) {
        work_variant = d.marker_variant;
        return;
    }
    // The marker is the top bit of the index, so it moves with the width: going from 4 to 8 bits
    // turns 0xD (marker and index 5) into 0x85.
    if (work_variant || d.marker_variant) {
        uint32_t old_bit = 1u << (work_bits - 1), new_bit = 1u << (d.index_bits - 1);
        for (int r = 0; r < d.height; r++)
            for (int c = 0; c < d.segs_per_row; c++)
                if (PaintWorkEntry *e = rows[r][c])
                    for (int i = 0, w = seg_width(c); i < w; i++)
                        if (e[i].pre & old_bit)
                            e[i].pre = (e[i].pre & (old_bit - 1)) | new_bit;
    }
    work_bits = d.index_bits;
    work_variant = d.marker_variant;
}

// ---- Row painter -------------------------------------------------------------

static int luma_of(uint32_t index)
{
    // The weights add up to a hair over 1, so truncation returns an equal r, g and b of 200 as
    // 200. An index outside the palette counts as black.
    const Document &d = cur_doc;
    if (d.image_mode == MODE_GREY)
        return int(index & 255);
    if (!d.palette || int64_t(index) >= d.palette_room)
        return 0;
    const PaletteEntry &p = d.palette[index];
    return int(0.299001 * p.r + 0.586601 * p.g + 0.114401 * p.b);
}

void paint_row_paint(int row, int x0, int x1, const uint16_t *str)
{
    Document &d = cur_doc;
    BrushSettings &b = brush_settings;
    if (!d.rows || row < 0 || row >= d.height || x0 > x1 || !paint_cb.combine)
        return;
    // str[0] belongs to the x0 that was passed in and is not shifted here, so callers clip the
    // left end first, as paint_row_apply does.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, d.width - 1);
    if (!work_rows())
        paint_work_alloc();
    int grain = std::max<int>(b.grain, 1), limit = 0;
    uint8_t *dline = nullptr;
    if (b.density != 255 && paint_lines[0]) {
        dline = paint_lines_rotate();
        // The odds are shared over grain x grain pixels: density 128 with grain 2 gives 32. A soft
        // brush can draw for the same pixel in several dabs, so its odds are cut to a fifth.
        limit = b.density / (grain * grain);
        if (b.hardness)
            limit /= 5;
    }
    int mode = b.paint_mode;
    // Clone: the source span, clipped so that it stays inside the image.
    int sdx = 0, sdy = 0;
    bool clone = mode == 1 && paint_clone_src_x >= 0 && paint_clone_dst_x >= 0;
    // The source is copied before the first pixel of the row is written, so a source that overlaps
    // the target is not read back half painted.
    std::vector<uint32_t> src;
    if (mode == 1) {
        if (!clone)
            return;
        sdx = paint_clone_src_x - paint_clone_dst_x;
        sdy = paint_clone_src_y - paint_clone_dst_y;
        int sr = row + sdy;
        src.assign(size_t(x1 - x0 + 1), 0);
        if (repeat_on()) {
            for (int x = x0; x <= x1; x++) {
                int sx = x + sdx, sy = sr;
                view_repeat_wrap(&sx, &sy);
                src[size_t(x - x0)] = seg_get_pixel(&d, std::clamp(sy, 0, d.height - 1), std::clamp(sx, 0, d.width - 1));
            }
        } else {
            if (sr < 0 || sr >= d.height)
                return;
            // Keeps both x and x + sdx inside the row: with width 100 and sdx 30 the last column
            // painted is 69. The strengths move on with x0.
            int a = std::max(x0, -sdx), e = std::min(x1, d.width - 1 - sdx);
            if (a > e)
                return;
            str += a - x0;
            x0 = a;
            x1 = e;
            src.resize(size_t(x1 - x0 + 1));
            line_get(src.data(), sr, x0 + sdx, x1 - x0 + 1);
        }
    }
    const float *weight = brush_footprint.weights;
    for (int c = x0 / SEG_PIXELS; c <= x1 / SEG_PIXELS; c++) {
        int seg_x = c * SEG_PIXELS, w = seg_width(c);
        int a = std::max(x0, seg_x), e = std::min(x1, seg_x + w - 1);
        // The format, the protection flags and the pixels: all move when a new colour
        // widens the index.
        int bits = 0;
        uint32_t index_mask = 0, marker_mask = 0, marker_bit = 0, *px = nullptr;
        const uint8_t *sel = nullptr;
        auto fetch = [&] {
            bits = d.index_bits;
            const SegmentFormat *f = seg_format_current;
            index_mask = f->variant ? f->index_mask : f->value_mask;
            marker_mask = f->variant ? f->marker_bit : 0;
            marker_bit = f->marker_bit;
            if (mode == 12) {
                index_mask = 0xFFFFFF;
                marker_mask = 0;
            }
            sel = d.selection ? d.selection->selection : nullptr;
            px = line_cache_touch(row, c);
        };
        fetch();
        PaintWorkEntry *&we = work_rows()[row][c];
        // First touch in a stroke: the originals are saved with zero coverage before a pixel of
        // the segment changes. Later dabs mix from them.
        if (!we) {
            we = static_cast<PaintWorkEntry *>(malloc_i(size_t(w) * sizeof(PaintWorkEntry)));
            for (int i = 0; i < w; i++)
                we[i] = {px[i], 0, 0};
        }
        for (int x = a; x <= e; x++) {
            int s = str[x - x0];
            if (!s)
                continue;
            PaintWorkEntry &en = we[x - seg_x];
            uint32_t pre = en.pre;
            // The table is indexed by pixel value; a marked pixel is also protected when its
            // colour without the marker is.
            if (sel && (sel[pre] || sel[pre & ~marker_bit]))
                continue;
            if (en.coverage > PAINT_COVER_MAX - 1)
                continue;
            uint32_t source = 0;
            if (dline) {
                int lim = limit;
                if (b.density == 0) {
                    if (b.pressure_target == PARAM_DENSITY && b.threshold == 0)
                        continue;
                    // With density 0 the original pixel sets the odds: white gives 0 and black 255
                    // at grain 1, so dark areas take more paint.
                    lim = (255 - luma_of(pre & index_mask)) / (grain * grain);
                }
                // Full coverage at once: a hard brush decides each pixel once per stroke.
                if (b.hardness == 0 && b.pressure_target != PARAM_DENSITY)
                    en.coverage = PAINT_COVER_MAX;
                int r = sys_random() & 255;
                bool fails = lim < r;
                // An unmarked column needs a successful draw. A column already marked is painted
                // either way, and a success there calls density_mark again.
                if (!dline[x]) {
                    if (fails)
                        continue;
                    dline[x] = 1;
                    density_mark(x, grain);
                } else if (!fails) {
                    density_mark(x, grain);
                }
                source = 1;
            }
            if (b.threshold != 255 || mode == 15) {
                int v = paint_screen ? screen_threshold(paint_screen, x, row) : 0;
                source = uint32_t(255 - v);
                if (mode != 15) {
                    if (b.pressure_target == PARAM_THRESHOLD && b.threshold == 0)
                        continue;
                    // Threshold 200 gives ref 55, so screen values up to 200 paint. At threshold 0
                    // the brightness of the original pixel is the reference.
                    int ref = b.threshold ? 255 - b.threshold : luma_of(pre & index_mask);
                    if (int(source) < ref)
                        continue;
                }
            }
            if (clone)
                source = src[size_t(x - x0)];
            int cov = int(en.coverage + s * weight[en.coverage]);
            if (paint_submode == PAINT_ONE_DAB && b.hardness > 128)
                cov += sys_random() & 63;
            cov = std::min(cov, int(PAINT_COVER_MAX));
            en.coverage = uint16_t(cov);
            if (d.image_mode == MODE_INDEXED && b.hardness != 0) {
                // Indexed pixels are not blended: coverage is the chance of full paint, so 4095
                // paints for 4096 of the 8192 draws. A failed draw puts the original back, even
                // over an earlier dab.
                if (cov < (sys_random() & 8191)) {
                    px[x - seg_x] = pre;
                    continue;
                }
                cov = PAINT_COVER_MAX;
            }
            // The mix starts from the original value, not the pixel as it stands, so overlapping
            // dabs raise coverage instead of blending over their own result.
            uint32_t code = paint_cb.combine(pre & index_mask, cov / PAINT_LEVEL_SCALE, source);
            if (d.index_bits != bits) {
                // A new colour widened the index: the stored markers move, the pixels are
                // fetched again, and this pixel's draws and coverage stand.
                uint32_t old_marker = marker_bit;
                // Must come before en.pre is read again, because it moves the marker of the saved
                // originals to the new top bit.
                paint_work_rewidth();
                fetch();
                pre = en.pre;
                if (clone && d.marker_variant)
                    for (int k = x + 1; k <= x1; k++)
                        if (uint32_t &v = src[size_t(k - x0)]; v & old_marker)
                            v = (v & (old_marker - 1)) | marker_bit;
            }
            // The original marker is put back, since combine was given the index without it.
            px[x - seg_x] = code | (pre & marker_mask);
        }
    }
}

// ---- Span accumulator --------------------------------------------------------

namespace {
// One unbroken block of rows with one span each. from and to are valid within first..last, and
// first > last means empty.
struct SpanAcc {
    std::vector<int> from, to;
    int rows = 0, cols = 0;
    int first = INT_MAX, last = INT_MIN;
    int least_x = INT_MAX, greatest_x = INT_MIN;
    int kind = 0;
    bool active = false;
} acc;

void acc_start(int row, int x0, int x1)
{
    acc.first = acc.last = row;
    acc.from[size_t(row)] = x0;
    acc.to[size_t(row)] = x1;
}
} // namespace

void paint_spans_begin(int kind)
{
    acc.kind = kind;
    acc.rows = std::max(cur_doc.height, 0);
    acc.cols = std::max(cur_doc.width, 0);
    acc.from.assign(size_t(acc.rows), -1);
    acc.to.assign(size_t(acc.rows), -1);
    acc.first = INT_MAX;
    acc.last = INT_MIN;
    acc.least_x = INT_MAX;
    acc.greatest_x = INT_MIN;
    acc.active = true;
}

namespace {
void acc_add(int row, int x0, int x1)
{
    if (!acc.active || row < 0 || row >= acc.rows || x0 >= acc.cols || x1 < x0 || x1 < 0)
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, acc.cols - 1);
    acc.least_x = std::min(acc.least_x, x0);
    acc.greatest_x = std::max(acc.greatest_x, x1);
    if (acc.first > acc.last) {
        acc_start(row, x0, x1);
        return;
    }
    // A row that does not touch the block would leave a gap between first and last, so the block
    // is painted and a new one started.
    if (row < acc.first - 1 || row > acc.last + 1) {
        paint_spans_flush();
        acc_start(row, x0, x1);
        return;
    }
    if (row == acc.first - 1 || row == acc.last + 1) {
        acc.first = std::min(acc.first, row);
        acc.last = std::max(acc.last, row);
        acc.from[size_t(row)] = x0;
        acc.to[size_t(row)] = x1;
        return;
    }
    int &f = acc.from[size_t(row)], &t = acc.to[size_t(row)];
    // Touching spans merge: 10-20 with 21-30 becomes 10-30, while 22-30 leaves column 21 open and
    // forces a flush.
    if (x1 < f - 1 || t + 1 < x0) {
        paint_spans_flush();
        acc_start(row, x0, x1);
        return;
    }
    f = std::min(f, x0);
    t = std::max(t, x1);
}
} // namespace

void paint_spans_add(int row, int x0, int x1)
{
    if (!acc.active || x1 < x0)
        return;
    if (!repeat_on() || acc.cols <= 0) {
        acc_add(row, x0, x1);
        return;
    }
    // With the repeat on, the pieces past the design's edges land where the repeat puts them.
    int64_t x = x0;
    while (x <= x1) {
        int wx = int(x), wy = row;
        view_repeat_wrap(&wx, &wy);
        int64_t end = std::min<int64_t>(x1, x + (acc.cols - 1 - wx));
        // A wrapped column past the last one would make no progress; the break keeps the loop from
        // running forever.
        if (end < x)
            break;
        acc_add(wy, std::max(wx, 0), int(std::min<int64_t>(wx + (end - x), acc.cols - 1)));
        x = end + 1;
    }
}

void paint_spans_flush()
{
    if (acc.first <= acc.last) {
        PaintSpanFn span = paint_cb.span;
        for (int r = acc.first; r <= acc.last; r++)
            if (span)
                span(r, acc.from[size_t(r)], acc.to[size_t(r)]);
    }
    acc.first = INT_MAX;
    acc.last = INT_MIN;
}

void paint_spans_end()
{
    paint_spans_flush();
    acc.from.clear();
    acc.to.clear();
    acc.active = false;
}

void paint_spans_restart()
{
    if (!acc.active)
        return;
    int kind = acc.kind;
    // Pending spans are painted first, then the tables are sized anew from cur_doc.
    paint_spans_end();
    paint_spans_begin(kind);
}

// ---- Pressure ----------------------------------------------------------------

namespace {
uint8_t pressure_lut[256];
int pressure_value = -1;
// The setting that pressure now drives and the value it had before, which the next
// paint_pressure_lut_build puts back.
int pressure_param = 0, pressure_saved = 0;

void param_set(int param, int v)
{
    BrushSettings &b = brush_settings;
    switch (param) {
    case PARAM_SIZE: set_size(v); break;
    case PARAM_DENSITY: b.density = uint8_t(v); break;
    case PARAM_OPACITY: b.opacity = uint8_t(v); break;
    case PARAM_FILTER: b.filter_radius = uint8_t(v); break;
    case PARAM_THRESHOLD: b.threshold = uint8_t(v); break;
    case PARAM_TONE: b.tone = uint8_t(v); break;
    case PARAM_HARDNESS: b.hardness = uint8_t(v); break;
    default: break;
    }
}

int param_get(int param)
{
    const BrushSettings &b = brush_settings;
    switch (param) {
    case PARAM_SIZE: return b.size;
    case PARAM_DENSITY: return b.density;
    case PARAM_OPACITY: return b.opacity;
    case PARAM_FILTER: return b.filter_radius;
    case PARAM_THRESHOLD: return b.threshold;
    case PARAM_TONE: return b.tone;
    case PARAM_HARDNESS: return b.hardness;
    default: return 0;
    }
}
} // namespace

void paint_pressure_lut_build()
{
    BrushSettings &b = brush_settings;
    static bool curve_set;
    // A curve loaded before the first call is kept; an all-zero one is replaced by the default.
    // The check runs once, so a later all-zero curve stands.
    if (!curve_set) {
        bool any = false;
        for (uint8_t v : paint_pressure_curve)
            any |= v != 0;
        if (!any)
            paint_pressure_curve_default(paint_pressure_curve);
        curve_set = true;
    }
    int t = b.pressure_target, lo = b.pressure_min, hi = b.pressure_max;
    if (t != PARAM_SIZE && t != PARAM_FILTER) {
        lo = int(lo * 2.55);
        hi = int(hi * 2.55);
    }
    for (int p = 0; p < 256; p++) {
        // With size bounds 1 and 250, pressure 128 on the default curve (42) gives 1 + 249 * 42 /
        // 255 = 42.
        int v = lo + (hi - lo) * paint_pressure_curve[p] / 255;
        pressure_lut[p] = uint8_t(std::clamp(v, std::min(lo, hi), std::max(lo, hi)));
    }
    // The old parameter is restored before the new target's value is saved; the other way round, a
    // value set by pressure would be remembered as the brush's own.
    if (pressure_param)
        param_set(pressure_param, pressure_saved);
    pressure_param = t;
    pressure_saved = t ? param_get(t) : 0;
}

int paint_pressure_lut(int p) { return pressure_lut[std::clamp(p, 0, 255)]; }

void paint_pressure_apply(int pressure)
{
    BrushSettings &b = brush_settings;
    int v = pressure_lut[std::clamp(pressure, 0, 255)];
    pressure_value = v;
    switch (b.pressure_target) {
    case PARAM_NONE: return;
    case PARAM_TONE:
        b.tone = uint8_t(v);
        if (cur_doc.layer_count > 0) {
            // The selected layers paint at the pressed tone.
            layer_brush_level = b.tone;
            layer_count_selected();
        } else if (cur_doc.image_mode == MODE_BITMAP) {
            ui_set_current_colour(v > 127);
        }
        return;
    case PARAM_HARDNESS:
        // The number runs backwards: the firmer the press, the lower it gets, and 0 is the hard
        // brush. The strengths are rebuilt to match.
        b.hardness = uint8_t(255 - v);
        brush_strength_build(b.shape, b.size, b.aspect, b.angle, b.hardness, &brush_footprint);
        return;
    default: param_set(b.pressure_target, v); return;
    }
}
