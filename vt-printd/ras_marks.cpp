// Mark rasters (chips and captions) and the bitmap fonts their texts are drawn with.
#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "vt-printd/ras_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns font files into glyph bitmaps, draws text with them into pixel buffers, and keeps the
// small rasters that are copied out a row at a time. Loading reads a whole file and parses it into
// a BitmapFont; drawing and measuring then need only that struct. Text on a MarkRaster goes
// through the shared ras_font, so that font must be filled first: while its height is 0, drawing
// leaves the pixels unchanged.
BitmapFont ras_font;
std::string ras_font_folder;
time_t (*ras_clock)() = [] { return time(nullptr); };

namespace {
enum { FONT_HEADER = 4 + 256 * 8 }; // 2052
}

int ras_parse_font(const uint8_t *p, size_t n, BitmapFont *font)
{
    *font = BitmapFont{};
    if (n < FONT_HEADER || p[0] == 0)
        return 0;
    font->height = p[0];
    size_t at = FONT_HEADER;
    // Glyph data lies back to back in character order, so each position is the sum of the earlier
    // lengths. A record of width 0 takes no data, whatever its length field says.
    for (int c = 0; c < 256; c++) {
        uint16_t w = get_u16be(p + 4 + c * 8);
        uint16_t len = get_u16be(p + 4 + c * 8 + 2);
        if (w == 0)
            continue;
        // Truncated data ends the scan: this and all later characters keep width 0, yet the font
        // still counts as parsed.
        if (at + len > n)
            break;
        // A glyph whose data cannot hold its bits is left out rather than read past.
        if (size_t(len) * 8 >= size_t(w) * size_t(font->height)) {
            font->width[c] = w;
            font->offset[c] = uint32_t(at - FONT_HEADER);
            font->length[c] = len;
        }
        at += len;
    }
    font->data.assign(p + FONT_HEADER, p + at);
    return 1;
}

int ras_load_font(int pixels, BitmapFont *font)
{
    *font = BitmapFont{};
    int k = pixels / 5;
    if (pixels < 30)
        return 0;
    int number = 5 * k, scale = 1;
    // From 80 pixels up, a font of about half the size is drawn doubled: 97 gives k = 19, number
    // 45 and scale 2, so 90.
    if (k > 15) {
        scale = 2;
        number = (5 * k / 10) * 5;
    }
    std::string folder = ras_font_folder.empty() ? sys_program_path("fonts") : ras_font_folder;
    char name[32];
    snprintf(name, sizeof name, "/HlvNB%02d.vtf", number);
    const std::string path = folder + name;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::vector<uint8_t> bytes;
    uint8_t buf[8192];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (16u << 20))
        bytes.insert(bytes.end(), buf, buf + got);
    fclose(f);
    if (!ras_parse_font(bytes.data(), bytes.size(), font))
        return 0;
    font->scale = scale;
    return 1;
}

// A negative bg leaves the background untouched; bg is 64 bits wide so that every 32-bit colour
// stays usable.
void ras_draw_text(const BitmapFont *font, const char *text, uint32_t fg, int64_t bg, int x, int y,
                   int width, int height, uint32_t *pixels)
{
    if (!font || font->height == 0)
        return;
    int s = font->scale;
    for (const char *t = text; *t && x < width; t++) {
        uint8_t c = uint8_t(*t);
        int w = font->width[c];
        if (w == 0)
            continue;
        const uint8_t *g = font->data.data() + font->offset[c];
        for (int r = 0; r < font->height; r++) {
            for (int i = 0; i < w; i++) {
                // Glyph rows are not padded to bytes: with w = 10, row 1 column 3 is bit 13, in
                // byte 1 under mask 0x04.
                size_t bit = size_t(r) * size_t(w) + size_t(i);
                bool ink = (g[bit >> 3] >> (7 - (bit & 7))) & 1;
                if (!ink && bg < 0)
                    continue;
                uint32_t colour = ink ? fg : uint32_t(bg);
                for (int dy = 0; dy < s; dy++) {
                    int py = y + r * s + dy;
                    if (py < 0 || py >= height)
                        continue;
                    for (int dx = 0; dx < s; dx++) {
                        int px = x + i * s + dx;
                        if (px >= 0 && px < width)
                            pixels[size_t(py) * size_t(width) + size_t(px)] = colour;
                    }
                }
            }
        }
        x += w * s;
    }
}

void ras_text_extent(const BitmapFont *font, const char *text, int *width, int *height)
{
    int w = 0;
    for (const char *t = text; *t; t++)
        w += font->width[uint8_t(*t)] * font->scale;
    *width = w;
    *height = font->height * font->scale;
}

// The caller owns the result and releases it with mark_free; negative sizes become 0.
MarkRaster *mark_new(int x, int y, int width, int height)
{
    auto *m = new MarkRaster{x, y, std::max(width, 0), std::max(height, 0), {}};
    m->pixels.assign(size_t(m->width) * size_t(m->height), 0);
    return m;
}

void mark_fill(MarkRaster *m, uint32_t value) { std::fill(m->pixels.begin(), m->pixels.end(), value); }

void mark_fill_rect(MarkRaster *m, int x, int y, int w, int h, uint32_t value)
{
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sums are 64-bit so a huge w or h cannot overflow before clipping.
    int x1 = std::min(int64_t(x) + w, int64_t(m->width)), y1 = std::min(int64_t(y) + h, int64_t(m->height));
    for (int r = y0; r < y1; r++)
        for (int c = x0; c < x1; c++)
            m->pixels[size_t(r) * size_t(m->width) + size_t(c)] = value;
}

void mark_draw_text(MarkRaster *m, const char *text, int x, int y, uint32_t fg, int64_t bg)
{
    ras_draw_text(&ras_font, text, fg, bg, x, y, m->width, m->height, m->pixels.data());
}

void mark_row(const MarkRaster *m, int y, uint32_t *destination)
{
    if (m->height <= 0 || m->width <= 0)
        return;
    // Rows repeat with the raster's height, also upwards: at height 10, y = -1 gives row 9.
    int r = ((y % m->height) + m->height) % m->height;
    std::copy_n(m->pixels.data() + size_t(r) * size_t(m->width), m->width, destination);
}

void mark_free(MarkRaster *m) { delete m; }
