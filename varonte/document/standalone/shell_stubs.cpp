// The shell's answers for the store's tests, fuzzers and benchmarks, which run without
// the workstation: no window, default preferences. Weak, so that a test's own observer replaces any of them.
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/seam.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/fman.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/worker.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/object.h"
#include "varonte/editing/stroke_point.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <cstdarg>
#include <cstdlib>

VT_SEAM int app_quit() { std::exit(0); }
VT_SEAM void app_trace_box(const char *, const char *const *, int) {}
VT_SEAM XwWin *ui_main_window() { return nullptr; }
VT_SEAM void doc_refresh_ui() {}
VT_SEAM int alert_confirm_discard() { return cur_doc.state < DOC_MODIFIED ? 1 : 0; }
// The toolkit's message box over the main window; without one every question takes its
// last button (cancel, no).
VT_SEAM int alert_box(int kind, const char *text, ...)
{
    if (!ui_main_window())
        return 0;
    const char *b[4] = {};
    int n = 0;
    va_list ap;
    va_start(ap, text);
    while (n < 4 && (b[n] = va_arg(ap, const char *)) != nullptr)
        n++;
    va_end(ap);
    if (n == 0) {
        b[0] = msg_text(52);
        b[1] = msg_text(41);
        n = 2;
    }
    int pressed = XwMessageBox(kind, "Varonte", text ? text : "", b[0], b[1], b[2], b[3], nullptr);
    return pressed >= 1 && pressed <= n ? n - pressed : 0;
}
VT_SEAM void recent_files_add(const char *) {}
VT_SEAM void app_remember_folder(const char *) {}
VT_SEAM const char *app_start_folder() { return ""; }
VT_SEAM int crv_load_table(const char *, uint8_t *) { return 0; }
VT_SEAM const UfxFileType *crv_file_types() { return nullptr; }
// Lab entries keep the colour stored with them.
VT_SEAM void cw_entry_to_rgb(ColorEntry *) {}
VT_SEAM int fman_move_file(const char *source, const char *target) { return file_move(nullptr, source, target) ? -1 : 0; }
VT_SEAM int prefs_document_snapshots() { return 1; }
VT_SEAM int prefs_fade_percent() { return 0; }
static int current_colour;
VT_SEAM int ui_current_colour() { return current_colour; }
VT_SEAM void ui_set_current_colour(int index) { current_colour = index; }
VT_SEAM const uint8_t *prefs_grey_curve()
{
    static uint8_t identity[256];
    for (int i = 0; i < 256; i++)
        identity[i] = uint8_t(i);
    return identity;
}
VT_SEAM int prefs_length_unit() { return 2; }
VT_SEAM int prefs_resolution_dpi() { return 0; }
VT_SEAM int app_drop_watcher_mode() { return 0; }
// No canvas.
VT_SEAM void view_render_rect(int, int, int) {}
VT_SEAM int view_refresh(int) { return 0; }
VT_SEAM void view_redraw_all() {}
VT_SEAM int ui_progress(const char *, int) { return 0; }
VT_SEAM void ui_progress_end() {}
VT_SEAM void ui_lock(int) {}
VT_SEAM void status_bar_proc(int) {}
VT_SEAM void toolbar_update(int) {}
VT_SEAM void cw_entry_changed(int) {}
// Without a pool every job runs at once on the caller.
VT_SEAM void worker_submit(int, WorkerFn fn, int a, int b, int c, int d, int e) { fn(a, b, c, d, e); }
VT_SEAM void worker_barrier(int) {}
VT_SEAM int worker_count() { return 1; }
VT_SEAM int palwin_pick_one_color(uint32_t *) { return 0; }
// The editing tools' calls into the shell: input, overlay and view.
VT_SEAM int input_next_event() { return XwNextEvent(0); }
VT_SEAM void overlay_stack(int) {}
VT_SEAM void overlay_brush_cursor(int, int, int, int) {}
VT_SEAM void view_to_image(int *, int *) {}
VT_SEAM void overlay_polyline(const StrokePoint *, int, int) {}
VT_SEAM void overlay_image_extent(int *x0, int *y0, int *x1, int *y1)
{
    *x0 = *y0 = INT32_MIN;
    *x1 = *y1 = INT32_MAX;
}
VT_SEAM void view_render_row_range(int, int, int) {}
// Without a workstation every event is the canvas's.
VT_SEAM int input_on_canvas() { return 1; }
VT_SEAM int input_points(StrokePoint *, int, int, void (*)(StrokePoint *, int, int)) { return 1030; }
VT_SEAM int command_get() { return 0; }
VT_SEAM struct XwMenuItem *menu_find_submenu(int) { return nullptr; }
VT_SEAM const char *app_lowercase_copy(const char *text) { return text ? text : ""; }
VT_SEAM void measure_set_points(int, int, int, int) {}
VT_SEAM int palwin_proc(int) { return 0; }
// No selection bar: picking layers ends at once with nothing picked.
VT_SEAM int layer_pick_layers(int, int, int *, int) { return 0; }
// No colour list: picking ends at once with nothing picked; no slider dialog, no status bar.
VT_SEAM int pal_pick_colors(int, int, int, uint32_t *, int) { return 0; }
VT_SEAM int input_slider_dialog(const char *, int, int, int *, void (*)(int, int), const char *) { return 0; }
VT_SEAM void status_set_text(const char *) {}
// No canvas, no command loop, no menu bar; the view shows the whole design at 1:1.
VT_SEAM void view_blit(int, int, int, int) {}
VT_SEAM void view_recolor_visible() {}
VT_SEAM void view_visible_image_rect(int *x0, int *y0, int *x1, int *y1)
{
    *x0 = *y0 = 0;
    *x1 = cur_doc.width;
    *y1 = cur_doc.height;
}
VT_SEAM int view_zoom_in_factor() { return 1; }
VT_SEAM void command_set(int, int) {}
VT_SEAM void menu_set(const XwToolbarItem *, void (*)(int)) {}
VT_SEAM void brush_panel_set_units(int) {}

// The brush options panel's window and its presets in the preferences.
VT_SEAM int brush_panel(int) { return 0; }
VT_SEAM uint8_t *prefs_brush_presets()
{
    static uint8_t presets[BRUSH_PRESETS * BRUSH_PRESET_SIZE];
    return presets;
}
VT_SEAM uint32_t prefs_marker_colour(int paint12) { return paint12 ? 0xFF00FF : 0; }

// The gradients: their tool and spans live in the shell.
VT_SEAM void grad_span_fill(int, int, int) {}
VT_SEAM void grad_tool(StrokePoint *, int, int) {}
VT_SEAM int paint_tone_curve_dialog() { return 0; }
// Floating objects are drawn by the workstation's canvas only.
VT_SEAM void obj_redraw_all(int) {}
VT_SEAM void obj_view_refresh() {}
VT_SEAM void obj_draw_outlines() {}
VT_SEAM void obj_draw(int) {}
VT_SEAM void obj_view_design_redrawn() {}
VT_SEAM int obj_load_preview() { return -1; }
VT_SEAM int obj_draw_preview(int, int) { return 0; }
VT_SEAM void obj_show_preview(int) {}
VT_SEAM void obj_move_to(int, int) {}
VT_SEAM void obj_menu_update() {}
VT_SEAM void obj_colour_panel(int) {}
VT_SEAM void obj_tray_window(int) {}
VT_SEAM void obj_toolbar_show(int) {}
