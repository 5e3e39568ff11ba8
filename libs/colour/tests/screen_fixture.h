// A screen whose dots a test can predict: type empty (the matrix as given, tiled
// unrotated), 10 device pixels a millimetre, a 4 x 4 matrix of 0, 16, ... 240 row by row.
#pragma once
#include "libs/colour/screen.h"

inline ScreenRecord *screen_ramp_4x4()
{
    ScreenRecord rec{};
    rec.type = SCREEN_EMPTY;
    rec.ruling = 20;
    rec.resolution_x = rec.resolution_y = 10;
    rec.supercell_factor = 1;
    ScreenRecord *screen = screen_alloc(&rec, 4, 4);
    if (screen)
        for (int i = 0; i < 16; i++)
            screen_matrix(screen)[i] = uint8_t(i * 16);
    return screen;
}
