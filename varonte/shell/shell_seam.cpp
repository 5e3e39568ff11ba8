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
VT_SEAM void shape_handle_cursors_init() {}
VT_SEAM void font_init() {}
VT_SEAM void overlay_brush_cursor(int) {}
VT_SEAM void overlay_brush_cursor(int, int, int, int) {}
VT_SEAM void overlay_stack(int) {}
VT_SEAM void overlay_mark_dirty(int, int, int, int) {}
VT_SEAM void obj_draw_outlines() {}
VT_SEAM int view_canvas_w, view_canvas_h;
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

VT_SEAM int menu_popup(int, const XwMenuItem *) { return 0; }
VT_SEAM int input_panel_autohide(XwWin *) { return 0; }
VT_SEAM void imgop_resample(int, int) { command_not_available("imgop_resample"); }
VT_SEAM int pal_validate_current() { return 1; }
VT_SEAM int32_t pointer_index = -1;
// Canvas view geometry, overlay, grid, navigator, compare pane, colourway window and
// separations, as the redraw pipeline calls them.
#include "libs/colour/screen.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render_internal.h"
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
