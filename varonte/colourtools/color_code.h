// Colour entries: colour codes, typed colour texts, labels, information texts and the
// ramps of the atlas hue triangles. The `ColorEntry` record lives in libs/base/prru_records.h.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"

// Patch label kinds of the atlas and of library editing (menu items 589-593).
enum { LABEL_NONE = 0, LABEL_CODE = 1, LABEL_ATLAS = 2, LABEL_HEX = 3, LABEL_DECIMAL = 4 };

enum { COLOR_CODE_SIZE = 6, COLOR_RAMP_COUNT = 135, COLINFO_TEXT_SIZE = 64 };

// The five-character code of (r << 16 | g << 8 | b) taken as 24 bits, and a NUL.
char *color_code_format(int32_t r, int32_t g, int32_t b, char out[COLOR_CODE_SIZE]);
// A typed colour (atlas number, p*RRCC, "r g b", a code, RRGGBB hex): 1 with r, g, b
// set (0-255), or 0.
int color_code_parse(const char *text, int *r, int *g, int *b);
// Label text in a static buffer (user-interface thread only): style 0 code, 1 atlas
// number, 2 "%02X%02X%02X", 3 "%d %d %d".
const char *color_label(int r, int g, int b, int style);
// The identifying text and up to three value lines of an entry; each buffer holds
// COLINFO_TEXT_SIZE bytes; line buffers may be null.
void colinfo_texts(const ColorEntry *entry, char *code, char *line1, char *line2, char *line3);
// n colours from `from` to `to` (0xRRGGBB) into out, 4 bytes each (B, G, R; the fourth
// byte untouched); the ends are copied unchanged, the inner colours pass the gamma table.
void color_gamma_ramp(int n, uint8_t *out, uint32_t from, uint32_t to, double gamma);
// The 135 colours (4 bytes each as above) of one atlas hue triangle: rows of 16, 15 ... 2.
void color_shade_ramps(uint32_t colour, int offset, double gamma, uint8_t *out);
// The 135 ramp colours as 0xRRGGBB.
void color_shade_ramps_rgb(uint32_t colour, int offset, double gamma, uint32_t out[COLOR_RAMP_COUNT]);
// The page colour of hue page h of H: color_hsv_to_rgb(h / H, 1, 1) truncated.
uint32_t color_hue_page_rgb(int h, int H);

// The application's current colour; RGB of the drawing colour in the document's image mode.
extern ColorEntry color_current;
uint32_t color_current_rgb();
// White (1) or black (0) text on a patch of this colour.
int color_contrast_white(int r, int g, int b);
