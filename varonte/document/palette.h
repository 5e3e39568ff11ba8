// Palette operations of the open design: renumbering indices in the palette,
// the selection bytes, the colourways and every segment; the colours in use;
// merging duplicates and dropping unused colours; and conversions between
// image modes (bitmap, grey, indexed, layered CMY and CMYK).
#pragma once
#include <cstdint>
#include <vector>

enum : uint32_t { PAL_KEEP = 0xFFFFFFFF }; // index map: the old entry stays where it is

// Luma of the conversions, computed in floating point and truncated.
int pal_luma(int r, int g, int b);

// 0 when the current colour could not be appended, else 1.
int pal_validate_current();
// Renumbers palette, selection bytes, colourway entries and pixels by map
// (one entry per colour, PAL_KEEP keeps); marks each new index in used (colour
// count bytes) when given. Entries are moved through a scratch copy, so any
// permutation is safe.
void pal_remap_indices(const char *title, const uint32_t *map, uint8_t *used);
// Marks in used (colour count bytes) the indices some pixel holds.
void pal_used_mask(uint8_t *used);
// Merges duplicates and drops unused colours; 1 done, 0 cancelled.
int pal_compact(int quiet);

// Adds the colour under the pointer to the selection list, and with polygon the
// colours inside a drawn polygon; 1 when a polygon was drawn.
int pal_eyedropper(int polygon);

// Four floats per colour: hue, saturation, value and luma of the scaled colour.
extern float *pal_hsv_table;
void pal_hsv_table_build();
void pal_hsv_table_free();

// The conversions. The bitmap conversion's threshold panel ends in
// doc_to_bitmap_apply; the others convert at once. Refusing the colourway
// question changes nothing.
void doc_to_bitmap();
int doc_to_bitmap_apply(int threshold);
void doc_to_bitmap_preview(int threshold); // display table: luma < threshold black
void doc_to_grey();
void doc_to_indexed();
void doc_to_cmy();
void doc_to_cmyk();
// Takes the palette or layer colours of the design file at path; 0, or -1
// (errno set) with nothing changed.
int pal_import_file(const char *path);
// Black generation of one colour: c', m', y', k of (r, g, b) under the grey curve.
void pal_black_generation(int r, int g, int b, const uint8_t *curve, int out[4]);
