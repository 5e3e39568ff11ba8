// The label canvas: an RGB raster on which printed pages other than the design itself are laid
// out (charts, chips, captions), band by band, in page coordinates; and the program's one
// FreeType handle with the label font "fonts/Print.ttf" beside the program.
#pragma once
#include <cstdint>
#include <vector>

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

// A rendered glyph's pixels as the blenders read them: rows pitch bytes apart, top row
// first; 1 bit a pixel, most significant bit first (mono), or one byte of coverage 0-255.
// left and top place its top-left from the origin of the text (top counts upward).
struct FontBitmap {
    const uint8_t *buffer;
    int rows, width, pitch;
    int mono;
    int left, top;
};
// The glyph just loaded with rendering into the slot of face (an FT_Face) with the pen
// (26.6) of the transform: 8-bit grey, and 1-bit with keep_mono, as they stand; any other
// kind (the 2- and 4-bit bitmaps of embedded strikes, rows stored bottom up) converted into
// store as 8-bit coverage. 0 when it has no pixels.
int font_glyph_bitmap(void *face, int keep_mono, long pen_x, long pen_y, FontBitmap *out,
                      std::vector<uint8_t> *store);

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
// The advance of unturned text in pixels (0 without the label font).
int canvas_text_width(int size, const char *text);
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
