#include "varonte/editing/brush.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/grad.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view_render.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/palette.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

ShapeDabWindow shape_dab_window;

void shape_dab_line(int x0, int y0, int s0, int x1, int y1, int s1)
{
    int dash_len = 0;
    const uint8_t *dash = brush_settings.dash_on ? brush_dash_mask(&dash_len) : nullptr;
    auto stamp = [&](int x, int y, int s) {
        if (dash && dash_len > 0 && !dash[paint_dash_step++ % dash_len])
            return;
        shape_dab_stamp(x, y, s);
    };
    const int64_t ax = std::llabs(int64_t(x1) - x0) + 1, ay = std::llabs(int64_t(y1) - y0) + 1;
    const int64_t n = std::max(ax, ay);
    const int sx = (x1 > x0) - (x1 < x0), sy = (y1 > y0) - (y1 < y0);
    stamp(x0, y0, s0);
    int64_t ex = 0, ey = 0;
    int x = x0, y = y0;
    for (int64_t k = 1; k <= n; k++) {
        bool moved = false;
        ex += ax;
        ey += ay;
        if (ex > n) {
            ex -= n;
            x += sx;
            moved = true;
        }
        if (ey > n) {
            ey -= n;
            y += sy;
            moved = true;
        }
        if (moved)
            stamp(x, y, int((k * s1 + (n - k) * s0) / n));
    }
}

GeomBox shape_reach_box(int flags, int reach)
{
    GeomBox b;
    const Document &d = cur_doc;
    if (flags & SHAPE_OVERLAY) {
        int x0, y0, x1, y1;
        overlay_image_extent(&x0, &y0, &x1, &y1);
        b = {x0, y0, x1, y1};
    } else if (d.width <= 0 || d.height <= 0) { // no design: nothing to keep a shape to
        b = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    } else if (d.repeat_mode) {
        b = {-int64_t(d.width), -int64_t(d.height), int64_t(std::max(d.repeat_width, d.width)) + d.width - 1,
             int64_t(std::max(d.repeat_height, d.height)) + d.height - 1};
    } else {
        b = {0, 0, int64_t(d.width) - 1, int64_t(d.height) - 1};
    }
    return {b.x0 - reach, b.y0 - reach, b.x1 + reach, b.y1 + reach};
}

int shape_dab_reach(int largest) { return std::min(largest, int(BRUSH_MAX_BOX)) / 2 + 1 + brush_settings.filter_radius; }

namespace {
// The dab line's stamps from a to b: one, then one a step along the longer axis.
uint16_t dab_steps(const StrokePoint &a, const StrokePoint &b)
{
    const int64_t n = std::max(std::llabs(int64_t(b.x) - a.x), std::llabs(int64_t(b.y) - a.y)) + 1;
    return uint16_t(n & 0xFFFF);
}

// The segments of a polyline in pieces: segment i runs from point i to point i + 1, the
// closing one back to point 0; a gap leaves out the segment into its point. Only the
// segments that can reach the box are walked (a circle through three nearly collinear
// points has a radius of millions of pixels): of the others the dashes run on.
struct Segments {
    const StrokePoint *p;
    int n, count;
    const std::vector<ShapeGap> &gaps;
    GeomBox box;
    // Calls walk(a, b, restart) for each segment walked, restart after a part left out;
    // skip(steps) for the dash steps of what is left out.
    template <class Walk, class Skip> void each(Walk walk, Skip skip) const
    {
        const bool open_end = !gaps.empty() && gaps[0].at == 0;
        size_t g = open_end ? 1 : 0;
        bool walking = false;
        for (int i = 0; i < count; i++) {
            const int to = i + 1 < n ? i + 1 : 0;
            const ShapeGap *gap = nullptr;
            if (to == 0 && open_end)
                gap = &gaps[0];
            else if (to != 0 && g < gaps.size() && gaps[g].at == to)
                gap = &gaps[g++];
            if (gap) {
                skip(gap->dash_steps);
                walking = false;
            } else if (!geom_box_meets(box, p[i], p[to])) {
                skip(dab_steps(p[i], p[to]));
                walking = false;
            } else {
                walk(p[i], p[to], !walking);
                walking = true;
            }
        }
    }
};
} // namespace

void shape_stroke_pieces(StrokePoint *p, int n, const std::vector<ShapeGap> &gaps, int flags)
{
    paint_dash_step = 0;
    if (!p || n < 2)
        return;
    const bool closing = (flags & SHAPE_CLOSED) && n > 2;
    if (flags & SHAPE_OVERLAY) {
        if (gaps.empty()) {
            overlay_polyline(p, n, flags);
            return;
        }
        // Each piece on its own; the closing segment when no gap leaves it out.
        int first = 0;
        for (size_t g = 0; g <= gaps.size(); g++) {
            const int end = g < gaps.size() ? gaps[g].at : n;
            if (end - first >= 2)
                overlay_polyline(p + first, end - first, flags & ~SHAPE_CLOSED);
            first = std::max(first, end);
        }
        if (closing && gaps.front().at != 0) {
            StrokePoint c[2] = {p[n - 1], p[0]};
            overlay_polyline(c, 2, flags & ~SHAPE_CLOSED);
        }
        return;
    }
    if (brush_settings.paint_mode == 5 && !(flags & SHAPE_NO_GRADIENT)) {
        grad_tool(p, n, flags | SHAPE_FILLED);
        return;
    }
    if (!pal_validate_current())
        return;
    undo_begin_step(UNDO_SEGMENTS);
    palwin_proc(0);
    int largest = 1;
    for (int i = 0; i < n; i++)
        largest = std::max<int>(largest, p[i].size);
    const int margin = shape_dab_reach(largest);
    const GeomBox box = shape_reach_box(flags, margin + 1);
    const Segments segs{p, n, closing ? n : n - 1, gaps, box};
    if (flags & SHAPE_FILLED) {
        poly_bounds_set(p, n);
        const PolyBounds pb = poly_fill_bounds;
        if (brush_settings.hardness == 0 && (pb.x0 < box.x0 || pb.y0 < box.y0 || pb.x1 > box.x1 || pb.y1 > box.y1)) {
            // A hard fill reaching past the box fills as its part inside the box.
            std::vector<StrokePoint> inside = geom_clip_polygon(p, n, box);
            if (inside.size() >= 3)
                poly_fill(msg_text(338), inside.data(), int(inside.size()), flags, paint_cb.span);
        } else {
            poly_fill(msg_text(338), p, n, flags, paint_cb.span);
        }
    } else if (brush_settings.hardness != 0) {
        paint_work_alloc();
        paint_spans_begin(paint_span_kind);
        line_set_mode(LINE_START);
        int lx = p[0].x, ly = p[0].y, ls = p[0].size;
        segs.each(
            [&](const StrokePoint &a, const StrokePoint &b, bool restart) {
                if (restart) { // the walk starts again where the shape comes back
                    lx = a.x, ly = a.y, ls = a.size;
                    paint_stroke_segment(nullptr, nullptr, nullptr, lx, ly, ls, 1);
                }
                paint_stroke_segment(&lx, &ly, &ls, b.x, b.y, b.size, 1);
            },
            [](uint16_t) {});
        paint_spans_end();
        paint_work_commit();
        paint_work_free();
        line_set_mode(LINE_END);
        view_refresh(8);
    } else {
        poly_bounds_set(p, n);
        PolyBounds &pb = poly_fill_bounds;
        // The kernel window covers the part of the shape inside the box.
        pb.x0 = int(std::max<int64_t>(pb.x0, box.x0 + margin));
        pb.y0 = int(std::max<int64_t>(pb.y0, box.y0 + margin));
        pb.x1 = int(std::min<int64_t>(pb.x1, box.x1 - margin));
        pb.y1 = int(std::min<int64_t>(pb.y1, box.y1 - margin));
        const PolyBounds &b = poly_fill_bounds;
        if (b.x0 <= b.x1 && b.y0 <= b.y1) {
            ShapeDabWindow &win = shape_dab_window;
            win = ShapeDabWindow{};
            if (paint_span_kind == 4) {
                win.clip = true;
                win.x0 = int(std::max<int64_t>(INT_MIN, int64_t(b.x0) - margin));
                win.y0 = int(std::max<int64_t>(INT_MIN, int64_t(b.y0) - margin));
                win.x1 = int(std::min<int64_t>(INT_MAX, int64_t(b.x1) + margin));
                win.y1 = int(std::min<int64_t>(INT_MAX, int64_t(b.y1) + margin));
            }
            int dash_len = 0;
            const bool dashed = brush_settings.dash_on && brush_dash_mask(&dash_len) && dash_len > 0;
            paint_spans_begin(paint_span_kind);
            fill_begin_hook(margin);
            segs.each([](const StrokePoint &a, const StrokePoint &c,
                         bool) { shape_dab_line(a.x, a.y, a.size, c.x, c.y, c.size); },
                      [&](uint16_t steps) {
                          if (dashed)
                              paint_dash_step = uint16_t(paint_dash_step + steps);
                      });
            paint_spans_end();
            fill_end_hook();
            win = ShapeDabWindow{};
        }
    }
    palwin_proc(1);
    undo_close_step();
}
