/*
 * Turns one dab of the brush into horizontal spans. The footprint is built for the current brush
 * settings and the given size, then each row that isn't empty is moved to the dab's place, cut to
 * the window when clipping is on, and added to the spans.
 */
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/shape_tools.h"
#include <algorithm>

namespace {
BrushFootprint *dab_record; // the dab work record, kept for the run of the program
} // namespace

void shape_dab_stamp(int x, int y, int size)
{
    if (!dab_record) {
        dab_record = new BrushFootprint{};
        dab_record->cache_hardness = -1;
        dab_record->cache_shape = -1;
    }
    const BrushSettings &b = brush_settings;
    const ShapeDabWindow &win = shape_dab_window;
    BrushFootprint &f = *dab_record;
    paint_brush_build(b.shape, size, b.aspect, b.angle, -1, &f);
    for (int i = 0; i < f.height && i < BRUSH_MAX_ROWS; i++) {
        const BrushSpan &s = f.rows[i];
        if (s.left > s.right)
            continue;
        // With f.cx = 3, a row from 1 to 5 stamped at x = 10 covers 8 to 12.
        int row = y + i - f.cy, x0 = x + s.left - f.cx, x1 = x + s.right - f.cx;
        if (win.clip) {
            if (row < win.y0 || row > win.y1)
                continue;
            x0 = std::max(x0, win.x0);
            x1 = std::min(x1, win.x1);
            if (x0 > x1)
                continue;
        }
        paint_spans_add(row, x0, x1);
    }
}
