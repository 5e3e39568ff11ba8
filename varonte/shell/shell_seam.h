// Calls from the shell into parts of the program that are not built yet. Each first
// implementation does the least the shell needs and is weak, so that the real one
// replaces it.
#pragma once
#include <cstdint>

struct XwWin;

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

// Canvas view, redraw, overlay and input helpers the small tools call.
#include <cstdint>
struct XwMenuItem;
void view_sample_row_scaled_tiled(int row, int x, int n, double step, uint32_t *out);
void view_render_row_range(int row, int x0, int x1);
int menu_popup(int docked, const XwMenuItem *entries);
int input_panel_autohide(XwWin *panel);
// Editing tools: resamples the design to the new size (with an undo step); 1 when the
// current colour is a palette entry (appended when it was not yet).
void imgop_resample(int new_height, int new_width);
int pal_validate_current();
// The palette index under the pointer, -1 for none.
extern int32_t pointer_index;
