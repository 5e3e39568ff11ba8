// Calls from the store into the editing tools.
#pragma once
void kern_win_reformat();
void paint_mode_apply(int kind);
// The current paint mode (12 paints marker flags).
int paint_mode_current();
