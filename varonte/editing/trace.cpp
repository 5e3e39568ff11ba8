#include "varonte/editing/trace.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <new>
#include <vector>

namespace {
const int step_x[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int step_y[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct TraceState {
    int x = 0, y = 0;
    uint32_t target = 0;
    std::vector<uint8_t> chain; // directions of the contour steps
    int end_x = 0, end_y = 0;   // where the walk ended: the start, or the start modulo the repeat
} ts;

uint32_t value_mask()
{
    const SegmentFormat *f = seg_format_current;
    return f->variant ? f->index_mask : f->value_mask;
}

// Same pixel, modulo the repeat when it is on.
bool same_pixel(int x0, int y0, int x1, int y1)
{
    if (!cur_doc.repeat_mode)
        return x0 == x1 && y0 == y1;
    view_repeat_wrap(&x0, &y0);
    view_repeat_wrap(&x1, &y1);
    return x0 == x1 && y0 == y1;
}

// Whether stored value v belongs to the region.
int value_matches(uint32_t v)
{
    v &= value_mask();
    const uint32_t t = ts.target;
    if (v == t)
        return 1;
    switch (cur_doc.image_mode) {
    case MODE_GREY: return float(t) < 2.0f * float(v) && float(v) < 2.0f * float(t);
    case MODE_CMY:
    case MODE_FABRIC_CMYK: return kern_rgb_dist2(int(v), int(t)) < 4000;
    default: return 0;
    }
}

// How a region lies in the repeat: the region's pixels are found run by run from a pixel
// of it, each with the place in the plane where the search reached it (the design pixel
// plus a repeat offset). A pixel reached again at another place shows an offset by which
// the region repeats; two offsets that are not parallel mean it runs through the repeat
// both ways, whatever pixel it was clicked at.
struct RepeatSpan {
    int ways = 0;              // 0 a closed area, 1 a band through the repeat, 2 both ways
    int64_t px = 0, py = 0;    // with a band: the offset it repeats by
    int64_t edge_x = 0, edge_y = 0; // with a band side to side: a pixel of its lower edge
};

struct Run {
    int x0, x1;
    bool seen;
    int64_t ox, oy; // the run's place in the plane minus its place in the design
};

// The region's runs in design row y.
void row_runs(int y, std::vector<uint32_t> &values, std::vector<Run> &out)
{
    const Document &d = cur_doc;
    values.resize(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int c = 0, x = 0; c < d.segs_per_row; x += seg_width(c), c++)
        if (seg_decode(y, c, &values[size_t(x)]) != 0)
            for (int k = 0; k < seg_width(c); k++)
                values[size_t(x + k)] = seg_get_pixel(&d, y, x + k);
    for (int x = 0; x < d.width; x++) {
        if (!value_matches(values[size_t(x)]))
            continue;
        const int x0 = x;
        while (x + 1 < d.width && value_matches(values[size_t(x + 1)]))
            x++;
        out.push_back({x0, x, false, 0, 0});
    }
}

// The span of the region holding (x, y) with the repeat on; throws std::bad_alloc.
RepeatSpan repeat_span(int x, int y)
{
    const Document &d = cur_doc;
    RepeatSpan span;
    std::vector<std::vector<Run>> rows(size_t(d.height));
    std::vector<uint8_t> made(size_t(d.height), 0);
    std::vector<uint32_t> values;
    auto runs_of = [&](int row) -> std::vector<Run> & {
        if (!made[size_t(row)]) {
            made[size_t(row)] = 1;
            row_runs(row, values, rows[size_t(row)]);
        }
        return rows[size_t(row)];
    };
    std::vector<std::pair<int, size_t>> queue;
    // Every run of row `row` that meets columns a..b, reached from a run placed at (ox, oy).
    auto reach = [&](int row, int a, int b, int64_t ox, int64_t oy) {
        std::vector<Run> &runs = runs_of(row);
        auto it = std::lower_bound(runs.begin(), runs.end(), a, [](const Run &r, int v) { return r.x1 < v; });
        for (; it != runs.end() && it->x0 <= b; ++it) {
            if (!it->seen) {
                *it = {it->x0, it->x1, true, ox, oy};
                queue.push_back({row, size_t(it - runs.begin())});
                continue;
            }
            const int64_t vx = ox - it->ox, vy = oy - it->oy;
            if (!vx && !vy)
                continue;
            if (!span.ways) {
                span.ways = 1, span.px = vx, span.py = vy;
            } else if (__int128(span.px) * vy != __int128(span.py) * vx) {
                span.ways = 2;
                return;
            }
        }
    };
    int wx = x, wy = y;
    view_repeat_wrap(&wx, &wy);
    reach(wy, wx, wx, x - wx, y - wy);
    for (size_t q = 0; q < queue.size() && span.ways < 2; q++) {
        const Run r = rows[size_t(queue[q].first)][queue[q].second];
        // The pixels beside the run and in the rows above and below, in the plane, cut
        // where they cross into the next repeat.
        for (int dy = -1; dy <= 1 && span.ways < 2; dy++) {
            const int ry = queue[q].first + dy;
            for (int cx = r.x0 - 1; cx <= r.x1 + 1 && span.ways < 2;) {
                int tx = cx, ty = ry;
                view_repeat_wrap(&tx, &ty);
                const int n = std::min(r.x1 + 1 - cx + 1, d.width - tx);
                reach(ty, tx, tx + n - 1, r.ox + (cx - tx), r.oy + (ry - ty));
                cx += n;
            }
        }
    }
    if (span.ways != 1 || span.py != 0)
        return span;
    // A band through the repeat side to side: its lowest pixel has nothing of the region
    // below it, so its lower neighbour lies outside the band, not in a hole of it.
    bool found = false;
    for (int row = 0; row < d.height; row++)
        for (const Run &r : rows[size_t(row)])
            if (r.seen && (!found || row + r.oy > span.edge_y))
                found = true, span.edge_x = r.x0 + r.ox, span.edge_y = row + r.oy;
    view_wrap_tile64(d.width, d.height, d.step_x, d.step_y, &span.edge_x, &span.edge_y);
    return span;
}
} // namespace

void trace_set_start(int x, int y, uint32_t target)
{
    ts.x = x;
    ts.y = y;
    ts.target = target & value_mask();
}

void trace_start(int *x, int *y)
{
    *x = ts.x;
    *y = ts.y;
}

int trace_pixel_match(int x, int y)
{
    const Document &d = cur_doc;
    if (d.repeat_mode)
        view_repeat_wrap(&x, &y);
    if (x < 0 || y < 0 || x >= d.width || y >= d.height)
        return 0;
    return value_matches(seg_get_pixel(&d, y, x));
}

int trace_next_dir(int x, int y, int p, int *nx, int *ny)
{
    int k = p + (p % 2) + 1;
    if (k >= 8)
        k -= 8;
    for (int i = 0; i < 8; i++) {
        int dir = (k - i + 8) % 8;
        if (trace_pixel_match(x + step_x[dir], y + step_y[dir])) {
            *nx = x + step_x[dir];
            *ny = y + step_y[dir];
            return dir;
        }
    }
    return 8;
}

int trace_outline()
{
    const Document &d = cur_doc;
    ts.chain.clear();
    RepeatSpan span;
    if (d.repeat_mode) {
        try {
            span = repeat_span(ts.x, ts.y);
        } catch (const std::bad_alloc &) {
            return 0;
        }
        if (span.ways == 2) // no outline
            return TRACE_THROUGH_REPEAT;
    }
    // Leftmost pixel of the run. A row of a band that runs through the repeat side to side
    // has none: a run longer than the band's repeat goes on for ever.
    const bool across = span.ways == 1 && span.py == 0;
    const int64_t reach = across ? (span.px < 0 ? -span.px : span.px) - 1 : INT64_MAX;
    for (int64_t k = 0; k < reach && ts.x > INT32_MIN + 1 && trace_pixel_match(ts.x - 1, ts.y); k++)
        ts.x--;
    // The walk starts with the pixel before its first candidate outside the region: the
    // left neighbour (previous direction 1), or on such a band's lower edge the lower
    // neighbour (previous direction 0).
    int first = 1;
    if (across && trace_pixel_match(ts.x - 1, ts.y)) {
        ts.x = int(span.edge_x);
        ts.y = int(span.edge_y);
        first = 0;
    }
    ts.end_x = ts.x;
    ts.end_y = ts.y;
    bool isolated = true;
    for (int dir = 0; dir < 8 && isolated; dir++)
        isolated = !trace_pixel_match(ts.x + step_x[dir], ts.y + step_y[dir]);
    try {
        if (isolated) {
            ts.chain.push_back(0);
            return 1;
        }
        // A contour visits a pixel from at most eight sides; beyond that it does not close.
        const int64_t cap = std::min<int64_t>(TRACE_MAX_NODES, 8 * int64_t(d.width) * d.height + 8);
        int x = ts.x, y = ts.y, dir = first;
        do {
            int nx, ny;
            dir = trace_next_dir(x, y, dir, &nx, &ny);
            if (dir == 8 || int64_t(ts.chain.size()) >= cap)
                throw std::bad_alloc();
            ts.chain.push_back(uint8_t(dir));
            x = nx;
            y = ny;
        } while (!same_pixel(x, y, ts.x, ts.y));
        ts.end_x = x;
        ts.end_y = y;
    } catch (const std::bad_alloc &) {
        ts.chain.clear();
        ts.chain.shrink_to_fit();
        return 0;
    }
    return 1;
}

int trace_closed() { return ts.end_x == ts.x && ts.end_y == ts.y; }

StrokePoint *trace_to_polygon(int *count)
{
    std::vector<StrokePoint> out;
    out.reserve(2048);
    int x = ts.x, y = ts.y;
    // A walk that closed modulo the repeat is an open line from its start to its end.
    const size_t base = trace_closed() ? 0 : 1;
    size_t i = base;
    auto put = [&](size_t at, int px, int py) {
        if (at >= out.size())
            out.resize(at + 1);
        out[at] = {px, py, 0, 0};
    };
    if (base)
        put(0, ts.x, ts.y);
    int prev = ts.chain.empty() ? 0 : ts.chain[0];
    for (uint8_t dir : ts.chain) {
        put(i, x, y);
        x += step_x[dir];
        y += step_y[dir];
        if (dir != prev) {
            put(i + 1, x, y);
            i += 2;
        }
        prev = dir;
    }
    put(i, ts.end_x, ts.end_y);
    *count = int(i + 1);
    auto *poly = new StrokePoint[i + 1];
    std::copy(out.begin(), out.begin() + ptrdiff_t(i + 1), poly);
    return poly;
}

StrokePoint *shape_trace_outline_pick(int *count, int *ended)
{
    *count = 0;
    StrokePoint *poly = nullptr;
    overlay_brush_cursor(1027, 0, 0, 0);
    for (;;) {
        StrokePoint click[2] = {};
        int r = input_points(click, 0, 1, nullptr);
        if (r == 771) {
            int x = click[0].x, y = click[0].y, wx = x, wy = y;
            view_repeat_wrap(&wx, &wy);
            if (wx < 0 || wy < 0 || wx >= cur_doc.width || wy >= cur_doc.height)
                continue;
            trace_set_start(x, y, seg_get_pixel(&cur_doc, wy, wx));
            int traced = trace_outline();
            if (traced != 1) {
                int message = traced == TRACE_THROUGH_REPEAT ? TRACE_MSG_THROUGH_REPEAT : TRACE_MSG_NO_OUTLINE;
                alert_box('!', msg_text(message), msg_text(52), nullptr);
                continue;
            }
            poly = trace_to_polygon(count);
            break;
        }
        if (r == 772 || r == 1030 || (r == KEY_TAB && ended)) {
            if (ended)
                *ended = r;
            break;
        }
    }
    overlay_brush_cursor(2048, 0, 0, 0);
    return poly;
}
