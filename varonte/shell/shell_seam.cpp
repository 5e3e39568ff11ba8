#include "varonte/shell/shell_seam.h"
#include "varonte/document/seam.h"
#include "varonte/document/doc.h"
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

VT_SEAM void clib_export_text() { command_not_available("clib_export_text"); }
VT_SEAM int paint_mode_allows_tool(int) { return cur_doc.state != DOC_EMPTY; }
VT_SEAM int shape_fill_mode() { return 1; }
VT_SEAM int obj_current_index() { return -1; }
VT_SEAM int obj_count() { return 0; }
VT_SEAM void outjob_queue_window(int) { command_not_available("outjob_queue_window"); }
VT_SEAM void prt_queue_window(int) { command_not_available("prt_queue_window"); }
VT_SEAM void dropwatcher_panel(int) {}

// The main window's events; its close request quits.
VT_SEAM int input_next_event() { return XwNextEvent(0); }
