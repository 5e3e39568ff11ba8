#include "varonte/shell/shell_seam.h"
#include "varonte/document/seam.h"
#include "varonte/document/doc.h"
#include "varonte/shell/command.h"
#include "libs/xw/xw.h"

#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"

#include "libs/base/prru_records.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "libs/colour/screen.h"
#include "varonte/shell/view_render_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

VT_SEAM void shape_handle_cursors_init() {}
VT_SEAM void obj_draw_outlines() {}



VT_SEAM int shape_fill_mode() { return 1; }
VT_SEAM int obj_current_index() { return -1; }
VT_SEAM int obj_count() { return 0; }
VT_SEAM void dropwatcher_panel(int) {}

#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"

// Canvas view geometry, overlay, grid, navigator, compare pane, colourway window and
// separations, as the redraw pipeline calls them.
#include "libs/colour/screen.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render_internal.h"
// Menus, panels and the instrument, as the main window calls them.
VT_SEAM void obj_view_refresh() {}
VT_SEAM int cw_changed_pane() { return -1; }
VT_SEAM int sep_display_mode() { return 0; }
VT_SEAM const uint8_t *sep_grey_table() { return nullptr; }
VT_SEAM void sep_nearest_tone_table(const ScreenRecord *, uint8_t *table)
{
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i);
}

// Editing tools.
VT_SEAM PaintColorState paint_colour;

VT_SEAM int obj_pick() { return -1; }


// Rubber bands as dashed overlay outlines until the shape tools draw them.
VT_SEAM void shape_rect_stroke(StrokePoint *points, int n, int)
{
    if (n < 2)
        return;
    StrokePoint c[4] = {points[0], points[0], points[1], points[1]};
    c[1].x = points[1].x;
    c[3].x = points[0].x;
    overlay_polyline(c, 4, 0x11);
}
// The stroke sink of the shape tools, until they are built: a dashed overlay outline.
VT_SEAM void shape_stroke_polyline(StrokePoint *points, int n, int flags)
{
    overlay_polyline(points, n, (flags & 0x10) | 0x01);
}
