// Rectangles on the label canvas, and the colour tools' form of the text call. Apart from the
// rest of the canvas so that a program (or test) may bring its own.
#include "varonte/printing/label_canvas.h"

#include <cstdint>

// The rectangle after the clip, the origin and the canvas's own bounds (label_canvas.cpp).
bool canvas_clip_span(const LabelCanvas *c, int64_t *x, int64_t *y, int64_t *w, int64_t *h);

void canvas_fill_rect(LabelCanvas *c, int x, int y, int w, int h, uint32_t colour)
{
    int64_t rx = x, ry = y, rw = w, rh = h;
    if (c->rotation == 270)
        rx = int64_t(c->page_extent) - y - h, ry = x, rw = h, rh = w;
    if (!canvas_clip_span(c, &rx, &ry, &rw, &rh))
        return;
    for (int64_t row = ry; row < ry + rh; row++) {
        uint32_t *p = c->pixels + row * c->width + rx;
        for (int64_t i = 0; i < rw; i++)
            p[i] = colour;
    }
}

void canvas_draw_text(LabelCanvas *c, int size, const char *text, int x, int y, uint32_t colour, int, int angle)
{
    canvas_draw_text(c, size, text, x, y, colour, angle);
}

