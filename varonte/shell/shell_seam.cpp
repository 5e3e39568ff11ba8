#include "varonte/shell/shell_seam.h"
#include "varonte/document/seam.h"
#include "varonte/shell/command.h"
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstdlib>

VT_SEAM void clib_load_by_name(const char *, int) {}
VT_SEAM int clib_confirm_discard() { return 1; } // no library can be open yet
VT_SEAM void clib_clear_gamut_marks() {}
VT_SEAM void atlas_window_proc(int) {}
VT_SEAM void cw_build_rgb_table(int, int) {}
VT_SEAM void picker_proc(int) {}
VT_SEAM void lut_fade_table() {}
VT_SEAM void shape_handle_cursors_init() {}
VT_SEAM void font_init() {}
VT_SEAM void overlay_brush_cursor(int) {}
VT_SEAM void overlay_brush_cursor(int, int, int, int) {}
VT_SEAM void overlay_stack(int) {}
VT_SEAM void overlay_mark_dirty(int, int, int, int) {}
VT_SEAM void obj_draw_outlines() {}
VT_SEAM int view_canvas_w, view_canvas_h;
VT_SEAM uint32_t *view_stores[8];
VT_SEAM void prt_list_thread_start() {}
VT_SEAM void prt_list_thread_stop(int) {}

// The order loop ends at once: there are no orders to take yet.
VT_SEAM void mount_automounter_proc(int, int) {}

VT_SEAM int fman_main(int, char **)
{
    fprintf(stderr, "Varonte: the Files Manager is not available yet\n");
    return 0;
}

VT_SEAM void language_select(int) { command_not_available("language_select"); }
VT_SEAM void utility_run_command(int) { command_not_available("utility_run_command"); }

// The main window's events; its close request quits.
VT_SEAM int input_next_event() { return XwNextEvent(0); }

#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"

// Pixel x + floor(i * step) of the row, wrapped into the design.
VT_SEAM void view_sample_row_scaled_tiled(int row, int x, int n, double step, uint32_t *out)
{
    const Document &d = cur_doc;
    for (int i = 0; i < n; i++) {
        if (!d.rows || d.width <= 0 || d.height <= 0) {
            out[i] = 0;
            continue;
        }
        int64_t px = (int64_t(x) + int64_t(i * step)) % d.width, r = int64_t(row) % d.height;
        out[i] = seg_get_pixel(&d, int(r < 0 ? r + d.height : r), int(px < 0 ? px + d.width : px));
    }
}
VT_SEAM void view_render_row_range(int row, int x0, int x1)
{
    if (row < 0 || row >= cur_doc.height || x0 >= cur_doc.width || x1 < 0)
        return;
    view_render_rect(row, x0 < 0 ? 0 : x0, x1 >= cur_doc.width ? cur_doc.width - 1 : x1);
}
VT_SEAM int menu_popup(int, const XwMenuItem *) { return 0; }
VT_SEAM int input_panel_autohide(XwWin *) { return 0; }
VT_SEAM void imgop_resample(int, int) { command_not_available("imgop_resample"); }
VT_SEAM int pal_validate_current() { return 1; }
VT_SEAM int32_t pointer_index = -1;
