// The text tool: a text typed along a picked baseline, drawn with the catalogue's text
// face into the image in the current colour, tone or layer tones of the image mode.
#pragma once
#include "varonte/editing/stroke_point.h"
#include "varonte/printing/label_canvas.h"
#include <cstdint>

enum {
    TEXT_MAX = 199,       // characters the text holds
    TEXT_MIN_SIZE = 1,    // text size in image pixels
    TEXT_MAX_SIZE = 10000,
    TEXT_PLACEHOLDER = 1, // the character before the first key: no font maps it
    TEXT_TOOL_CMD = 501,
};

// A rendered glyph: 8-bit coverage, or 1 bit a pixel most significant first.
using TextGlyph = FontBitmap;

struct TextToolState {
    StrokePoint points[2];
    char text[TEXT_MAX + 1];
    int length;
    int size;      // em height in image pixels; kept between uses
    int antialias; // 1: 8-bit coverage, 0: 1-bit glyphs
    int current_combo;
};
extern TextToolState text_state;

// Starts a text: the placeholder character, nothing typed.
void text_reset(TextToolState *s);
// Appends a typed character (32-255); 0 when the text is full.
int text_append(TextToolState *s, int ch);
// Removes the last typed character; 0 when nothing was typed.
int text_backspace(TextToolState *s);

// Coverage of glyph pixel (r, c): coverage x opacity / 255, or bit x opacity.
int text_coverage(const TextGlyph &g, int r, int c, int opacity, int antialias);
// Changes a layered pixel's tones (one byte a layer) for coverage g by the current layer
// tones; with the current-tones option layer 0 keeps its tone.
void text_blend_tones(uint8_t *row, int g);
// The baseline angle p[0] -> p[1] in radians (image y grows downward).
double text_angle(const StrokePoint *p);
// Renders text with face (an FT_Face) at pixel_size along angle and hands each glyph to
// fn with its left and top relative to the baseline origin.
typedef void (*TextGlyphFn)(void *ctx, int left, int top, const TextGlyph &glyph);
void text_walk_glyphs(void *face, double angle, const char *text, int pixel_size, int antialias, TextGlyphFn fn,
                      void *ctx);

// Blends one glyph into the image rows with its top-left at (x, y).
void font_blend_image(int x, int y, const TextGlyph &glyph, int opacity, int antialias);
// Draws text along the baseline p[0] -> p[1] with face (an FT_Face) at size pixels into
// the image as one undo step.
void text_draw_image(void *face, const StrokePoint *p, const char *text, int size, int antialias);
// Blends one glyph into the view's display buffer with its top-left at view point (x, y).
void font_blend_display(int x, int y, const TextGlyph &glyph, uint32_t colour, int opacity, int antialias);
// Draws the tool's text with the text face: preview 1 over the view at its scale, 0 into
// the image as one undo step.
void text_render(int preview);
// The font window: 3 opens, 4 closes, 6 refills the style list; else its events.
int text_font_dialog(int event);
// The open font window, or null.
struct XwWin *text_font_window();
// The text tool (command 501).
void text_tool();
