// The brush footprint: row spans, outline, hot spot, falloff profile, per-pixel
// strengths and coverage weights; and the density line patterns.
#pragma once
#include <cstddef>
#include <cstdint>

enum {
    BRUSH_MAX_ROWS = 1000,
    BRUSH_MAX_OUTLINE = 5000,
    BRUSH_WEIGHTS = 8192,
    BRUSH_PROFILE = 5000,
    BRUSH_MAX_BOX = 999, // rotated and polygon brushes are scaled to fit this box
    BRUSH_FULL = 8191,
};

struct BrushSpan {
    int16_t left, right;
};
struct BrushPoint {
    int16_t x, y;
};

struct BrushFootprint {
    BrushSpan rows[BRUSH_MAX_ROWS];
    BrushPoint outline[BRUSH_MAX_OUTLINE];
    float weights[BRUSH_WEIGHTS];
    int16_t cx, cy; // hot spot
    uint16_t width, height;
    uint16_t *strengths; // width x height, 0-8191
    int16_t profile[BRUSH_PROFILE]; // by distance from the centre in tenths of a pixel
    int32_t cache_hardness;          // -1 none
    int32_t cache_shape, cache_size, cache_aspect, cache_angle;
    int32_t spacing2;
    int32_t outline_count;
};
static_assert(offsetof(BrushFootprint, cx) == 56768, "hot spot and box follow the three tables");

extern BrushFootprint brush_footprint; // the brush in use

void paint_brush_build(int shape, int size, double aspect, double angle, int hardness, BrushFootprint *fp);
void brush_strength_build(int shape, int size, double aspect, double angle, int hardness, BrushFootprint *fp);
void brush_profile_build(BrushFootprint *fp, int hardness);
void brush_rows_from_outline(BrushFootprint *fp);
int64_t brush_outline_dist2(const BrushPoint *outline, int count, int x, int y);
void brush_footprint_free(BrushFootprint *fp);
// The span of the circle table for diameter d (1-80), row i.
BrushSpan brush_circle_row(int d, int i);

// Density lines: four byte lines of the image width + 10.
extern uint8_t *paint_lines[4];
int paint_lines_init(int n);
uint8_t *paint_lines_rotate();
void density_mark(int x, int grain);
void density_random(int density, int grain);
