#include "varonte/editing/editing_seam.h"
#include "varonte/document/seam.h"

VT_SEAM int paint_tone_curve_dialog() { return 0; }
VT_SEAM int paint_pressure_curve_dialog() { return 0; }

#include "varonte/editing/tool_seam.h"
VT_SEAM int paint_tool_submode() { return 141; }
