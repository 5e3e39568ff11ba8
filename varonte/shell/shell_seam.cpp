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

VT_SEAM void atlas_window_proc(int) {}
VT_SEAM void cw_build_rgb_table(int, int) {}
VT_SEAM void shape_handle_cursors_init() {}
VT_SEAM void font_init() {}
VT_SEAM void obj_draw_outlines() {}
VT_SEAM void prt_list_thread_start() {}
VT_SEAM void prt_list_thread_stop(int) {}

// The order loop ends at once: there are no orders to take yet.
VT_SEAM void mount_automounter_proc(int, int) {}

VT_SEAM int fman_main(int, char **)
{
    fprintf(stderr, "Varonte: the Files Manager is not available yet\n");
    return 0;
}

VT_SEAM void clib_export_text() { command_not_available("clib_export_text"); }
VT_SEAM int paint_mode_allows_tool(int) { return cur_doc.state != DOC_EMPTY; }
VT_SEAM int shape_fill_mode() { return 1; }
VT_SEAM int obj_current_index() { return -1; }
VT_SEAM int obj_count() { return 0; }
VT_SEAM void prt_queue_window(int) { command_not_available("prt_queue_window"); }
VT_SEAM void dropwatcher_panel(int) {}

#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"

VT_SEAM void imgop_resample(int, int) { command_not_available("imgop_resample"); }
VT_SEAM int pal_validate_current() { return 1; }
// Canvas view geometry, overlay, grid, navigator, compare pane, colourway window and
// separations, as the redraw pipeline calls them.
#include "libs/colour/screen.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render_internal.h"
// Menus, panels and the instrument, as the main window calls them.
VT_SEAM int palwin_wanted_width() { return 0; }
VT_SEAM void obj_view_refresh() {}
// No instrument link yet: the reading finds the instrument not ready.
VT_SEAM int cw_instrument_link(int) { return 0; }
VT_SEAM ColorEntry *ui_current_color_entry()
{
    static ColorEntry entry;
    return &entry;
}
VT_SEAM const uint32_t *cw_pane_table(int, uint32_t *len)
{
    *len = 0;
    return nullptr;
}
VT_SEAM int cw_changed_pane() { return -1; }
VT_SEAM int sep_display_mode() { return 0; }
VT_SEAM const uint8_t *sep_grey_table() { return nullptr; }
VT_SEAM void sep_nearest_tone_table(const ScreenRecord *, uint8_t *table)
{
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i);
}
VT_SEAM int colinfo_proc(int, int) { return 0; }
VT_SEAM void palwin_levels_select_proc(int, int) {}
VT_SEAM void palwin_hue_select_proc(int) {}
VT_SEAM void palwin_toggle_isolate() {}
VT_SEAM void palwin_sel_flag(int, int) {}
VT_SEAM void palwin_follow_current() {}

// Editing tools.
VT_SEAM BrushSettings brush_settings = {1.0, 0.0, 1, 0, 0, 0, 255, 0};
VT_SEAM BrushFootprint brush_footprint;
VT_SEAM const uint8_t *brush_dash_mask(int *length)
{
    *length = 0;
    return nullptr;
}
VT_SEAM PaintColorState paint_colour;

// A round brush of the size's diameter.
VT_SEAM void paint_brush_build(int, int size, double, double, int, BrushFootprint *fp)
{
    size = std::clamp(size, 1, (int)BRUSH_MAX_ROWS);
    double r = size / 2.0;
    for (int i = 0; i < size; i++) {
        double dy = i + 0.5 - r;
        int half = (int)std::sqrt(std::max(0.0, r * r - dy * dy));
        int c = (size - 1) / 2;
        fp->rows[i].left = (int16_t)std::max(0, c - half);
        fp->rows[i].right = (int16_t)std::min(size - 1, c + half);
    }
    fp->cx = fp->cy = (int16_t)((size - 1) / 2);
    fp->width = fp->height = (uint16_t)size;
}
VT_SEAM void brush_panel(int) {}
VT_SEAM int brush_size_key(int) { return 0; }
VT_SEAM int obj_pick() { return -1; }

// Liang-Barsky: 0 both ends inside, -1 nothing left, 1 only the second end inside,
// 2 only the first, 3 both ends moved.
VT_SEAM int shape_clip_segment(int w, int h, int x0, int y0, int x1, int y1, int *ox0, int *oy0, int *ox1, int *oy1)
{
    double t0 = 0, t1 = 1, dx = x1 - x0, dy = y1 - y0;
    double xmax = w - 1, ymax = h - 1;
    double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0 - 0.0, xmax - x0, y0 - 0.0, ymax - y0};
    if (w <= 0 || h <= 0)
        return -1;
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return -1;
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1)
        return -1;
    *ox0 = (int)std::lround(x0 + t0 * dx);
    *oy0 = (int)std::lround(y0 + t0 * dy);
    *ox1 = (int)std::lround(x0 + t1 * dx);
    *oy1 = (int)std::lround(y0 + t1 * dy);
    return (t0 > 0 ? 1 : 0) | (t1 < 1 ? 2 : 0);
}

VT_SEAM void shape_snap_angle15(int x, int y, int x0, int y0, int *ox, int *oy)
{
    double dx = x - x0, dy = y - y0, len = std::hypot(dx, dy);
    double step = M_PI / 12, a = std::round(std::atan2(dy, dx) / step) * step;
    *ox = x0 + (int)std::lround(len * std::cos(a));
    *oy = y0 + (int)std::lround(len * std::sin(a));
}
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
VT_SEAM void shape_stroke_polyline(StrokePoint *points, int n, int flags)
{
    overlay_polyline(points, n, (flags & 0x10) | 0x01);
}
