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
VT_SEAM ScreenRecord *efx_load(const char *) { return nullptr; } // the default screen stays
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

// Canvas view geometry, overlay, grid, navigator, compare pane, colourway window and
// separations, as the redraw pipeline calls them.
#include "libs/colour/screen.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render_internal.h"
VT_SEAM int32_t view_canvas_w, view_canvas_h;
// The view covers the design, or its repeat from repeat mode 2 on; fit keeps it inside a
// pane with a margin of 100 pixels (at least 1 pixel of room).
VT_SEAM int view_update_limits()
{
    const Document &d = cur_doc;
    UiState &u = ui_state;
    bool rep = d.repeat_mode >= 2 && d.repeat_width > 0 && d.repeat_height > 0;
    u.view_w = rep ? d.repeat_width : d.width;
    u.view_h = rep ? d.repeat_height : d.height;
    int pw = view_canvas_w / (u.panes_across ? u.panes_across : 1) - 100;
    int ph = view_canvas_h / (u.panes_down ? u.panes_down : 1) - 100;
    pw = pw < 1 ? 1 : pw;
    ph = ph < 1 ? 1 : ph;
    int64_t fx = (int64_t(u.view_w) + pw - 1) / pw, fy = (int64_t(u.view_h) + ph - 1) / ph;
    int64_t fit = fx > fy ? fx : fy;
    fit = fit < 1 ? 1 : fit > 252 ? 252 : fit;
    u.fit_zoom_out = uint8_t(fit);
    if (u.zoom_out > fit)
        u.zoom_out = uint8_t(fit);
    return int(fit);
}
VT_SEAM void view_update_scrollbars() {}
VT_SEAM int view_rulers_proc(int) { return 0; }
VT_SEAM void view_draw_repeat_frame() {}
VT_SEAM void view_draw_pivot() {}
VT_SEAM int view_set_zoom(int) { return 0; }
VT_SEAM void overlay_stack(int) {}
VT_SEAM void overlay_mark_dirty(int, int, int, int) {}
VT_SEAM void grid_draw(int, int, int, int) {}
VT_SEAM int navigator_proc(int) { return 0; }
VT_SEAM void compare_blit(int, int, int, int) {}
VT_SEAM void compare_refresh() {}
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
