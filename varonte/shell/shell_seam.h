// Calls from the shell into parts of the program that are not built yet. Each first
// implementation does the least the shell needs and is weak, so that the real one
// replaces it.
#pragma once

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
void clib_export_text();
// Editing tools: a tool the paint mode admits (1 for ids outside 127-135), the shapes'
// fill mode (1 outline, 2 filled), the current floating object (-1 none) and their count.
int paint_mode_allows_tool(int tool);
int shape_fill_mode();
int obj_current_index();
int obj_count();
// Printing: the output-job and print-queue windows, the drop-watcher panel.
void outjob_queue_window(int request);
void prt_queue_window(int request);
void dropwatcher_panel(int request);
// Modal input: the next event of the main window's loop.
int input_next_event();
