// Calls of the painting code into editing parts built elsewhere (gradients, brush
// panel). Each stand-in does the least.
#pragma once
#include <cstdint>

struct StrokePoint;
void grad_span_fill(int row, int x0, int x1);
// The gradient tool on a polygon (modal).
void grad_tool(StrokePoint *points, int count, int flags);
#include "varonte/editing/brush_panel.h"
// The tone-curve and pressure-curve dialogs; 1 when a curve was taken.
int paint_tone_curve_dialog();
int paint_pressure_curve_dialog();
