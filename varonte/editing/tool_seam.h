// Calls of the editing tools into the shell's input, overlay, menus and view layers.
#pragma once
#include "varonte/editing/stroke_point.h"

struct XwMenuItem;

int input_next_event();
void overlay_stack(int op);
void overlay_brush_cursor(int mode, int kind, int x, int y);
void overlay_polyline(const StrokePoint *points, int n, int flags);
void view_to_image(int *x, int *y);
void view_render_row_range(int row, int x0, int x1);
// Point input with a rubber band drawn by the routine (Part of the shell's input loops).
typedef void (*InputDrawFn)(StrokePoint *points, int n, int flags);
int input_points(StrokePoint *points, int n, int flags, InputDrawFn draw);
int command_get();
XwMenuItem *menu_find_submenu(int id);
const char *app_lowercase_copy(const char *text);
void status_set_text(const char *text);
// The measure panel's two points; refreshed when the panel is open.
void measure_set_points(int x0, int y0, int x1, int y1);
