// The sink's entry for a whole polyline, in a file of its own: tests put their own in its
// place to record the shapes the tools draw.
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"

void shape_stroke_polyline(StrokePoint *p, int n, int flags) { shape_stroke_pieces(p, n, {}, flags); }
