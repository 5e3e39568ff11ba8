// Calls of the painting code into editing parts built elsewhere (kernels,
// gradients, shape tools, brush panel). Each stand-in does the least.
#pragma once
#include <cstdint>

void grad_span_fill(int row, int x0, int x1);
void kern_spray_reset();
// Opens (1) or closes (0) the kernel stroke window over the given bounds.
void kern_stroke_window(int open, int x0, int y0, int x1, int y1);
void kern_line_step(int row, int x0, int x1);
int kern_near_or_add_colour(int r, int g, int b, int dist2);
// Digit sizing and the like of the brush panel; 1 when the key was taken.
int brush_size_key(int key);
// The dash mask of the shape tools (one byte a step) and its length.
const uint8_t *brush_dash_mask(int *length);
void brush_panel(int request);
void brush_preset_click(int n);
struct StrokePoint;
// The gradient tool on a polygon (modal).
void grad_tool(StrokePoint *points, int count, int flags);
// Squared RGB distance of palette colours i and j.
int kern_rgb_dist2(uint32_t i, uint32_t j);
