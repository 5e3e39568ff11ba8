#include "varonte/editing/editing_seam.h"
#include "varonte/document/seam.h"

// The gradients are not built yet.
VT_SEAM void grad_span_fill(int, int, int) {}
VT_SEAM void grad_tool(StrokePoint *, int, int) {}
