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
    const uint32_t v = seg_get_pixel(&d, y, x) & value_mask(), t = ts.target;
    if (v == t)
        return 1;
    switch (d.image_mode) {
    case MODE_GREY: return float(t) < 2.0f * float(v) && float(v) < 2.0f * float(t);
    case MODE_CMY:
    case MODE_FABRIC_CMYK: return kern_rgb_dist2(int(v), int(t)) < 4000;
    default: return 0;
    }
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
    // Leftmost pixel of the run; with the repeat at most one repeat width to the left.
    const int64_t reach = d.repeat_mode ? std::max(d.width - 1, 0) : INT64_MAX;
    for (int64_t k = 0; k < reach && ts.x > INT32_MIN + 1 && trace_pixel_match(ts.x - 1, ts.y); k++)
        ts.x--;
    // The walk starts with the pixel before its first candidate outside the region: the
    // left neighbour (previous direction 1), or below a row that matches all through the
    // repeat (a band as wide as the repeat), the lower neighbour (previous direction 0).
    int first = 1;
    if (d.repeat_mode && trace_pixel_match(ts.x - 1, ts.y)) {
        int64_t k = 0;
        for (; k < d.height && trace_pixel_match(ts.x, ts.y + 1); k++)
            ts.y++;
        if (k == d.height) // the region runs through the repeat both ways: no outline
            return TRACE_THROUGH_REPEAT;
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
