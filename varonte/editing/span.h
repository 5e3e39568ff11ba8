// Span painters: whole row spans painted with the current combine function.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstdint>

// Span kind 0 of the engine: paints row x0..x1 at full strength, or at the soft-edge
// strength while a soft-edged fill is under way.
void paint_brush_span(int row, int x0, int x1);
// Prepares (points) or frees (no points) the soft edge of a fill.
void paint_soft_edge_init(const StrokePoint *points, int count, int divisor, int x0, int y0, int length,
                          int hardness, int maximum);
// One exact strength: the point (offset + x0, row + y0).
int soft_edge_strength(int row, int offset);
// The strengths of one row (rows in increasing order), indexed by image x; null without a soft edge.
const uint8_t *paint_soft_edge_line(int row);
// Fixed-code fill: spans of one code (protected colours kept).
void paint_set_fill_index(uint32_t code);
void paint_fill_span(int row, int x0, int x1);
