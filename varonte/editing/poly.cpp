/*
 * Turns a closed polygon into horizontal spans for a callback, and measures polygons by bounds,
 * length, area and centroid. A fill stores its bounds, runs the begin hook, walks the rows by edge
 * crossings or by the traced outline, then runs the end hook. The bounds and the scan state are
 * globals, so one fill runs at a time. The blend operators at the end work on single channel
 * values and are reached by index through a table.
 */
#include "varonte/editing/poly.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/span.h"
#include "varonte/editing/grad.h"
#include "varonte/shell/status.h"
#include "varonte/editing/kern.h"
#include "varonte/document/doc.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

// Each poly_bounds call overwrites this too, so poly_fill walks its rows from a local copy.
PolyBounds poly_fill_bounds;

// The progress indicator's step request.
static const char *const PROGRESS_STEP = reinterpret_cast<const char *>(2);

void poly_bounds_set(const StrokePoint *p, int n)
{
    PolyBounds &b = poly_fill_bounds;
    b.x0 = b.y0 = INT_MAX;
    b.x1 = b.y1 = 0;
    for (int i = 0; i < n; i++) {
        b.x0 = std::min(b.x0, p[i].x);
        b.y0 = std::min(b.y0, p[i].y);
        b.x1 = std::max(b.x1, p[i].x);
        b.y1 = std::max(b.y1, p[i].y);
    }
}

// Both ends count: x from 3 to 7 gives a width of 5. The subtraction is done in 64 bits because
// two int coordinates can lie further apart than an int holds.
void poly_bounds(const StrokePoint *p, int n, int *x, int *y, int *w, int *h)
{
    poly_bounds_set(p, n);
    const PolyBounds &b = poly_fill_bounds;
    *x = b.x0;
    *y = b.y0;
    *w = int(int64_t(b.x1) - b.x0 + 1);
    *h = int(int64_t(b.y1) - b.y0 + 1);
}

// Measures the open line, without the edge from last point to first. The total is cut to a whole
// number after every edge, so three unit diagonals give 3, not 4.
int64_t poly_length(const StrokePoint *p, int n)
{
    double sum = 0;
    int64_t total = 0;
    for (int i = 1; i < n; i++) {
        double dx = double(p[i].x) - p[i - 1].x, dy = double(p[i].y) - p[i - 1].y;
        sum = double(total) + std::sqrt(dx * dx + dy * dy);
        total = int64_t(sum);
    }
    return total;
}

// Shoelace sum over the closed outline; the sign, which only tells the winding, is dropped. A
// square from (0,0) to (4,4) sums to 32 and gives 16. Below three points the length stands in for
// the area.
int64_t poly_area(const StrokePoint *p, int n)
{
    if (n < 3)
        return poly_length(p, n);
    int64_t s = 0;
    for (int i = 0; i < n; i++) {
        const StrokePoint &a = p[(i + n - 1) % n], &b = p[i];
        s += int64_t(a.x) * b.y - int64_t(b.x) * a.y;
    }
    return (s < 0 ? -s : s) / 2;
}

int poly_centroid(const StrokePoint *p, int n, int *cx, int *cy)
{
    if (n < 3)
        return 1;
    // Cross terms reach 2^62 on large designs: sums in doubles.
    double sc = 0, sx = 0, sy = 0;
    // The same sum kept exactly, so that the test for no area does not depend on rounding in the
    // doubles.
    int64_t sci = 0;
    for (int i = 0; i < n; i++) {
        const StrokePoint &a = p[(i + n - 1) % n], &b = p[i];
        int64_t c = int64_t(a.x) * b.y - int64_t(b.x) * a.y;
        sci += c;
        sc += double(c);
        sx += (double(a.x) + b.x) * double(c);
        sy += (double(a.y) + b.y) * double(c);
    }
    // The outputs are left unwritten here, as with too few points. Past this test the winding sign
    // cancels, being in both numerator and divisor.
    if (sci == 0)
        return 2;
    *cx = int(sx / (3 * sc));
    *cy = int(sy / (3 * sc));
    return 0;
}

int compare_point_yx(const void *a, const void *b)
{
    auto *p = static_cast<const StrokePoint *>(a), *q = static_cast<const StrokePoint *>(b);
    if (p->y != q->y)
        return p->y < q->y ? -1 : 1;
    if (p->x != q->x)
        return p->x < q->x ? -1 : 1;
    return 0;
}

int64_t poly_outline_steps(const StrokePoint *p, int n)
{
    int64_t sum = 0;
    for (int i = 0; i < n; i++) {
        const StrokePoint &a = p[i], &b = p[(i + 1) % n];
        sum += std::max(std::llabs(int64_t(b.x) - a.x), std::llabs(int64_t(b.y) - a.y));
    }
    return sum;
}

// Each edge starts after its first pixel, which the edge before has recorded, so corners are not
// doubled. The first pass only primes the error terms, hence steps + 1 passes for steps pixels.
// From (0,0) to (4,2) it records (1,0), (2,1), (3,1), (4,2).
int poly_trace_outline(const StrokePoint *p, int n, StrokePoint *out)
{
    int k = 0;
    for (int i = 0; i < n; i++) {
        const StrokePoint &a = p[i], &b = p[(i + 1) % n];
        int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
        int64_t adx = std::llabs(dx), ady = std::llabs(dy), steps = std::max(adx, ady);
        int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0, sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
        int64_t ex = 0, ey = 0;
        int x = a.x, y = a.y;
        for (int64_t s = 0; s <= steps && steps > 0; s++) {
            bool moved = false;
            ex += adx;
            ey += ady;
            if (ex > steps) {
                ex -= steps;
                x += sx;
                moved = true;
            }
            if (ey > steps) {
                ey -= steps;
                y += sy;
                moved = true;
            }
            if (moved)
                out[k++] = StrokePoint{x, y, 0, 0};
        }
    }
    return k;
}

namespace {
// The points are borrowed and must outlive the fill. A span callback that started another
// poly_fill would replace this state in mid-scan.
struct FillState {
    const StrokePoint *pts;
    int n;
    SpanFn span;
    std::vector<int> cross;
};
FillState fs;

// One row's spans; the pixel count handed over.
int64_t poly_scan_row(int y, bool last)
{
    std::vector<int> &c = fs.cross;
    c.clear();
    for (int i = 0; i < fs.n; i++) {
        const StrokePoint &a = fs.pts[i], &b = fs.pts[(i + 1) % fs.n];
        int xa = a.x, ya = a.y, xb = b.x, yb = b.y;
        int hi = std::max(ya, yb), lo = std::min(ya, yb);
        if (y > hi)
            continue;
        // An edge owns its top row but not its bottom one, so a vertex joining two descending
        // edges counts once. On the last row the rule is reversed, or the bottom vertices would
        // give no crossing. Horizontal edges drop out both ways.
        if (!last && y == hi)
            continue;
        if (last && y == lo)
            continue;
        if (ya == y)
            c.push_back(xa);
        else if (yb == y)
            c.push_back(xb);
        else if (y >= lo && y <= hi && ya != yb)
            c.push_back(int((int64_t(xb - int64_t(xa)) * y - int64_t(ya) * xb + int64_t(yb) * xa) /
                            (int64_t(yb) - ya)));
    }
    std::sort(c.begin(), c.end());
    int64_t count = 0;
    int prev = INT_MIN;
    // An odd crossing count (degenerate input) leaves the last one unpaired.
    for (size_t k = 0; k + 1 < c.size(); k += 2) {
        int x0 = c[k], x1 = c[k + 1];
        // Keeps touching spans from painting a pixel twice: crossings 2, 5, 5, 9 become 2..5 and
        // 6..9. Crossings 3, 3, 3, 3 give 3..3 and then the empty 4..3, which adds nothing to the
        // count.
        if (prev != INT_MIN && x0 <= prev)
            x0 = prev + 1;
        fs.span(y, x0, x1);
        if (x1 >= x0)
            count += int64_t(x1) - x0 + 1;
        prev = std::max(prev, x1);
    }
    return count;
}
// An outline reaching far past the largest design (numbers from outside) is refused: its rows
// would take minutes to walk. Callers fill in design or output coordinates alike.
bool fill_extent_ok(const PolyBounds &b)
{
    return int64_t(b.x1) - b.x0 <= 4 * int64_t(DOC_MAX_WIDTH) && int64_t(b.y1) - b.y0 <= 4 * int64_t(DOC_MAX_HEIGHT);
}
} // namespace

// The bounds must be set before the begin hook, which reads them, and the extent test must come
// before it too, so that a refused outline leaves no hook open.
void poly_fill(const char *title, const StrokePoint *points, int count, int flags, SpanFn span)
{
    if (!span || count < 1 || !points)
        return;
    // A closing point that repeats the first is dropped for the whole fill.
    if (count > 1 && points[count - 1].x == points[0].x && points[count - 1].y == points[0].y)
        count--;
    fs.pts = points;
    fs.n = count;
    fs.span = span;
    poly_bounds_set(points, count);
    PolyBounds b = poly_fill_bounds;
    if (!fill_extent_ok(b))
        return;
    bool overlay = flags & SHAPE_OVERLAY;
    if (!overlay)
        fill_begin_hook(0);
    bool soft = brush_settings.hardness != 0 && !overlay;
    if (soft)
        paint_soft_edge_init(points, count, 1, b.x0, 0, int(int64_t(b.x1) - b.x0 + 1), brush_settings.hardness, 255);
    bool progress = (!(flags & 0x300) && title && *title) || span == grad_span_fill;
    // The area is only an estimate of the pixels to come, since spans include both ends; the
    // counts are capped to fit an int.
    if (progress)
        ui_progress(title ? title : "", int(std::min<int64_t>(poly_area(points, count), INT_MAX)));
    int64_t filled = 0;
    bool cancelled = false;
    // Hull mode paints one span per row from the leftmost to the rightmost outline pixel, so
    // notches and holes are covered as well.
    if (flags & SHAPE_HULL) {
        int64_t steps = poly_outline_steps(points, count);
        // An outline of more points than any design's outline is not traced.
        if (steps >= 2 && steps <= 4 * (int64_t(DOC_MAX_WIDTH) + DOC_MAX_HEIGHT)) {
            std::vector<StrokePoint> px(size_t(steps) + 1);
            int k = poly_trace_outline(points, count, px.data());
            std::sort(px.begin(), px.begin() + k,
                      [](const StrokePoint &p, const StrokePoint &q) { return compare_point_yx(&p, &q) < 0; });
            int i = 0;
            while (i < k && !cancelled) {
                int y = px[size_t(i)].y, x0 = px[size_t(i)].x, x1 = x0;
                while (i < k && px[size_t(i)].y == y)
                    x1 = px[size_t(i++)].x;
                span(y, x0, x1);
                filled += int64_t(x1) - x0 + 1;
                if (progress && ui_progress(PROGRESS_STEP, int(std::min<int64_t>(filled, INT_MAX))))
                    cancelled = true;
            }
        }
    } else {
        fs.cross.reserve(size_t(count) * 2 + 2);
        for (int y = b.y0; y < b.y1 && !cancelled; y++) {
            filled += poly_scan_row(y, false);
            if (progress && ui_progress(PROGRESS_STEP, int(std::min<int64_t>(filled, INT_MAX))))
                cancelled = true;
            XwNop();
        }
        // The bottom row needs the reversed edge rule, so the loop above stops short of it.
        if (!cancelled && b.y0 <= b.y1)
            poly_scan_row(b.y1, true);
    }
    fs.cross.clear();
    fs.cross.shrink_to_fit();
    if (progress)
        ui_progress_end();
    if (soft)
        paint_soft_edge_init(nullptr, 0, 1, 0, 0, 0, 0, 255);
    // Reached after a cancelled fill as well, which keeps the hooks paired.
    if (!overlay)
        fill_end_hook();
}

// The margin widens the box on all four sides. paint_span_kind has to stay the same until
// fill_end_hook, or kern_line_begin and kern_line_end no longer pair up.
void fill_begin_hook(int margin)
{
    linekern_reset();
    if (paint_span_kind == 4) {
        const PolyBounds &b = poly_fill_bounds;
        kern_line_begin(b.y0 - margin, b.x0 - margin, b.x1 + margin, b.y1 + margin);
    }
}

void fill_end_hook()
{
    if (paint_cb.finish)
        paint_cb.finish();
    if (paint_span_kind == 4)
        kern_line_end();
}

int blend_copy(int a, int) { return a; }
int blend_min(int a, int b) { return std::min(a, b); }
int blend_max(int a, int b) { return std::max(a, b); }
int blend_add(int a, int b) { return std::min(a + b, 255); }
// Takes the new value from the old, not the reverse: new 50 on old 200 leaves 150.
int blend_subtract(int a, int b) { return std::max(b - a, 0); }
int blend_multiply(int a, int b) { return a * b / 255; }
// Multiplies the inverted values: 100 and 200 give 255 - 155 * 55 / 255 = 222.
int blend_screen(int a, int b) { return 255 - (255 - a) * (255 - b) / 255; }

// The position is the operator's number, so the order must hold; 0 and 1 both copy, and an index
// has to be within 0..7.
const BlendOp fill_op_table[8] = {blend_copy, blend_copy, blend_min, blend_max,
                                  blend_add, blend_subtract, blend_multiply, blend_screen};
