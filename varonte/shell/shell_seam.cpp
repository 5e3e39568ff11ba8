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

// Unit selectors of the small tools: none yet.
VT_SEAM XwWin *units_combo(XwWin *, int, int, int, int, int, int, int) { return nullptr; }

VT_SEAM void language_select(int) { command_not_available("language_select"); }
VT_SEAM void utility_run_command(int) { command_not_available("utility_run_command"); }

// The main window's events; its close request quits.
VT_SEAM int input_next_event() { return XwNextEvent(0); }
