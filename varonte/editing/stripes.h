// Oblique stripes: the band list, letter colours, the repeat geometry of an angle, the
// analysis of an open design's first row and column, and the new design of one repeat.
// The dialog and the canvas preview (command 33) are in ui/.
#pragma once
#include "varonte/editing/poly.h"
#include <cstdint>

// One band: its colour and its width in pixels, perpendicular to the stripes.
struct StripeBand {
    uint32_t colour; // 0x00RRGGBB
    uint16_t width;  // 0 ends the list
    uint16_t zero;
};
static_assert(sizeof(StripeBand) == 8, "a band is eight bytes");

enum {
    STRIPES_MAX_BANDS = 256, // the trailing band of width 0 included
    STRIPES_MAX_WIDTH = 65535,
    STRIPES_LETTER_COLOURS = 256,
    STRIPES_FIXED_EXTENT = 16, // the other extent of horizontal and vertical stripes
};
// Pixels of the largest design the command makes (one byte a pixel while it draws).
constexpr int64_t STRIPES_MAX_PIXELS = int64_t(1) << 28;

// Reseeds the suite's generator with 1 and fills the table: letter a-z is entry 0-25.
void stripes_letter_table(uint32_t *table);
// A colour from the next three draws of the generator, as red, green and blue.
uint32_t stripes_random_colour();

// Bands before the first one of width 0 (at most count).
int stripes_band_count(const StripeBand *bands, int count);

// Per band extents along x and y at angle theta (degrees, 0 horizontal bands); with a
// divisor k > 1 the widths are divided first and the fixed 16 becomes 16 / k + 1. The
// sums W and H are returned (64-bit: narrow angles make them large).
struct StripeExtents {
    int32_t dx[STRIPES_MAX_BANDS], dy[STRIPES_MAX_BANDS];
    int64_t W, H;
    int kind; // 0 horizontal, 1 vertical, 2 oblique
};
void stripes_extents(const StripeBand *bands, int count, double theta, int divisor, StripeExtents *out);
// 0 when the repeat of W x H can be a design, else -1.
int stripes_size_ok(int64_t W, int64_t H);

// The number of changes between neighbouring values, counting at most 255 runs.
int stripes_count_changes(const uint32_t *values, int n);

// Reads the first row and column of the open design (fewer than 128 colours) into bands
// (room for STRIPES_MAX_BANDS - 1 of them): 1 with *count and *theta set, else 0.
int stripes_analyse(StripeBand *bands, int *count, double *theta);

// Every band's spans of the repeat W x H: stripes_span_band is set to the band's number
// before its spans are handed over. Spans may reach outside the repeat.
extern int stripes_span_band;
void stripes_render_spans(const StripeBand *bands, int count, double theta, SpanFn span);
// Band numbers of the repeat into pixels (W x H bytes, row-major).
void stripes_render_pixels(const StripeBand *bands, int count, double theta, uint8_t *pixels);

// Frees the open design and makes the new one of one repeat: palette entry i is band i,
// repeat 3W x 3H, mode 2, indexed. 0 made; -1 no band or a repeat too large (the open
// design is kept); -2 out of memory after the design was freed.
int stripes_create(const StripeBand *bands, int count, double theta, double resolution);
// Draws the stripes into the new design (its size is their repeat).
void stripes_render(const StripeBand *bands, int count, double theta);
