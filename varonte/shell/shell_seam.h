// Calls from the shell into parts of the program that are not built yet. Each first
// implementation does the least the shell needs and is weak, so that the real one
// replaces it.
#pragma once
#include <cstdint>

struct XwWin;
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/picker.h"

// Colour atlas.
int atlas_window_proc(int request);
// Display tables.
void lut_fade_table();
// Editing tools and fonts.
void font_init();
// Printing: the printer-list thread, output jobs from the command line.
void prt_list_thread_start();
void prt_list_thread_stop(int wait);
// Files Manager.
int fman_main(int argc, char **argv);
// Languages and the Utility menu.
void language_select(int entry);
void utility_run_command(int entry);

// Canvas view, redraw, overlay and input helpers the small tools call.
#include <cstdint>
struct XwMenuItem;
void view_sample_row_scaled_tiled(int row, int x, int n, double step, uint32_t *out);
void view_render_row_range(int row, int x0, int x1);
int menu_popup(int docked, const XwMenuItem *entries);
int input_panel_autohide(XwWin *panel);
// 1 when the current colour is a palette entry (appended when it was not yet).
int pal_validate_current();
// The palette index under the pointer, -1 for none.
extern int32_t pointer_index;

// Canvas view and redraw: canvas size, backing stores 0..7 (W x H), the index buffer
// (stride W) and the one rule that finds the index shown at a canvas pixel (-1 none).
extern int view_canvas_w, view_canvas_h;
extern uint32_t *view_stores[8];
extern int32_t *view_index_buffer;
int32_t view_index_at(int x, int y);
void view_blit(int x, int y, int w, int h);
extern void (*view_blit_observer)(int x, int y, int w, int h); // sees every copy to the canvas
uint32_t *view_store_make(int n); // store n of W x H, or null
void view_store_free(int n);
void view_to_image(int *x, int *y);
void view_from_image(int *x, int *y);
int view_set_zoom(int key); // non-zero when the view changed
int view_rulers_proc(int request);
// Compare view.
int compare_set_view(int key);
void compare_render();
void compare_refresh();
int compare_popup_menu();
// Panels and small tools.
int measure_proc(int request, int arg);
int measure_points_dialog(); // 1 accepted: the point is UiState's last point
int colinfo_proc(int request, int arg);
int navigator_proc(int request);
int clib_window_proc(int request);
void efx_dialog(int request);
int palwin_levels_select_proc(int request, int arg);
int palwin_hue_select_proc(int request);
void palwin_toggle_isolate();
void palwin_sel_flag(int index, int flag);
void palwin_follow_current();
void status_set_text(const char *text); // null or "" restores the default text
uint32_t color_current_rgb();

// Editing tools: the brush, its footprint and dash mask (varonte/editing), the painting colour.
#include "varonte/editing/brush.h"
#include "varonte/editing/editing_seam.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/stroke_point.h"
struct XwMenuItem;
// Menus and toolbar.
void menu_update(XwMenuItem *menu);
void menu_forward(int id);
// Docked and floating panels.
int palwin_wanted_width();
void dropwatcher_panel(int request);
// Instruments: 1 open, 0 close, 2 calibrate; non-zero when done. The current colour entry.
int cw_instrument_link(int op);
struct ColorEntry;
ColorEntry *ui_current_color_entry();
void clib_export_text();
// Editing tools: a tool the paint mode admits (1 for ids outside 127-135).
int paint_mode_allows_tool(int tool);
// Printing: the output-job and print-queue windows, the drop-watcher panel.
void outjob_queue_window(int request);
void prt_queue_window(int request);
