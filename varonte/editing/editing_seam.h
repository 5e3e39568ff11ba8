// Calls of the painting code into editing parts built elsewhere (kernels,
// gradients, shape tools, brush panel). Each stand-in does the least.
#pragma once
#include <cstdint>

void grad_span_fill(int row, int x0, int x1);
void shape_tool_status(int submenu);
void shape_next_mode();
#include "varonte/editing/brush_panel.h"
// The tone-curve and pressure-curve dialogs; 1 when a curve was taken.
int paint_tone_curve_dialog();
int paint_pressure_curve_dialog();
