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
void shape_tool_status(int submenu);
void shape_next_mode();
// Digit sizing and the like of the brush panel; 1 when the key was taken.
int brush_size_key(int key);
// The dash mask of the shape tools (one byte a step) and its length.
const uint8_t *brush_dash_mask(int *length);
void brush_panel(int request);
void brush_preset_click(int n);
