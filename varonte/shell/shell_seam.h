// Calls from the shell into parts of the program that are not built yet. Each first
// implementation does the least the shell needs and is weak, so that the real one
// replaces it.
#pragma once
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/picker.h"

// Colour atlas.
void atlas_window_proc(int request);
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
// Modal input: the next event of the main window's loop.
int input_next_event();
