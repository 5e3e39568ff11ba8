// Calls from the store into the editing tools.
#pragma once
void kern_win_reformat();
void paint_mode_apply(int kind);
// The current paint mode (12 paints marker flags).
int paint_mode_current();
// Floating objects.
void obj_delete_all();
void obj_redraw_all(int flag);
// The tool state block, kept across a raster rebuild (which resets it).
void tool_state_keep();
void tool_state_restore();
