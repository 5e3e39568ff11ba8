// The fill tool: connected areas of the design refilled by rewriting the index bits
// of whole run words in place, through the repeat edges when the repeat is on.
#pragma once
#include <cstdint>

enum { FLOOD_ONE_COLOUR = 170, FLOOD_ALL_COLOURS = 171, FLOOD_STACK_GROWTH = 16384 };

// Seed: a row and a pixel column of the design.
struct FloodSeed {
    int32_t row, x, spare;
};
static_assert(sizeof(FloodSeed) == 12, "FloodSeed is three 32-bit values");

struct FloodStats {
    int64_t pops;
    int64_t peak; // most seeds held at once
};
extern FloodStats flood_stats; // of the last fill

void flood_tool();
int flood_mode_mixing();
// Mask of fillable values (one byte a value, twice the index capacity): allocated,
// cleared, marked.
void flood_mask_alloc();
void flood_mask_free();
void flood_mask_clear();
void flood_mask_mark(uint32_t value);
// Mixing: every new value is the combine of the old; else every one is fixed.
void flood_set_fixed(int on, uint32_t value);
// Fills from (x, row) with the current mask and mode.
void flood_fill(int row, int x);
// The fill at an image point as the tool does it: 1 filled, 0 refused.
int flood_at(int x, int y, int submode);
