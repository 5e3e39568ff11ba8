// The text tool: a text typed along a picked baseline, drawn with the catalogue's text
// face into the image in the current colour, tone or layer tones of the image mode.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstdint>

enum {
    TEXT_MAX = 199,       // characters the text holds
    TEXT_MIN_SIZE = 1,    // text size in image pixels
    TEXT_MAX_SIZE = 10000,
    TEXT_PLACEHOLDER = 1, // the character before the first key: no font maps it
};

// A rendered glyph: 8-bit coverage, or 1 bit a pixel most significant first.
struct TextGlyph {
    const uint8_t *buffer;
    int rows, width, pitch;
    int mono;
};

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

// Blends one glyph into the image rows with its top-left at (x, y).
void font_blend_image(int x, int y, const TextGlyph &glyph, int opacity, int antialias);
// Draws text along the baseline p[0] -> p[1] with face (an FT_Face) at size pixels into
// the image as one undo step.
void text_draw_image(void *face, const StrokePoint *p, const char *text, int size, int antialias);
// Draws the tool's text: preview 0 into the image with the text face.
void text_render(int preview);
