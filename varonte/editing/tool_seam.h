// Calls of the paint tool into the shell's input, overlay and view layers.
#pragma once
int input_next_event();
void overlay_stack(int op);
void overlay_brush_cursor(int mode, int kind, int x, int y);
void view_to_image(int *x, int *y);
// The marked item of the paint tool's sub-mode menu (141-143).
int paint_tool_submode();
