// Gradient rendering: the values of the five kinds, dithered rounding, inks to palette
// indices and to preview colours, and the span callbacks of the image and the preview.
#include "varonte/editing/grad.h"
#include "varonte/colourtools/curve.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/document/palette.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// Turns each pixel of a polygon into a value from 0 to 255 set by the stops, rounds it to an ink,
// and blends that ink with the old pixel. Two span callbacks share this path: one writes indices
// into image lines, the other writes colours into the view store. Each reads its own prepared
// geometry, image_geo from grad_tables or canvas_geo from grad_preview, so the set-up must run
// before the fill. Ink 0 is full strength and 255 is none. In the dot modes the density lines must
// also exist while the fill runs.
GradSettings grad_settings;
GradState grad;

// ---- stops -------------------------------------------------------------------------------

void grad_free_stops()
{
    // Each stop owns its points array, so it is released here and the slot reset, which leaves no
    // stale pointer behind.
    for (int k = 0; k < grad.n; k++) {
        delete[] grad.stops[k].points;
        grad.stops[k] = GradStop{};
    }
    grad.n = 0;
    grad.selected = -1;
}

// Appends a stop with its own copy of the points, so the caller keeps its array. Returns the new
// index, or -1 when the table is full or there are no points; hence a stored stop has at least one
// point and points[0] can be read.
int grad_add_stop(const StrokePoint *points, int count, float value)
{
    if (grad.n >= GRAD_MAX_STOPS || count < 1 || !points)
        return -1;
    GradStop &s = grad.stops[grad.n];
    s.points = new StrokePoint[size_t(count)];
    std::copy(points, points + count, s.points);
    s.count = count;
    s.value = value;
    return grad.n++;
}

void grad_delete_stop(int k)
{
    if (k < 0 || k >= grad.n)
        return;
    delete[] grad.stops[k].points;
    // Moving a stop down copies its pointer, so ownership passes to the lower slot.
    for (int i = k; i + 1 < grad.n; i++)
        grad.stops[i] = grad.stops[i + 1];
    grad.n--;
    // The last slot still holds a pointer that was moved down or just deleted. It is cleared
    // without delete[], otherwise the array would be freed twice.
    grad.stops[grad.n] = GradStop{};
    grad.selected = -1;
}

// True when no gradient can be computed from the stops. Linear, radial and shape kinds divide by
// the squared distance between stops 0 and 1, so these two must differ; the other kinds weigh
// distances and accept coinciding stops.
bool grad_degenerate(const GradStop *st)
{
    if (grad.n < 2)
        return true;
    int kind = grad_settings.kind;
    if (kind != GRAD_LINEAR && kind != GRAD_RADIAL && kind != GRAD_SHAPE)
        return false;
    return st[0].points[0].x == st[1].points[0].x && st[0].points[0].y == st[1].points[0].y;
}

// ---- outline, noise, rounding ---------------------------------------------------------------

void poly_simplify(const StrokePoint *p, int n)
{
    grad.outline.clear();
    if (!p || n < 1)
        return;
    // A point is kept when it lies more than 16 units from the last kept one (squared distance
    // above 256). With x at 0, 10 and 17 on one row, 10 is dropped (100) and 17 is kept (289).
    grad.outline.push_back(p[0]);
    for (int i = 1; i < n; i++) {
        const StrokePoint &last = grad.outline.back();
        if (geom_dist2(p[i].x, p[i].y, last.x, last.y) > 256)
            grad.outline.push_back(p[i]);
    }
    // Repeating the first point closes the outline, so the distance search also sees the closing
    // segment.
    grad.outline.push_back(p[0]);
}

// Builds a parabola of noise amplitudes, lowest at the ends and highest in the middle. For n =
// 256, h is 128 and q is 1089, which gives 3 at entry 0 and 16384 / 1089 + 3 = 18 at entry 128.
// Smaller n is raised to 256.
void grad_noise_table(int n)
{
    n = std::max(n, 256);
    const int h = n / 2, q = (h / 4 + 1) * (h / 4 + 1);
    grad.noise.resize(size_t(n));
    for (int i = 0; i < n; i++)
        grad.noise[size_t(i)] = (h * h - (i - h) * (i - h)) / q + 3;
}

int poly_dither_round(double x)
{
    const int D = grad_settings.dither;
    if (D <= 0)
        return int(std::floor(x + 0.5));
    const int r = sys_random();
    // Picks one of the two neighbouring integers with a chance equal to the distance from the
    // other, so the mean stays at x. For 3.3 the nearest is 3 and 4 comes out about 30% of the
    // time; a whole x is returned unchanged.
    if (D == 1) {
        int n = int(std::floor(x + 0.5));
        if (n >= x)
            return (n - x) * 2147483647.0 > r ? n - 1 : n;
        return (x - n) * 2147483647.0 > r ? n + 1 : n;
    }
    double noise;
    if (D <= 4) {
        if (grad.noise.empty())
            grad_noise_table(256);
        // The amplitude depends on the tone itself, and the clamp keeps x outside the table on its
        // end entries. With a = 18 and dither 2 the noise runs from -36 to 34; each further step
        // up to 4 widens it by the same amount.
        int i = std::clamp(int(x), 0, int(grad.noise.size()) - 1);
        int a = grad.noise[size_t(i)], r8 = r & 255;
        noise = (((a * r8 + 1) >> 7) - a) * (D - 1) * 2;
    } else {
        // From 5 upwards the noise is uniform and independent of the tone: dither 5 gives s = 32
        // and a range of -32 to 32.
        int s = (D - 3) * 16, r15 = r & 32767;
        noise = ((r15 * (2 * s + 1)) >> 15) - s;
    }
    // Noise can push a dark tone below zero, so it is cut off there; the upper limit is left to
    // the ink functions, which clamp to 255.
    return std::max(int(std::floor(x + noise)), 0);
}

// ---- distances --------------------------------------------------------------------------------

namespace {

// A polyline cut into runs of segments with their bounding boxes: the least squared
// distance skips the runs whose box lies farther than the best found so far.
struct PathIndex {
    const StrokePoint *p = nullptr;
    int n = 0;
    struct Run {
        int first, last; // segments first..last-1 (points first..last)
        int x0, y0, x1, y1;
    };
    std::vector<Run> runs;
    int hint = 0; // the run of the last best

    void build(const StrokePoint *pts, int count)
    {
        p = pts;
        n = count;
        runs.clear();
        hint = 0;
        constexpr int RUN = 16;
        // Neighbouring runs share their border point, so no segment falls between them: 40 points
        // give the runs 0-16, 16-32 and 32-39. A single point gives no run, and dist2 handles that
        // case apart.
        for (int i = 0; i + 1 < n; i += RUN) {
            Run r{i, std::min(i + RUN, n - 1), INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            for (int k = r.first; k <= r.last; k++) {
                r.x0 = std::min(r.x0, p[k].x);
                r.y0 = std::min(r.y0, p[k].y);
                r.x1 = std::max(r.x1, p[k].x);
                r.y1 = std::max(r.y1, p[k].y);
            }
            runs.push_back(r);
        }
    }
    // A lower bound for the distance to any segment of the run, zero inside the box. Differences
    // are taken in 64 bits so that their squares do not overflow.
    static int64_t box_dist2(const Run &r, int x, int y)
    {
        int64_t dx = x < r.x0 ? int64_t(r.x0) - x : x > r.x1 ? int64_t(x) - r.x1 : 0;
        int64_t dy = y < r.y0 ? int64_t(r.y0) - y : y > r.y1 ? int64_t(y) - r.y1 : 0;
        return dx * dx + dy * dy;
    }
    int64_t run_dist2(const Run &r, int x, int y, int64_t best) const
    {
        for (int i = r.first; i < r.last; i++) {
            // Segments of zero length are skipped. If the path has no other kind, the best value
            // passed in comes back unchanged, which is GEOM_DIST_NONE for the first run.
            if (p[i].x == p[i + 1].x && p[i].y == p[i + 1].y)
                continue;
            best = std::min(best, geom_seg_dist2(p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, x, y));
        }
        return best;
    }
    // The same value as geom_polyline_dist2.
    int64_t dist2(int x, int y)
    {
        if (n < 1)
            return GEOM_DIST_NONE;
        if (n == 1)
            return geom_dist2(x, y, p[0].x, p[0].y);
        const int m = int(runs.size());
        hint = std::min(hint, m - 1);
        // Starting with the run that won for the previous query usually gives a small bound at
        // once, as a fill asks for neighbouring pixels. The hint affects speed, not the result,
        // but it makes this method change the object.
        int64_t best = run_dist2(runs[size_t(hint)], x, y, GEOM_DIST_NONE);
        for (int k = 0; k < m; k++) {
            // A box at least as far as the best cannot hold a closer segment, so the skip loses
            // nothing.
            if (k == hint || box_dist2(runs[size_t(k)], x, y) >= best)
                continue;
            int64_t d = run_dist2(runs[size_t(k)], x, y, best);
            if (d < best) {
                best = d;
                hint = k;
            }
        }
        return best;
    }
};

// The geometry one fill evaluates: stops in image or canvas coordinates.
struct Geo {
    // Stops, profile and path points are borrowed here. Their arrays must stay alive and must not
    // be reallocated between the set-up and the last value_at.
    const GradStop *st = nullptr;
    int n = 0;
    int kind = 0;
    double gamma = 1;
    double x0 = 0, y0 = 0, dx = 0, dy = 0, l2 = 0;
    bool tables = false; // kinds 0 and 1 from grad.col / grad.row
    const int *profile = nullptr;
    int radius = 0;
    double s2 = 0;
    float v0 = 0, v1 = 0;
    std::vector<PathIndex> paths; // per stop (kinds 2, 3), or the outline (kind 4)
};

Geo image_geo, canvas_geo;

std::vector<int> canvas_profile;
std::vector<StrokePoint> canvas_outline, canvas_poly;
GradStop canvas_stops[GRAD_MAX_STOPS];

// Linear profile over 2R entries from the stops' distances to stop 0 and their values.
void build_profile(const GradStop *st, int n, double l2, std::vector<int> *out, int *radius)
{
    // The radius is the length from stop 0 to stop 1, so stop 1 falls on entry r. Stops at (0,0)
    // and (30,40) give l2 = 2500 and r = 50.
    int r = int(std::sqrt(l2));
    *radius = r;
    std::vector<CurveKnot> knots;
    for (int k = 0; k < n && k < CRV_MAX_POINTS; k++) {
        double dx = double(st[k].points[0].x) - st[0].points[0].x, dy = double(st[k].points[0].y) - st[0].points[0].y;
        // Values are stored as integers in units of 1/100000, which matches the upper limit of
        // 25500000 for 255; value_at divides by the same factor.
        knots.push_back({int(std::sqrt(dx * dx + dy * dy)), int(double(st[k].value) * 100000.0), 0});
    }
    out->assign(size_t(2 * r + 2), 0);
    crv_spline_resample(knots.data(), int(knots.size()), std::max(2 * r, 1), out->data(), 0, 25500000);
}

void geo_setup(Geo *g, const GradStop *st, int n, const std::vector<StrokePoint> &outline)
{
    // Shared by the image and the preview, so it takes stops and outline in either coordinate
    // system; all points passed must be in the same one.
    g->st = st;
    g->n = n;
    g->kind = grad_settings.kind;
    g->gamma = grad_settings.gamma;
    g->paths.clear();
    if (n < 2)
        return;
    g->x0 = st[0].points[0].x;
    g->y0 = st[0].points[0].y;
    g->dx = st[1].points[0].x - g->x0;
    g->dy = st[1].points[0].y - g->y0;
    g->l2 = g->dx * g->dx + g->dy * g->dy;
    g->v0 = st[0].value;
    g->v1 = st[1].value;
    if (g->kind == GRAD_SHAPE) {
        // The squared distance between the two stops sets the depth over which the shape gradient
        // runs, counted from the outline.
        g->s2 = g->l2;
        g->paths.resize(1);
        g->paths[0].build(outline.data(), int(outline.size()));
        // val0 belongs to the stop nearer to the outline.
        int64_t d0 = g->paths[0].dist2(st[0].points[0].x, st[0].points[0].y);
        int64_t d1 = g->paths[0].dist2(st[1].points[0].x, st[1].points[0].y);
        if (d1 < d0)
            std::swap(g->v0, g->v1);
    } else if (g->kind == GRAD_POINTS || g->kind == GRAD_PATHS) {
        g->paths.resize(size_t(n));
        for (int k = 0; k < n; k++)
            g->paths[size_t(k)].build(st[k].points, st[k].count);
    }
}

double value_at(Geo &g, int x, int y)
{
    switch (g.kind) {
    case GRAD_LINEAR:
    case GRAD_RADIAL: {
        double t;
        int cx = x - grad.bx0, cy = y - grad.by0;
        // The tables cover the bounding box of the polygon. A pixel outside it is computed
        // directly with the same formula.
        if (g.tables && cx >= 0 && cy >= 0 && size_t(cx) < grad.col.size() && size_t(cy) < grad.row.size()) {
            t = double(grad.col[size_t(cx)]) + double(grad.row[size_t(cy)]);
        } else {
            double ex = x - g.x0, ey = y - g.y0;
            t = g.kind == GRAD_RADIAL ? (ex * ex + ey * ey) / g.l2 : (g.dx * ex + g.dy * ey) / g.l2;
        }
        // The clamp holds the end values beyond the stops and must come before pow, which gives
        // NaN for a negative base with a fractional gamma.
        t = std::clamp(t, 0.0, 1.0);
        double tg = std::pow(t, g.gamma);
        // For the radial kind t is the squared share of the radius, so with gamma 1 a pixel
        // halfway out has t = 0.25, and gamma 0.5 makes the run linear.
        if (g.kind == GRAD_RADIAL)
            return g.v0 + tg * (g.v1 - g.v0);
        int i = std::clamp(int(tg * g.radius), 0, 2 * g.radius + 1);
        return g.profile ? g.profile[i] / 100000.0 : g.v0;
    }
    case GRAD_SHAPE: {
        // t is near 0 on the outline and reaches 1 at the depth set by s2. With s2 = 2500 and a
        // pixel 25 units inside, t is about 0.25, so v0 counts for three quarters at gamma 1.
        double d2 = double(g.paths[0].dist2(x, y));
        double t = std::min(g.s2, d2 + 0.1) / g.s2;
        double tg = std::pow(t, g.gamma);
        return (1 - tg) * g.v0 + tg * g.v1;
    }
    default: {
        double sw = 0, sv = 0;
        for (int k = 0; k < g.n; k++) {
            // Mean of the stop values weighted by inverse distance. The 0.1 keeps the weight
            // finite on the stop itself: with values 0 and 200 at squared distances 0 and 100 and
            // gamma 1, the weights are 10 and about 0.01 and the result is about 0.2.
            double w = std::pow(double(g.paths[size_t(k)].dist2(x, y)) + 0.1, -g.gamma);
            sw += w;
            sv += w * g.st[k].value;
        }
        // With a large gamma all weights can underflow to zero; the value of stop 0 then replaces
        // a division by zero.
        return sw > 0 ? sv / sw : g.v0;
    }
    }
}

// In these modes a pixel either takes the current colour or stays as it is; there is no blending.
bool dots_mode()
{
    int m = cur_doc.image_mode;
    return m == MODE_BITMAP || m == MODE_INDEXED;
}

bool is_layered()
{
    const Document &d = cur_doc;
    return d.layer_count > 0 && d.combo_table && d.layers;
}

bool protected_index(uint32_t v)
{
    const Document &d = cur_doc;
    const uint8_t *sel = d.selection ? d.selection->selection : nullptr;
    if (!sel)
        return false;
    uint32_t marker = seg_format_current ? seg_format_current->marker_bit : 0;
    // The colour is looked up both as stored and without the marker bit, so a marked pixel is
    // protected along with its plain colour.
    return sel[v & 0xFFFFFF] || sel[v & ~marker & 0xFFFFFF];
}

// The layered decision: the new tones of the old index's combination; false when the
// index names no combination.
bool new_tones(uint32_t old, int b, uint8_t *row)
{
    const Document &d = cur_doc;
    const int n = d.layer_count;
    if (int64_t(old) >= int64_t(d.colours))
        return false;
    const uint8_t *c = d.combo_table + size_t(old) * size_t(n);
    // Entries past the layer count are zeroed, so the whole row is defined for whoever reads
    // LAYER_MAX entries.
    std::fill(row, row + LAYER_MAX, 0);
    std::copy(c, c + n, row);
    const int k = 255 - b, op = grad_settings.op;
    const BlendOp f = fill_op_table[std::clamp(op, 0, 7)];
    for (int i = 0; i < n; i++) {
        if (!layer_sel.selected[i]) {
            // Operation 1 clears the layers that are not selected; under the other operations they
            // keep their old tone.
            if (op == 1)
                row[i] = 0;
            continue;
        }
        const LayerRecord &l = d.layers[i];
        int u = l.levels[row[i]], s = layer_sel.paint_level[i];
        // Operation 0 mixes paint level s with the old level u; the others scale s by the strength
        // k and leave u to the blend function. With b = 51, s = 200 and u = 100 the mix gives 180
        // and the scaled paint 160.
        int a = op == 0 ? 255 - (k * (255 - s) + (255 - u) * b) / 255 : 255 - (b + k * (255 - s) / 255);
        int r = std::clamp(f(std::clamp(a, 0, 255), u), 0, 255);
        int t = grad_settings.dither == 0 ? layer_tone_index[i][r] : tone_stochastic31(i, r);
        // The clamp keeps the tone inside the layer's table, and a layer without tones gets 0.
        row[i] = uint8_t(std::clamp(t, 0, std::max(l.tones - 1, 0)));
    }
    return true;
}

// Returns 255 for an index beyond the palette. Callers invert the result, so such a pixel counts
// as having no ink.
int grey_red(uint32_t old)
{
    const Document &d = cur_doc;
    uint32_t i = old & 0xFFFFFF;
    if (!d.palette || int64_t(i) >= d.palette_room)
        return 255;
    return d.palette[i].r;
}

int lines_len = 0; // the density lines' length during a fill

// Clustered dots: true when the pixel takes the current colour.
bool dot_decide(int k, int x)
{
    const int g = std::clamp(grad_settings.grain, 1, 4);
    // The chance is divided by the area of a grain cell, since a hit marks a wider spot. For k =
    // 200 and grain 2 the limit is 50, so 51 of the 256 random values start a dot.
    const int lim = k / (g * g), e = sys_random() & 255;
    uint8_t *line = paint_lines[0];
    if (!line || lines_len <= 0)
        return lim >= e;
    // Wraps the column into the line for negative x as well: with length 100, x = -3 becomes 97.
    int xi = ((x % lines_len) + lines_len) % lines_len;
    // A column already marked takes the colour whatever the limit says; the random draw then
    // decides just whether the mark is renewed.
    if (line[xi]) {
        if (lim >= e)
            density_mark(x, g);
        return true;
    }
    if (lim < e)
        return false;
    line[xi] = 1;
    density_mark(x, g);
    return true;
}

uint32_t current_index() { return uint32_t(std::max(ui_current_colour(), 0)); }

// The display colour of a stored value (grey for a value beyond the display table).
uint32_t shown(uint32_t v)
{
    const Document &d = cur_doc;
    const uint32_t bits = std::clamp<uint32_t>(d.index_bits, 1, 25);
    // The display table is larger than the colour range: 8 bits give 2 * (128 + 10) = 276 entries.
    // The clamp on the bits keeps the shift valid and the read inside this size.
    const uint32_t room = 2u * ((1u << (bits - 1)) + 10);
    return d.display_table && v < room ? d.display_table[v] & 0xFFFFFF : 0x808080;
}

// Density lines of n columns for one fill; the previous length comes back.
struct DensityLines {
    int prev;
    explicit DensityLines(int n)
    {
        prev = paint_lines_init(n);
        lines_len = n;
    }
    ~DensityLines()
    {
        paint_lines_init(prev);
        // With length 0, dot_decide falls back to the plain random threshold, so it does not touch
        // lines sized for another purpose.
        lines_len = 0;
    }
};

} // namespace

// ---- tables, inks -------------------------------------------------------------------------------

void grad_tables(const StrokePoint *points, int count)
{
    // Must run again after a change of stops, settings or polygon and before grad_value or
    // grad_span_fill, which read what is prepared here.
    int x, y, w, h;
    poly_bounds(points, count, &x, &y, &w, &h);
    grad.bx0 = x;
    grad.by0 = y;
    grad.bx1 = x + w - 1;
    grad.by1 = y + h - 1;
    geo_setup(&image_geo, grad.stops, grad.n, grad.outline);
    // Switched off before the vectors are cleared, so an early return leaves direct computation
    // and not a lookup in empty tables.
    image_geo.tables = false;
    grad.col.clear();
    grad.row.clear();
    Geo &g = image_geo;
    if (grad.n < 2 || (g.kind != GRAD_LINEAR && g.kind != GRAD_RADIAL) || g.l2 <= 0 || w <= 0 || h <= 0)
        return;
    grad.col.resize(size_t(w));
    grad.row.resize(size_t(h) + 1);
    // The formula splits into an x part and a y part, so a pixel costs one addition. With the
    // direction (30,40) and l2 = 2500, a pixel 10 right and 10 down of stop 0 gets 0.12 + 0.16 =
    // 0.28.
    for (int i = 0; i < w; i++) {
        double e = double(x + i) - g.x0;
        grad.col[size_t(i)] = float(g.kind == GRAD_RADIAL ? e * e / g.l2 : g.dx * e / g.l2);
    }
    for (int i = 0; i <= h; i++) {
        double e = double(y + i) - g.y0;
        grad.row[size_t(i)] = float(g.kind == GRAD_RADIAL ? e * e / g.l2 : g.dy * e / g.l2);
    }
    g.tables = true;
    if (g.kind == GRAD_LINEAR) {
        build_profile(grad.stops, grad.n, g.l2, &grad.profile, &grad.radius);
        // The pointer is taken after the build, as assigning the vector may move its storage.
        g.profile = grad.profile.data();
        g.radius = grad.radius;
    }
}

double grad_value(int x, int y) { return value_at(image_geo, x, y); }

// Gives the index to store for one pixel. In layered mode this may add a combination to the
// document; when none can be had, or the mode is not handled, the old index stays.
uint32_t grad_ink_index(uint32_t old, int ink, int x)
{
    const int b = std::clamp(ink, 0, 255), k = 255 - b;
    const Document &d = cur_doc;
    if (dots_mode())
        return dot_decide(k, x) ? current_index() : old;
    if (d.image_mode == MODE_GREY)
        return uint32_t(std::clamp(fill_op_table[std::clamp(grad_settings.op, 0, 7)](k, 255 - grey_red(old)), 0, 255));
    if (is_layered()) {
        uint8_t row[LAYER_MAX];
        if (!new_tones(old, b, row))
            return old;
        int r = layer_find_or_add_combo(row);
        return r < 0 ? old : uint32_t(r);
    }
    return old;
}

// Makes the same decision as grad_ink_index but adds no combination: the new tones are mixed
// straight to a colour, so a preview leaves the layer table unchanged.
uint32_t grad_ink_rgb(uint32_t old, int ink, int x)
{
    const int b = std::clamp(ink, 0, 255), k = 255 - b;
    const Document &d = cur_doc;
    if (dots_mode())
        return shown(dot_decide(k, x) ? current_index() : old);
    if (d.image_mode == MODE_GREY) {
        int q = std::clamp(fill_op_table[std::clamp(grad_settings.op, 0, 7)](k, 255 - grey_red(old)), 0, 255);
        // Grey values count ink, so they are inverted for display: q = 55 gives 200, that is
        // 0xC8C8C8.
        return uint32_t(255 - q) * 0x010101u;
    }
    if (is_layered()) {
        uint8_t row[LAYER_MAX];
        if (!new_tones(old, b, row))
            return shown(old);
        if (lut_view_mode == LUT_VIEW_SINGLE_LAYER) {
            int i = std::clamp(layer_sel.last_selected, 0, d.layer_count - 1);
            int v = d.layers[i].values[row[i]];
            return uint32_t(255 - v) * 0x010101u;
        }
        uint8_t mask[LAYER_MAX];
        std::fill(mask, mask + LAYER_MAX, 1);
        int r, g, bl;
        layer_mix_combo_rgb(row, mask, &r, &g, &bl);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(bl);
    }
    return shown(old);
}

// ---- spans ------------------------------------------------------------------------------------------

void grad_span_fill(int row, int x0, int x1)
{
    Document &d = cur_doc;
    if (!d.rows || x1 < x0)
        return;
    // Done before clipping, so the density lines also advance for rows that lie outside the image.
    if (dots_mode())
        paint_lines_rotate();
    // In repeat mode coordinates beyond the image are passed on to line_get and line_put
    // unclipped.
    if (!d.repeat_mode) {
        if (row < 0 || row >= d.height)
            return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, d.width - 1);
        if (x1 < x0)
            return;
    }
    const int w = x1 - x0 + 1;
    grad.span.resize(size_t(w));
    uint32_t *px = grad.span.data();
    for (;;) {
        if (is_layered())
            layer_ensure_capacity(PAL_PAINT_STOP);
        line_get(px, row, x0, w);
        for (int i = 0; i < w; i++) {
            if (protected_index(px[i]))
                continue;
            int ink = poly_dither_round(value_at(image_geo, x0 + i, row));
            px[i] = grad_ink_index(px[i], ink, x0 + i);
        }
        // A new combination can widen the stored indices in the middle of a span. The line is then
        // read again and recomputed from the start; nothing of the abandoned pass was written,
        // because line_put follows the loop.
        if (!layer_bits_widened)
            break;
        layer_bits_widened = 0;
    }
    line_put(px, row, x0, w);
}

void grad_span_preview(int row, int x0, int x1)
{
    const int z = std::max<int>(ui_state.zoom_in, 1), W = view_canvas_w, H = view_canvas_h;
    uint32_t *store = view_stores[ui_state.overlay_level];
    // Rows and columns count cells of zoom_in pixels here, so the limits are the canvas size
    // divided by z.
    if (!store || !view_index_buffer || row < 0 || row >= H / z || x1 < x0)
        return;
    if (dots_mode())
        paint_lines_rotate();
    x0 = std::max(x0, 0);
    x1 = std::min(x1, W / z - 1);
    if (x1 < x0)
        return;
    for (int x = x0; x <= x1; x++) {
        int32_t idx = view_index_buffer[size_t(row) * size_t(W) + size_t(x)]; // one entry a cell
        if (idx < 0)
            continue;
        const uint32_t old = uint32_t(idx);
        const uint32_t c = protected_index(old) ? shown(old)
                                                : grad_ink_rgb(old, poly_dither_round(value_at(canvas_geo, x, row)), x);
        // One cell becomes a block of z by z pixels in the store: at zoom 4, cell (3,2) covers
        // columns 12 to 15 and rows 8 to 11.
        for (int j = 0; j < z; j++)
            std::fill(store + size_t(row * z + j) * size_t(W) + size_t(x * z),
                      store + size_t(row * z + j) * size_t(W) + size_t(x * z + z), c);
    }
    view_blit(x0 * z, row * z, (x1 - x0 + 1) * z, z);
}

// ---- apply and preview ----------------------------------------------------------------------------

int grad_apply()
{
    Document &d = cur_doc;
    // The check for degenerate stops must precede the table set-up and the fill, which divide by
    // the distance between the stops. The function returns 0 if nothing was filled.
    if (!d.rows || grad.n < 2 || grad.poly.size() < 3 || grad_degenerate(grad.stops))
        return 0;
    if (grad.noise.empty())
        grad_noise_table(256);
    grad_tables(grad.poly.data(), int(grad.poly.size()));
    view_refresh(VIEW_REFRESH_RECOLOR);
    if (d.image_mode == MODE_INDEXED && !pal_validate_current())
        return 0;
    DensityLines lines(d.width);
    // All spans fall between the begin and the close, so one undo takes back the whole gradient.
    undo_begin_step(1);
    poly_fill(msg_text(338), grad.poly.data(), int(grad.poly.size()), grad.flags, grad_span_fill);
    undo_close_step();
    return 1;
}

namespace {

// Maps an image point to a canvas cell, not a pixel; drawing code multiplies by zoom_in itself.
// With origin 10 and zoom_out 4, x = 110 becomes 25.
StrokePoint to_canvas(const StrokePoint &p)
{
    const int zo = std::max<int>(ui_state.zoom_out, 1);
    StrokePoint c = p;
    c.x = int(floor_div(int64_t(p.x) - ui_state.origin_x, zo));
    c.y = int(floor_div(int64_t(p.y) - ui_state.origin_y, zo));
    return c;
}

void free_canvas_stops()
{
    for (GradStop &s : canvas_stops) {
        delete[] s.points;
        s = GradStop{};
    }
}

} // namespace

void grad_preview()
{
    const int W = view_canvas_w, H = view_canvas_h;
    // The earlier preview is removed first, so the new one is not painted over it.
    overlay_stack(OVERLAY_RESTORE);
    if (grad.n < 2 || !grad_settings.preview || grad_degenerate(grad.stops) || !cur_doc.rows || W <= 0 || H <= 0) {
        grad_draw_markers();
        return;
    }
    view_blit(0, 0, W, H);
    canvas_poly.clear();
    for (const StrokePoint &p : grad.poly)
        canvas_poly.push_back(to_canvas(p));
    // A fixed seed restarts the random sequence, so redrawing an unchanged gradient shows the same
    // grain and does not flicker.
    sys_srandom(1);
    for (int k = 0; k < grad.n; k++) {
        const GradStop &s = grad.stops[k];
        // Deep copies, because the points change coordinates while the document's stops must keep
        // theirs. The slots are empty at this point, as each run frees them at its end.
        canvas_stops[k] = GradStop{new StrokePoint[size_t(s.count)], s.count, s.value};
        for (int i = 0; i < s.count; i++)
            canvas_stops[k].points[i] = to_canvas(s.points[i]);
    }
    canvas_outline.clear();
    if (grad_settings.kind == GRAD_SHAPE)
        for (const StrokePoint &p : grad.outline)
            canvas_outline.push_back(to_canvas(p));
    Geo &g = canvas_geo;
    geo_setup(&g, canvas_stops, grad.n, canvas_outline);
    g.tables = false;
    // Stops that differ in the image can fall on the same cell when zoomed out: x = 0 and x = 5
    // both give 0 at zoom_out 8 with origin 0. The fill is then skipped, as it would divide by
    // zero.
    const bool flat = g.kind != GRAD_POINTS && g.kind != GRAD_PATHS && g.l2 <= 0;
    if (!flat) {
        if (g.kind == GRAD_LINEAR) {
            build_profile(canvas_stops, grad.n, g.l2, &canvas_profile, &g.radius);
            g.profile = canvas_profile.data();
        }
        if (cur_doc.image_mode == MODE_INDEXED)
            pal_validate_current();
        const int z = std::max<int>(ui_state.zoom_in, 1);
        DensityLines lines(W / z + 1);
        if (ui_state.canvas)
            XwPush(ui_state.canvas);
        poly_fill(nullptr, canvas_poly.data(), int(canvas_poly.size()), 0, grad_span_preview);
        if (ui_state.canvas)
            XwPop();
    }
    grad_draw_markers();
    // The path indexes of canvas_geo point into these arrays, so they are freed after the fill;
    // canvas_geo must be set up again before its next use.
    free_canvas_stops();
}

void grad_draw_markers()
{
    const int W = view_canvas_w, H = view_canvas_h;
    if (grad.poly.size() >= 2)
        shape_stroke_polyline(grad.poly.data(), int(grad.poly.size()), 0x111);
    if (W > 0 && H > 0)
        view_blit(0, 0, W, H);
    if (!ui_state.canvas)
        return;
    // Stops of a single point have no path to outline; their label below is enough.
    for (int k = 0; k < grad.n; k++)
        if (grad.stops[k].count > 1)
            overlay_polygon(grad.stops[k].points, grad.stops[k].count, 6);
    const int z = std::max<int>(ui_state.zoom_in, 1);
    XwPush(ui_state.canvas);
    for (int k = 0; k < grad.n; k++) {
        StrokePoint c = to_canvas(grad.stops[k].points[0]);
        // Centres the 36 by 18 label on the middle of the stop's first cell.
        int x = c.x * z + z / 2 - 18, y = c.y * z + z / 2 - 9;
        const bool sel = k == grad.selected;
        const uint32_t outer = sel ? 0xFFFFFF : 0x000000, inner = sel ? 0x000000 : 0xFFFFFF;
        XwFillRect(x, y, 36, 18, outer);
        XwFillRect(x + 1, y + 1, 34, 16, inner);
        char text[16];
        // The label shows strength in percent, the reverse of the stored value: 0 prints 100,
        // 127.5 prints 50 and 255 prints 0.
        snprintf(text, sizeof text, "%d", int(std::lround(100 - grad.stops[k].value / 2.55)));
        XwDrawText(XwFontNormal, 0, x, y, 36, 18, text, int(outer), -1);
    }
    XwPop();
}
