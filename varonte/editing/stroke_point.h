// The point of every stroke, shape, fill and outline: image pixels, with the
// brush size or stylus pressure of a stroke point.
#pragma once
#include <cstdint>

struct StrokePoint {
    int32_t x;
    int32_t y;
    uint16_t size; // brush size or pressure
    uint16_t spare; // left alone by the shape routines
};
static_assert(sizeof(StrokePoint) == 12, "StrokePoint is 12 bytes");

// Shape flags of the stroke sink and the polygon fill.
enum {
    SHAPE_CLOSED = 0x10,
    SHAPE_FILLED = 0x20,
    SHAPE_HULL = 0x40,
    SHAPE_OVERLAY = 0x100,
    SHAPE_NO_GRADIENT = 0x200,
};
