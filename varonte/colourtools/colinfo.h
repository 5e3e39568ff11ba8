// The colour information panel: the current colour beside the colour under the pointer
// (or the library or atlas patch under it), with texts by source kind.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"

enum { COLINFO_PANEL = 7, COLINFO_LINES = 3, COLINFO_TEXT = 64 };

// One half of the panel.
struct ColinfoHalf {
    int shown; // 0: cleared
    uint32_t rgb;
    char main[COLINFO_TEXT];
    char lines[COLINFO_LINES][COLINFO_TEXT];
};

// Requests: 2 source kind = value (0 by image mode), 3 open, 4 close, 5 and 6 redraw
// (6: the pointer moved over the image), 7 toggle; the panel's events.
int colinfo_proc(int request, int value);
// The hovered library or atlas entry (copied), or null for none.
void colinfo_set_second(const ColorEntry *entry);
// The source in use (0 resolved by the image mode).
int colinfo_source();
// The two halves for the open design.
void colinfo_content(ColinfoHalf *left, ColinfoHalf *right);
// The top of text line k (0-2) of a half in a panel `height` pixels high; the main text
// lies at 10, 16 pixels high.
int colinfo_line_y(int height, int k);
// Bitmap designs: the fraction 0-1 of the darker palette colour around (x, y) by brush size.
double color_coverage_at(int x, int y);
// Source 4 (the painting tone-curve dialog): the current layer's tone under the pointer
// and the dialog's tone table; the dialog sets both (null: nothing shown).
extern int (*colinfo_tone_at_pointer)();
extern const uint8_t *colinfo_tone_map;
