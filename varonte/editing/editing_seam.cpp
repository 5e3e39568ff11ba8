#include "varonte/editing/editing_seam.h"
#include "varonte/document/seam.h"

// The gradients are not built yet.
VT_SEAM void grad_span_fill(int, int, int) {}
VT_SEAM void grad_tool(StrokePoint *, int, int) {}
VT_SEAM int paint_tone_curve_dialog() { return 0; }
VT_SEAM int paint_pressure_curve_dialog() { return 0; }
