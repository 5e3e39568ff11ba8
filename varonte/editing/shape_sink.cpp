#include "varonte/editing/brush.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/grad.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view_render.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/document/line.h"
#include "varonte/document/palette.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include <algorithm>
#include <climits>
#include <cstdlib>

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

void shape_stroke_polyline(StrokePoint *p, int n, int flags)
{
    paint_dash_step = 0;
    if (!p || n < 2)
        return;
    if (flags & SHAPE_OVERLAY) {
        overlay_polyline(p, n, flags);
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
    const bool closing = (flags & SHAPE_CLOSED) && n > 2;
    if (flags & SHAPE_FILLED) {
        poly_fill(msg_text(338), p, n, flags, paint_cb.span);
    } else if (brush_settings.hardness != 0) {
        paint_work_alloc();
        paint_spans_begin(paint_span_kind);
        line_set_mode(LINE_START);
        int lx = p[0].x, ly = p[0].y, ls = p[0].size;
        paint_stroke_segment(nullptr, nullptr, nullptr, lx, ly, ls, 1);
        for (int i = 1; i < n; i++)
            paint_stroke_segment(&lx, &ly, &ls, p[i].x, p[i].y, p[i].size, 1);
        if (closing)
            paint_stroke_segment(&lx, &ly, &ls, p[0].x, p[0].y, p[0].size, 1);
        paint_spans_end();
        paint_work_commit();
        paint_work_free();
        line_set_mode(LINE_END);
        view_refresh(8);
    } else {
        poly_bounds_set(p, n);
        // The kernel window covers every dab: half the largest dab and the filter's reach.
        int largest = 1;
        for (int i = 0; i < n; i++)
            largest = std::max<int>(largest, p[i].size);
        const int margin = std::min<int>(largest, BRUSH_MAX_BOX) / 2 + 1 + brush_settings.filter_radius;
        const PolyBounds &b = poly_fill_bounds;
        ShapeDabWindow &win = shape_dab_window;
        win = ShapeDabWindow{};
        if (paint_span_kind == 4) {
            win.clip = true;
            win.x0 = int(std::max<int64_t>(INT_MIN, int64_t(b.x0) - margin));
            win.y0 = int(std::max<int64_t>(INT_MIN, int64_t(b.y0) - margin));
            win.x1 = int(std::min<int64_t>(INT_MAX, int64_t(b.x1) + margin));
            win.y1 = int(std::min<int64_t>(INT_MAX, int64_t(b.y1) + margin));
        }
        paint_spans_begin(paint_span_kind);
        fill_begin_hook(margin);
        for (int i = 0; i + 1 < n; i++)
            shape_dab_line(p[i].x, p[i].y, p[i].size, p[i + 1].x, p[i + 1].y, p[i + 1].size);
        if (closing)
            shape_dab_line(p[n - 1].x, p[n - 1].y, p[n - 1].size, p[0].x, p[0].y, p[0].size);
        paint_spans_end();
        fill_end_hook();
        win = ShapeDabWindow{};
    }
    palwin_proc(1);
    undo_close_step();
}
