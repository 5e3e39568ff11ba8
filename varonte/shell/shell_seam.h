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
