// Display palettes: the document's display table (one screen colour per stored
// value) rebuilt by view mode, the fade table, the marker half, and palette
// appends that keep the table in step.
#pragma once
#include <cstdint>

struct PaletteEntry;

enum {
    LUT_VIEW_ALL = 1,          // as stored
    LUT_VIEW_SINGLE_LAYER = 2, // isolate: the selected layers
    LUT_VIEW_FLAGGED = 3,
    LUT_VIEW_GREY = 4,
    LUT_VIEW_LAYER_REMOVED = 5,
    LUT_VIEW_GREY_VALUES = 6,
    LUT_VIEW_FADED = 7,
    LUT_STACK = 16,
    LUT_JOB = 250000, // combinations per worker job
};

// Flag bits of lut_update, in the order they are processed.
enum : uint32_t {
    LUT_PUSH = 0x100,
    LUT_POP = 0x200,
    LUT_SINGLE_LAYER = 0x10,
    LUT_ISOLATE = 0x400,
    LUT_MIX = 0x80,
    LUT_BUILD = 0x20,
    LUT_REDRAW = 0x40,
};

extern int lut_view_mode; // 1-7
extern int lut_isolate;
extern uint8_t lut_fade[256];
// Per-colour inputs of some views, set by the tools that use them (null: none):
// a flag byte (views 3 and 5; view 5 reads it as a layer number), a grey value
// (view 6, negative: none) and a byte (view 7).
extern const uint8_t *lut_colour_flags;
extern const int16_t *lut_grey_values;
extern const uint8_t *lut_colour_bytes;
// The display grey curve of view 4 while a dialog previews one (null: the preferences').
extern const uint8_t *lut_grey_curve;

int lut_update(uint32_t flags);
void lut_fade_table();
// Display entries first .. first + count - 1 by the current view.
void lut_build_entries(int first, int count);
void lut_build_all(int first, int count);
void lut_build_single_layer(int first, int count);
void lut_build_flagged(int first, int count);
void lut_build_grey(int first, int count);
void lut_build_layer_removed(int first, int count);
void lut_build_grey_values(int first, int count);
void lut_build_faded(int first, int count);
void lut_build_marker_half(int first, int count);
void lut_redraw(int full);

// New palette index, or -1 when the palette cannot grow.
int pal_append_rgb(int r, int g, int b);
// In indexed designs painting in mode 0: a current colour picked beyond the palette
// (its R, G, B in the palette array's room) is appended and becomes the current
// colour. 0 when it could not be appended, else 1.
int pal_validate_current();
// 1, or 0 when the palette cannot take the n entries.
int pal_append_many(int n, const PaletteEntry *entries);
// Takes the palette back to count colours at bits index bits: the colours appended since
// go, their colourway entries too; no pixel may use them any more.
void pal_drop_appended(int count, int bits);
