// The four-fold mirrored tile: the tile read from the canvas's index buffer, mirrored,
// and written as a design file at image resolution. Its window (command 34) is in ui/.
#pragma once
#include <cstdint>

enum {
    MIRROR_TILE_START = 50, // tile size in canvas pixels at the start
    MIRROR_TILE_STEP = 10,  // the size picker's step
    MIRROR_TILE_MAX = 80,
};

// The source tile w x h from an index buffer of the given stride: cell (ox + n, oy + l),
// columns at or beyond right_limit repeat column right_limit - 1, rows at or beyond
// bottom_limit are 0. Indices keep their 32 bits (negative cells read as 0).
void mirror_tile_capture_cells(const int32_t *cells, int stride, int right_limit, int bottom_limit, int ox, int oy,
                               int w, int h, uint32_t *tile);
// The mirrored tile 2w x 2h in the saved file's order: row l is source row l followed by
// its reverse; row h + l is the same of source row h - 1 - l.
void mirror_tile_build(const uint32_t *tile, int w, int h, uint32_t *mirrored);

// Writes the mirrored tile of the open design at image (x, y), n x m image pixels
// (n, m even), as a design file: a copy of the header with repeat 8 max(n, m) in both
// directions, repeat mode 2, no steps and no pivot. The file replaces path only when
// complete. 0 written, else -1 with errno set.
int mirror_tile_write(const char *path, int x, int y, int n, int m);
