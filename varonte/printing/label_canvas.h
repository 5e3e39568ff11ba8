// The label canvas: an RGB raster on which printed pages other than the design itself are laid
// out (charts, chips, captions), band by band, in page coordinates; and the program's one
// FreeType handle with the label font "fonts/Print.ttf" beside the program.
#pragma once
#include <cstdint>

struct LabelCanvas {
    uint32_t *pixels;       // width x height, 0x00RRGGBB
    int32_t origin_x, origin_y;
    int32_t width, height;
    int32_t page_extent;    // P of a turned canvas: page x = P - logical y
    int32_t page_extent2;   // kept, never read
    int32_t rotation;       // 0 or 270
    int32_t clip_x, clip_y, clip_w, clip_h; // page coordinates; clip_w 0 = none
};

// Starts the font engine once for the program (the text tool shares the handle).
void font_init();
// The engine handle (an FT_Library), null before font_init or when it failed.
void *font_library();

// A canvas of w x h pixels (not initialised), or null when w or h is not positive or the
// memory is not there. The first call opens the label font.
LabelCanvas *canvas_new(int w, int h);
void canvas_free(LabelCanvas *c);
LabelCanvas *canvas_set_origin(LabelCanvas *c, int x, int y);
LabelCanvas *canvas_set_clip(LabelCanvas *c, int x, int y, int w, int h);
LabelCanvas *canvas_set_rotation(LabelCanvas *c, int rotation, int p, int q);
LabelCanvas *canvas_fill(LabelCanvas *c, uint32_t colour);
void canvas_fill_rect(LabelCanvas *c, int x, int y, int w, int h, uint32_t colour);
// Text in the label font, size in pixels, at the logical top-left (x, y), turned by angle
// degrees counter-clockwise. Draws nothing without the label font.
void canvas_draw_text(LabelCanvas *c, int size, const char *text, int x, int y, uint32_t colour, int angle);
// The colour tools' form with an unused argument before the angle.
void canvas_draw_text(LabelCanvas *c, int size, const char *text, int x, int y, uint32_t colour, int unused,
                      int angle);
// The set bits of a bw x bh 1-bit bitmap (rows bw/8 bytes, LSB leftmost) scaled into w x h at
// page point (x, y); turn 270 draws it a quarter turn clockwise into h columns x w rows.
void canvas_draw_bitmap(LabelCanvas *c, int x, int y, int bw, int bh, int w, int h, uint32_t colour, int turn,
                        const uint8_t *bits);
// The pixel at page point (x, y), or null outside the canvas.
uint32_t *canvas_pixel(LabelCanvas *c, int x, int y);
// With buf: copies canvas row (y mod height) into buf and returns it. Without: the canvas row
// of page row y, or null when that row is outside the canvas.
uint32_t *canvas_row(LabelCanvas *c, int y, uint32_t *buf);

// Tests: the label font file to open instead of "<program>/fonts/Print.ttf" ("" none); closes
// the font opened so far.
void canvas_font_override(const char *path);
