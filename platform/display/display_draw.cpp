// Software drawing into the 32-bit buffers of top-level windows. Every shape is cut
// into horizontal spans, and every span is cut by the window's visible region (its
// client area inside its ancestors, less the siblings above it and, with clip-children,
// its own children) and by the drawing state's clip rectangle.
#include "platform/display/display_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Carries one drawing call from start to finish. A public drawing function first lets begin
// resolve the window and work out the clip list, and gives up if begin returns false. It then
// sends rows in client coordinates through span, which adds ox and oy, writes the visible pieces
// and has mark grow the bounds. Last comes end, which hands those bounds to the top-level window
// as dirty area; without it the pixels would change but no damage would be recorded. The setters
// only store state in the DpyDC, which later drawing calls read.
struct Target {
    DpyWin *top = nullptr;
    int ox = 0, oy = 0;               // client origin in the buffer
    std::vector<DpyRect> clip;        // buffer coordinates
    DpyRect box{0, 0, 0, 0};          // bounds of what was drawn, buffer coordinates
    bool drew = false;
};

// Cuts c out of each rectangle in the list, replacing a hit one with up to four pieces: full-width
// strips above and below, then the parts left and right of c. For r {0,0,10,10} and c {2,3,4,5}
// they are {0,0,10,3}, {0,8,10,2}, {0,3,2,5} and {6,3,4,5}. The pieces never overlap, so a list
// that starts disjoint stays disjoint and no pixel is visited twice in one span, which matters
// when blending.
void subtract(std::vector<DpyRect> &rs, const DpyRect &c)
{
    std::vector<DpyRect> out;
    for (const DpyRect &r : rs) {
        int l = std::max(r.x, c.x), t = std::max(r.y, c.y);
        int rr = std::min(r.x + r.w, c.x + c.w), b = std::min(r.y + r.h, c.y + c.h);
        // No overlap, or edges that only touch: the rectangle is kept whole.
        if (rr <= l || b <= t) {
            out.push_back(r);
            continue;
        }
        if (t > r.y)
            out.push_back({r.x, r.y, r.w, t - r.y});
        if (b < r.y + r.h)
            out.push_back({r.x, b, r.w, r.y + r.h - b});
        if (l > r.x)
            out.push_back({r.x, t, l - r.x, b - t});
        if (rr < r.x + r.w)
            out.push_back({rr, t, r.x + r.w - rr, b - t});
    }
    rs.swap(out);
}

// An empty result is always all zeros, so callers need to test only the width.
DpyRect intersect(const DpyRect &a, const DpyRect &b)
{
    int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    int r = std::min(a.x + a.w, b.x + b.w), btm = std::min(a.y + a.h, b.y + b.h);
    if (r <= l || btm <= t)
        return {0, 0, 0, 0};
    return {l, t, r - l, btm - t};
}

// Fills t for the DC's window and returns false when nothing can be drawn, in which case t must
// not be used. The clip starts as one rectangle and is narrowed by ancestors, the DC's clip and
// the buffer size before siblings and children are subtracted, so the list grows only as far as
// overlaps demand.
bool begin(DpyDC *dc, Target &t)
{
    DpyWin *w = dpy_win(dc->win);
    if (!w || !dpy_shown(w))
        return false;
    t.top = dpy_top_of(w);
    // Non-client drawing is limited to top-level windows and to the strip of nc_top rows at the
    // top of the buffer. The origin stays at 0,0, so here coordinates, including the DC's clip,
    // are buffer coordinates rather than client ones.
    if (dc->nonclient) {
        if (w->parent || w->nc_top <= 0)
            return false;
        t.ox = t.oy = 0;
        DpyRect s = intersect({0, 0, w->bw, w->nc_top}, {0, 0, w->bw, w->bh});
        if (dc->has_clip)
            s = intersect(s, dc->clip);
        if (s.w <= 0)
            return false;
        t.clip.assign(1, s);
        return true;
    }
    dpy_buffer_origin(w, &t.ox, &t.oy);
    DpyRect r{t.ox, t.oy, w->rect.w, w->rect.h};
    for (DpyWin *a = w->parent; a; a = a->parent) {
        int ax, ay;
        dpy_buffer_origin(a, &ax, &ay);
        r = intersect(r, {ax, ay, a->rect.w, a->rect.h});
    }
    if (dc->has_clip)
        r = intersect(r, {t.ox + dc->clip.x, t.oy + dc->clip.y, dc->clip.w, dc->clip.h});
    // span indexes the pixel buffer without a bounds check of its own and relies on this cut to
    // keep rows and columns inside bw by bh.
    r = intersect(r, {0, 0, t.top->bw, t.top->bh});
    if (r.w <= 0)
        return false;
    t.clip.assign(1, r);
    // siblings above, at every level
    for (DpyWin *a = w; a->parent; a = a->parent) {
        auto &sib = a->parent->children;
        // The children list runs from bottom to top, so only entries after a can cover it. The
        // window must be present in its parent's list, because the loop steps past the found entry
        // at once.
        auto it = std::find(sib.begin(), sib.end(), a);
        for (++it; it != sib.end(); ++it)
            if ((*it)->visible) {
                int sx, sy;
                dpy_buffer_origin(*it, &sx, &sy);
                subtract(t.clip, {sx, sy, (*it)->rect.w, (*it)->rect.h});
            }
    }
    // Without this style the window paints over the area of its own children.
    if (w->style & DPY_WS_CLIPCHILDREN)
        for (DpyWin *c : w->children)
            if (c->visible) {
                int cx, cy;
                dpy_buffer_origin(c, &cx, &cy);
                subtract(t.clip, {cx, cy, c->rect.w, c->rect.h});
            }
    // The list may have become empty if siblings or children cover the window completely.
    return !t.clip.empty();
}

// Merges the drawn bounds into the top-level window's dirty rectangle. The result is one bounding
// box, so two small distant changes also mark the area between them. A call whose spans were all
// clipped away leaves the dirty state alone.
void end(Target &t)
{
    if (!t.drew)
        return;
    DpyWin *w = t.top;
    if (w->dirty) {
        int l = std::min(w->dirty_rect.x, t.box.x), tp = std::min(w->dirty_rect.y, t.box.y);
        int r = std::max(w->dirty_rect.x + w->dirty_rect.w, t.box.x + t.box.w);
        int b = std::max(w->dirty_rect.y + w->dirty_rect.h, t.box.y + t.box.h);
        w->dirty_rect = {l, tp, r - l, b - tp};
    } else {
        // When dirty is false the old dirty_rect is ignored and replaced, not merged.
        w->dirty = true;
        w->dirty_rect = t.box;
    }
}

// Grows the bounds by one buffer row piece, x1 exclusive. The first piece replaces the box, since
// merging with its initial zeros would stretch it to the buffer's corner.
void mark(Target &t, int x0, int y, int x1)
{
    DpyRect r{x0, y, x1 - x0, 1};
    if (!t.drew) {
        t.box = r;
        t.drew = true;
        return;
    }
    int l = std::min(t.box.x, r.x), tp = std::min(t.box.y, r.y);
    int rr = std::max(t.box.x + t.box.w, r.x + r.w), b = std::max(t.box.y + t.box.h, r.y + r.h);
    t.box = {l, tp, rr - l, b - tp};
}

// Calls f(buffer row pointer, bx0, bx1, client x0) for every visible piece of the
// client span [x0, x1) on client row y.
template <class F> void span(Target &t, int y, int x0, int x1, F f)
{
    if (x1 <= x0)
        return;
    int by = y + t.oy, bx0 = x0 + t.ox, bx1 = x1 + t.ox;
    for (const DpyRect &c : t.clip) {
        if (by < c.y || by >= c.y + c.h)
            continue;
        // One client row may yield several pieces, or none, so f can run more than once per row
        // and l may lie in the middle of the span. Callbacks that read source data therefore work
        // out their column from l and t.ox and must not assume they start at x0.
        int l = std::max(bx0, c.x), r = std::min(bx1, c.x + c.w);
        if (r <= l)
            continue;
        uint32_t *row = t.top->buf.data() + (size_t)by * t.top->bw;
        f(row, l, r);
        mark(t, l, by, r);
    }
}

void solid(Target &t, int y, int x0, int x1, uint32_t c)
{
    span(t, y, x0, x1, [&](uint32_t *row, int l, int r) { std::fill(row + l, row + r, c & 0xFFFFFF); });
}

// Fills a span with the pattern if one is set, otherwise with the solid brush colour. The tile is
// anchored at the client origin, not at the shape, so neighbouring shapes join without a seam.
void brush_span(Target &t, DpyDC *dc, int y, int x0, int x1)
{
    if (dc->pattern.empty()) {
        solid(t, y, x0, x1, dc->brush);
        return;
    }
    int pw = dc->pattern_w, ph = dc->pattern_h;
    // C++ remainders keep the sign of the dividend, and y has not been clipped yet, so it may be
    // negative. With ph 8 and y -1 this gives -1, then 7, then row 7.
    int py = ((y % ph) + ph) % ph;
    const uint32_t *prow = dc->pattern.data() + (size_t)py * pw;
    span(t, y, x0, x1, [&](uint32_t *row, int l, int r) {
        for (int bx = l; bx < r; bx++) {
            int cx = bx - t.ox;
            row[bx] = prow[((cx % pw) + pw) % pw] & 0xFFFFFF;
        }
    });
}

// Dash patterns of 1-pixel pens: lengths of on and off runs.
const int dot_pattern[] = {3, 3};
// Even entries are drawn and odd ones are gaps; plot depends on this order and on the counts 2 and
// 6.
const int dashdotdot_pattern[] = {9, 3, 3, 3, 3, 3};

// Pen state for one outline. Using the same PenWalk for successive lines keeps the dash phase
// running across corners; a new one restarts it.
struct PenWalk {
    DpyDC *dc;
    Target *t;
    int pos = 0; // step in the pattern, continues along a polyline
    void plot(int x, int y)
    {
        uint32_t c = dc->pen;
        if (dc->pen_style == DPY_PEN_NULL)
            return;
        if (dc->pen_style == DPY_PEN_DOT || dc->pen_style == DPY_PEN_DASHDOTDOT) {
            const int *p = dc->pen_style == DPY_PEN_DOT ? dot_pattern : dashdotdot_pattern;
            int n = dc->pen_style == DPY_PEN_DOT ? 2 : 6, total = 0;
            for (int i = 0; i < n; i++)
                total += p[i];
            // Finds the run that holds this step. For the second pattern the total is 24; step 13
            // leaves 4 after the first 9, then 1 after the next 3, so it falls in entry 2, which
            // is drawn.
            int k = pos % total, i = 0;
            // Counted before any clipping, so covering part of a line does not shift its dashes.
            pos++;
            while (k >= p[i]) {
                k -= p[i];
                i++;
            }
            // Gaps stay untouched in transparent mode and are painted in the background colour in
            // opaque mode.
            if (i & 1) {
                if (dc->bk_mode != DPY_BK_OPAQUE)
                    return;
                c = dc->bk;
            }
        }
        solid(*t, y, x, x + 1, c);
    }
    // Integer error stepping along the longer axis. The end point is not plotted, so joined lines
    // plot their shared corner once, and a line of zero length draws nothing.
    void line(int x1, int y1, int x2, int y2)
    {
        int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
        int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
        int x = x1, y = y1;
        if (dx >= dy) {
            int err = 2 * dy - dx;
            for (int i = 0; i < dx; i++) {
                plot(x, y);
                // Exact ties go to the larger y whichever way the line runs, so both directions
                // choose the same pixels between the ends. From 0,0 to 4,2 it plots 0,0, 1,1, 2,1
                // and 3,2; the way back also passes 3,2, 2,1 and 1,1.
                if (err > 0 || (err == 0 && sy > 0)) {
                    y += sy;
                    err -= 2 * dx;
                }
                err += 2 * dy;
                x += sx;
            }
        } else {
            int err = 2 * dx - dy;
            for (int i = 0; i < dy; i++) {
                plot(x, y);
                // The same tie rule for steep lines, towards the larger x.
                if (err > 0 || (err == 0 && sx > 0)) {
                    x += sx;
                    err -= 2 * dy;
                }
                err += 2 * dx;
                y += sy;
            }
        }
    }
};

} // namespace

uint32_t dpy_sys_color(int which)
{
    // Indexed by the DPY_COLOR_ constants, so the entries must stay in their order.
    static const uint32_t colors[DPY_COLOR_COUNT] = {
        0xD4D0C8, // button face
        0xFFFFFF, // highlight edge
        0xD4D0C8, // light
        0x808080, // shadow
        0x404040, // dark shadow
        0x0A246A, // selection
        0xFFFFFF, // selection text
        0x0A246A, // active caption
        0xFFFFFF, // window
        0x000000, // window text
        0xD4D0C8, // menu
        0x000000, // menu text
    };
    // An index out of range gives black, not an error.
    return which >= 0 && which < DPY_COLOR_COUNT ? colors[which] : 0;
}

// Returns the window's own drawing state, not a copy. Pen, brush, clip and other settings thus
// persist between calls, the caller must not free it, and an unknown id gives null.
DpyDC *dpy_get_dc(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w ? &w->dc : nullptr;
}

DpyWindow dpy_dc_window(DpyDC *dc)
{
    return dc ? dc->win : 0;
}

void dpy_set_pen(DpyDC *dc, int style, uint32_t rgb)
{
    dc->pen_style = style;
    dc->pen = rgb & 0xFFFFFF;
}

void dpy_set_brush(DpyDC *dc, uint32_t rgb)
{
    dc->brush = rgb & 0xFFFFFF;
    // An empty pattern is what makes brush_span use the solid colour.
    dc->pattern.clear();
}

// Copies w * h pixels, rows packed without padding, so the caller may release its array
// afterwards. Null pixels or an empty size drop the pattern and bring back the solid brush.
void dpy_set_pattern_brush(DpyDC *dc, const uint32_t *pixels, int w, int h)
{
    if (!pixels || w <= 0 || h <= 0) {
        dc->pattern.clear();
        return;
    }
    dc->pattern.assign(pixels, pixels + (size_t)w * h);
    dc->pattern_w = w;
    dc->pattern_h = h;
}

void dpy_set_text_color(DpyDC *dc, uint32_t rgb)
{
    dc->text = rgb & 0xFFFFFF;
}

void dpy_set_bk(DpyDC *dc, int mode, uint32_t rgb)
{
    dc->bk_mode = mode;
    dc->bk = rgb & 0xFFFFFF;
}

void dpy_select_font(DpyDC *dc, DpyFont *font)
{
    dc->font = font ? font : dpy_default_font();
}

// Null removes the clip, whereas an empty rectangle keeps it and suppresses drawing. The rectangle
// is copied and is relative to the client origin, or to the buffer for non-client drawing.
void dpy_set_clip(DpyDC *dc, const DpyRect *r)
{
    dc->has_clip = r != nullptr;
    if (r)
        dc->clip = *r;
}

void dpy_fill_rect(DpyDC *dc, int x, int y, int w, int h, uint32_t rgb)
{
    Target t;
    if (w <= 0 || h <= 0 || !begin(dc, t))
        return;
    for (int j = y; j < y + h; j++)
        solid(t, j, x, x + w, rgb);
    end(t);
}

void dpy_fill_rect_brush(DpyDC *dc, int x, int y, int w, int h)
{
    Target t;
    if (w <= 0 || h <= 0 || !begin(dc, t))
        return;
    for (int j = y; j < y + h; j++)
        brush_span(t, dc, j, x, x + w);
    end(t);
}

// Borrows the DC's brush for one fill. The old pattern is swapped out and back instead of copied,
// and its size must be restored with it, because brush_span uses the two together.
void dpy_fill_rect_pattern(DpyDC *dc, int x, int y, int w, int h, const uint32_t *pixels, int pw, int ph)
{
    if (!pixels || pw <= 0 || ph <= 0)
        return;
    std::vector<uint32_t> saved;
    saved.swap(dc->pattern);
    int sw = dc->pattern_w, sh = dc->pattern_h;
    dpy_set_pattern_brush(dc, pixels, pw, ph);
    dpy_fill_rect_brush(dc, x, y, w, h);
    dc->pattern.swap(saved);
    dc->pattern_w = sw;
    dc->pattern_h = sh;
}

void dpy_line(DpyDC *dc, int x1, int y1, int x2, int y2)
{
    Target t;
    if (!begin(dc, t))
        return;
    PenWalk p{dc, &t};
    p.line(x1, y1, x2, y2);
    end(t);
}

// xy holds n pairs of x and y. A single PenWalk covers all segments, and the very last point stays
// unplotted, as line leaves out its end.
void dpy_polyline(DpyDC *dc, const int16_t *xy, int n)
{
    Target t;
    if (!xy || n < 2 || !begin(dc, t))
        return;
    PenWalk p{dc, &t};
    for (int i = 1; i < n; i++)
        p.line(xy[2 * i - 2], xy[2 * i - 1], xy[2 * i], xy[2 * i + 1]);
    end(t);
}

// Fills with the brush, then draws the closed outline with the pen over it, so the order decides
// who owns the border pixels. With two points the fill is empty and only the outline remains.
void dpy_polygon(DpyDC *dc, const int16_t *xy, int n)
{
    Target t;
    if (!xy || n < 2 || !begin(dc, t))
        return;
    int ymin = xy[1], ymax = xy[1];
    for (int i = 1; i < n; i++) {
        ymin = std::min(ymin, (int)xy[2 * i + 1]);
        ymax = std::max(ymax, (int)xy[2 * i + 1]);
    }
    std::vector<double> xs;
    // Even-odd fill sampled at pixel centres; a pixel is in when its centre lies inside.
    for (int y = ymin; y < ymax; y++) {
        double cy = y + 0.5;
        xs.clear();
        for (int i = 0; i < n; i++) {
            int j = (i + 1) % n;
            double ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * j], by = xy[2 * j + 1];
            // Vertices have whole coordinates and cy ends in .5, so a scan line never passes
            // through a vertex. Horizontal edges never match, which keeps the division from being
            // by zero, and a closed outline always gives an even number of crossings.
            if ((ay <= cy && by > cy) || (by <= cy && ay > cy))
                xs.push_back(ax + (cy - ay) * (bx - ax) / (by - ay));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Rounds to the first pixel whose centre is at or right of the crossing, with x1
            // exclusive. Crossings at 2.0 and 5.0 give 2 and 5, so pixels 2, 3 and 4 are filled,
            // and polygons sharing an edge do not both claim a pixel.
            int x0 = (int)std::ceil(xs[k] - 0.5), x1 = (int)std::ceil(xs[k + 1] - 0.5);
            brush_span(t, dc, y, x0, x1);
        }
    }
    PenWalk p{dc, &t};
    for (int i = 0; i < n; i++) {
        int j = (i + 1) % n;
        p.line(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]);
    }
    end(t);
}

// Draws the ellipse inscribed in the rectangle, with r and b exclusive. The inclusive ends of each
// row are computed once in L and R, so fill and outline agree exactly. The outline uses solid, so
// dashed pen styles come out unbroken here.
void dpy_ellipse(DpyDC *dc, int l, int tp, int r, int b)
{
    Target t;
    if (r <= l || b <= tp || !begin(dc, t))
        return;
    int rows = b - tp;
    std::vector<int> L(rows), R(rows);
    double cx = (l + r) / 2.0, cy = (tp + b) / 2.0, ax = (r - l) / 2.0, ay = (b - tp) / 2.0;
    for (int i = 0; i < rows; i++) {
        double dy = (tp + i + 0.5 - cy) / ay;
        double half = ax * std::sqrt(std::max(0.0, 1.0 - dy * dy));
        // Keeps the pixels whose centres lie within the half width. In a 4 by 4 box the top row
        // has half about 1.32 around centre 2, giving columns 1 to 2; the next has about 1.94,
        // giving 0 to 3.
        int x0 = (int)std::ceil(cx - half - 0.5), x1 = (int)std::floor(cx + half - 0.5);
        // A row too narrow to contain a centre gets the middle column, or the left one of the two
        // middle columns when the width is even.
        if (x1 < x0) // keep every row non-empty so the outline closes
            x0 = x1 = (int)std::floor(cx - 0.5 + 0.5 * ((r - l) % 2 ? 1 : 0));
        L[i] = x0;
        R[i] = x1;
    }
    for (int i = 0; i < rows; i++)
        brush_span(t, dc, tp + i, L[i], R[i] + 1);
    if (dc->pen_style != DPY_PEN_NULL) {
        for (int i = 0; i < rows; i++) {
            int y = tp + i;
            // The end rows are drawn whole to cap the shape. This also keeps the neighbour lookups
            // below within the arrays, even with one or two rows.
            if (i == 0 || i == rows - 1) {
                solid(t, y, L[i], R[i] + 1, dc->pen);
                continue;
            }
            int ln = std::max(L[i - 1], L[i + 1]), rn = std::min(R[i - 1], R[i + 1]);
            // Extends each side up to the column before the narrower neighbour begins, so that
            // flat parts have no holes. If L is 5 above, 2 here and 1 below, columns 2 to 4 are
            // drawn.
            int le = std::max(L[i], ln - 1), rs = std::min(R[i], rn + 1);
            solid(t, y, L[i], le + 1, dc->pen);
            solid(t, y, rs, R[i] + 1, dc->pen);
        }
    }
    end(t);
}

void dpy_frame(DpyDC *dc, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    Target t;
    if (!begin(dc, t))
        return;
    PenWalk p{dc, &t};
    int r = x + w - 1, b = y + h - 1;
    // A frame one pixel thick would be walked out and back, plotting pixels twice and disturbing
    // the dashes, and a 1 by 1 frame would consist of four empty lines. Plotting directly avoids
    // both.
    if (w == 1 || h == 1) {
        for (int j = y; j <= b; j++)
            for (int i = x; i <= r; i++)
                p.plot(i, j);
        end(t);
        return;
    }
    // The four lines run head to tail, each leaving its end to the next, so every corner is
    // plotted once and the dash phase runs round the frame.
    p.line(x, y, r, y);
    p.line(r, y, r, b);
    p.line(r, b, x, b);
    p.line(x, b, x, y);
    end(t);
}

// One ring of a classic edge: top and left in `tl`, bottom and right in `br`.
static void ring(Target &t, int l, int tp, int r, int b, int flags, uint32_t tl, uint32_t br)
{
    if (r <= l || b <= tp)
        return;
    // The top line stops a pixel short of r and the left one a pixel short of b, leaving the top
    // right and bottom left corners to the br colour.
    if (flags & DPY_BF_TOP)
        solid(t, tp, l, r - 1, tl);
    if (flags & DPY_BF_LEFT)
        for (int y = tp; y < b - 1; y++)
            solid(t, y, l, l + 1, tl);
    if (flags & DPY_BF_BOTTOM)
        solid(t, b - 1, l, r, br);
    if (flags & DPY_BF_RIGHT)
        for (int y = tp; y < b; y++)
            solid(t, y, r - 1, r, br);
}

// Draws two nested rings and, if asked, the face inside. The soft flag swaps the outer and inner
// top-left tones of raised and sunken edges; etched edges ignore it.
void dpy_draw_edge(DpyDC *dc, int x, int y, int w, int h, int edge, int flags)
{
    Target t;
    if (w <= 0 || h <= 0 || !begin(dc, t))
        return;
    uint32_t hi = dpy_sys_color(DPY_COLOR_BTNHILIGHT), lt = dpy_sys_color(DPY_COLOR_BTNLIGHT);
    uint32_t sh = dpy_sys_color(DPY_COLOR_BTNSHADOW), dk = dpy_sys_color(DPY_COLOR_BTNDKSHADOW);
    bool soft = flags & DPY_BF_SOFT;
    uint32_t o_tl, o_br, i_tl, i_br;
    switch (edge) {
    case DPY_EDGE_SUNKEN:
        o_tl = soft ? dk : sh;
        o_br = hi;
        i_tl = soft ? sh : dk;
        i_br = lt;
        break;
    case DPY_EDGE_ETCHED:
        o_tl = sh;
        o_br = hi;
        i_tl = hi;
        i_br = sh;
        break;
    default: // raised
        o_tl = soft ? hi : lt;
        o_br = dk;
        i_tl = soft ? lt : hi;
        i_br = sh;
        break;
    }
    int l = x, tp = y, r = x + w, b = y + h;
    ring(t, l, tp, r, b, flags, o_tl, o_br);
    // Only sides that were drawn move inwards, so the inner ring reaches the rectangle's border
    // where a side is omitted. With all sides on, a 20 by 10 box at 0,0 gets its inner ring from
    // 1,1 to 19,9 and its face from 2,2 to 18,8, ends exclusive.
    if (flags & DPY_BF_LEFT)
        l++;
    if (flags & DPY_BF_TOP)
        tp++;
    if (flags & DPY_BF_RIGHT)
        r--;
    if (flags & DPY_BF_BOTTOM)
        b--;
    ring(t, l, tp, r, b, flags, i_tl, i_br);
    if (flags & DPY_BF_MIDDLE) {
        if (flags & DPY_BF_LEFT)
            l++;
        if (flags & DPY_BF_TOP)
            tp++;
        if (flags & DPY_BF_RIGHT)
            r--;
        if (flags & DPY_BF_BOTTOM)
            b--;
        for (int j = tp; j < b; j++)
            solid(t, j, l, r, dpy_sys_color(DPY_COLOR_BTNFACE));
    }
    end(t);
}

// Expands a 1-bit image, with stride counted in bytes. A negative bg leaves clear bits
// transparent; the 64-bit type lets any 32-bit colour value stay non-negative.
void dpy_mono_blit(DpyDC *dc, int x, int y, int w, int h, const uint8_t *bits, int stride, bool lsb_first,
                   uint32_t fg, int64_t bg)
{
    Target t;
    if (!bits || w <= 0 || h <= 0 || !begin(dc, t))
        return;
    for (int j = 0; j < h; j++) {
        const uint8_t *row = bits + (size_t)j * stride;
        span(t, y + j, x, x + w, [&](uint32_t *out, int l, int r) {
            for (int bx = l; bx < r; bx++) {
                int i = bx - t.ox - x;
                // Column 10 is in byte 1: bit 2 when the lowest bit comes first, bit 5 when the
                // highest does.
                int bit = lsb_first ? (row[i >> 3] >> (i & 7)) & 1 : (row[i >> 3] >> (7 - (i & 7))) & 1;
                if (bit)
                    out[bx] = fg & 0xFFFFFF;
                else if (bg >= 0)
                    out[bx] = (uint32_t)bg & 0xFFFFFF;
            }
        });
    }
    end(t);
}

// Copies pixels without blending. src_stride counts pixels, not bytes, and src must not overlap
// the window's buffer, since memcpy does not allow it.
void dpy_blit32(DpyDC *dc, int dx, int dy, int w, int h, const uint32_t *src, int src_stride)
{
    Target t;
    if (!src || w <= 0 || h <= 0 || !begin(dc, t))
        return;
    for (int j = 0; j < h; j++) {
        const uint32_t *row = src + (size_t)j * src_stride;
        span(t, dy + j, dx, dx + w, [&](uint32_t *out, int l, int r) {
            memcpy(out + l, row + (l - t.ox - dx), (size_t)(r - l) * 4);
        });
    }
    end(t);
}

// Text: glyph coverage is blended over the buffer; an opaque background fills the cell first.
struct DpyGlyphSink {
    Target *t;
};

// Opens no Target here, because glyphs reach the buffer through dpy_draw_coverage, which runs
// begin and end for each one.
void dpy_text_out(DpyDC *dc, int x, int y, const char *text, int len)
{
    if (!text || len <= 0)
        return;
    dpy_font_draw(dc, x, y, text, len);
}

// Used by the font code to put one glyph's coverage at client x, y.
void dpy_draw_coverage(DpyDC *dc, int x, int y, int w, int h, const uint8_t *cov, int pitch, uint32_t fg)
{
    Target t;
    if (w <= 0 || h <= 0 || !begin(dc, t))
        return;
    uint32_t fr = (fg >> 16) & 0xFF, fgc = (fg >> 8) & 0xFF, fb = fg & 0xFF;
    for (int j = 0; j < h; j++) {
        const uint8_t *row = cov + (size_t)j * pitch;
        span(t, y + j, x, x + w, [&](uint32_t *out, int l, int r) {
            for (int bx = l; bx < r; bx++) {
                // Coverage runs from 0, which leaves the pixel alone, to 255, which gives exactly
                // the text colour.
                uint32_t a = row[bx - t.ox - x];
                if (!a)
                    continue;
                uint32_t d = out[bx];
                uint32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
                // The signed step may be negative; adding it to the unsigned channel wraps back to
                // the right value. From 200 towards 100 at coverage 128 the step is -50, giving
                // 150. The result stays between the old and new values, so it cannot spill into
                // the next channel.
                dr += ((int)fr - (int)dr) * (int)a / 255;
                dg += ((int)fgc - (int)dg) * (int)a / 255;
                db += ((int)fb - (int)db) * (int)a / 255;
                out[bx] = (dr << 16) | (dg << 8) | db;
            }
        });
    }
    end(t);
}

// Reads the shared top-level buffer at the window's client position. The visible region is not
// consulted, so a spot covered by another window returns what was drawn there last.
uint32_t dpy_read_pixel(DpyWindow id, int x, int y)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return 0xFF000000u;
    DpyWin *top = dpy_top_of(w);
    int ox, oy;
    dpy_buffer_origin(w, &ox, &oy);
    int bx = ox + x, by = oy + y;
    // The same value reports an unknown window and a point outside the buffer.
    if (bx < 0 || by < 0 || bx >= top->bw || by >= top->bh)
        return 0xFF000000u;
    return top->buf[(size_t)by * top->bw + bx];
}
