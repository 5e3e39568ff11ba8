// Calls from the shell into parts of the program that are not built yet. Each first
// implementation does the least the shell needs and is weak, so that the real one
// replaces it.
#pragma once
#include <cstdint>

// Colour library and atlas.
void clib_load_by_name(const char *name, int flags);
int clib_confirm_discard(); // 1 go on
void clib_clear_gamut_marks();
void atlas_window_proc(int request);
// Colourway window, colour picker.
void cw_build_rgb_table(int colourway, int flags);
void picker_proc(int request);
// Display tables.
void lut_fade_table();
// Editing tools and fonts.
void shape_handle_cursors_init();
void font_init();
void overlay_brush_cursor(int code);
void overlay_brush_cursor(int mode, int kind, int x, int y);
// Overlay levels over the canvas: 3 push, 4 pop and repaint, 5 flush, 6 restore,
// 8 mark-and-swap, 12 clear the tile maps; tiles of a pixel rectangle marked dirty.
void overlay_stack(int op);
void overlay_mark_dirty(int x, int y, int w, int h);
// Outlines of the floating objects drawn into the view.
void obj_draw_outlines();
// The redraw pipeline's canvas size and backing stores (W x H pixels, row stride W).
extern int view_canvas_w, view_canvas_h;
extern uint32_t *view_stores[8];
// Halftone screen files: the screen read from path, or null.
struct ScreenRecord;
ScreenRecord *efx_load(const char *path);
// Printing: the printer-list thread, output jobs from the command line.
void prt_list_thread_start();
void prt_list_thread_stop(int wait);
// Order station, Files Manager.
void mount_automounter_proc(int request, int arg);
int fman_main(int argc, char **argv);
// Languages and the Utility menu.
void language_select(int entry);
void utility_run_command(int entry);
// Modal input: the next event of the main window's loop.
int input_next_event();

struct XwMenuItem;
// Overlay layer and input.
void overlay_layout();
void app_save_reminder_tick();
// Menus and toolbar.
void menu_update(XwMenuItem *menu);
void menu_forward(int id);
// Docked and floating panels, floating objects.
int palwin_wanted_width();
void measure_proc(int request, int arg);
void clib_window_proc(int request);
void colinfo_proc(int request, int arg);
void efx_dialog(int request);
void brush_panel(int request);
void dropwatcher_panel(int request);
void obj_view_refresh();
// Instruments: 1 open, 0 close, 2 calibrate; non-zero when done. The current colour entry.
int cw_instrument_link(int op);
struct ColorEntry;
ColorEntry *ui_current_color_entry();
