#include "varonte/shell/shell_seam.h"
#include "varonte/document/seam.h"
#include "varonte/shell/command.h"
#include "libs/xw/xw.h"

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
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int key_f8 = KEY_F1 + 7, key_f9 = KEY_F1 + 8;
}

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

// The main window's events; its close request quits. Zoom and scroll keys act on the
// canvas, or on the compare pane when it has them; a right click on the pane opens its menu.
VT_SEAM int input_next_event()
{
    int type = XwNextEvent(0);
    XwWin *pane = ui_state.compare_pane;
    bool on_pane = pane && XwCurrentEvent.window == pane;
    switch (type) {
    case '+': case key_f8: case key_f9: case KEY_F10: case KEY_HOME: case KEY_END: case KEY_PAGEUP:
    case KEY_PAGEDOWN: case KEY_UP: case KEY_LEFT: case KEY_DOWN: case KEY_RIGHT:
        if (on_pane) {
            if (compare_set_view(type))
                compare_render();
        } else if (cur_doc.state != DOC_EMPTY) {
            if (!view_set_zoom(type))
                return 0;
            compare_refresh();
            app_trace("view %d %d %d %d", int(ui_state.zoom_in), int(ui_state.zoom_out), int(ui_state.origin_x),
                      int(ui_state.origin_y));
            return EV_APP_SCROLLED;
        }
        return type;
    case EV_CANCEL:
        if (on_pane)
            compare_popup_menu();
        return type;
    default:
        return type;
    }
}

// ---- views, overlay, menus and panels the main window calls ------------------------------

VT_SEAM void overlay_layout() {}
VT_SEAM void app_save_reminder_tick() {}
VT_SEAM void menu_update(XwMenuItem *menu)
{
    if (!menu)
        menu_update_bar();
}
VT_SEAM void menu_forward(int id) { menu_command(id); }
VT_SEAM int palwin_wanted_width() { return 0; }
VT_SEAM void measure_proc(int, int) {}
VT_SEAM void clib_window_proc(int) {}
VT_SEAM void colinfo_proc(int, int) {}
VT_SEAM void efx_dialog(int) {}
VT_SEAM void brush_panel(int) {}
VT_SEAM void dropwatcher_panel(int) {}
VT_SEAM void obj_view_refresh() {}
// No instrument link yet: the reading finds the instrument not ready.
VT_SEAM int cw_instrument_link(int) { return 0; }
VT_SEAM ColorEntry *ui_current_color_entry()
{
    static ColorEntry entry;
    return &entry;
}

// Grid, navigator, colourway window and separations, as the redraw pipeline calls them.
VT_SEAM void grid_draw(int, int, int, int) {}
VT_SEAM int navigator_proc(int) { return 0; }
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
