#include "varonte/document/editing_seam.h"
#include "varonte/document/seam.h"

// No filter window or paint state exists yet.
VT_SEAM void kern_win_reformat() {}
VT_SEAM void paint_mode_apply(int) {}
VT_SEAM int paint_mode_current() { return 0; }
