// The program's one FreeType handle, shared by the label canvas and the text tool's fonts,
// and the rendered glyphs as both read them.
#include "varonte/printing/label_canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <algorithm>

namespace {
FT_Library ft_library = nullptr;
}

void font_init()
{
    if (!ft_library && FT_Init_FreeType(&ft_library) != 0)
        ft_library = nullptr;
}

void *font_library() { return ft_library; }

int font_glyph_bitmap(void *face_ptr, int keep_mono, long pen_x, long pen_y, FontBitmap *out,
                      std::vector<uint8_t> *store)
{
    auto face = static_cast<FT_Face>(face_ptr);
    *out = FontBitmap{};
    if (!face || !face->glyph)
        return 0;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap &b = slot->bitmap;
    if (!b.buffer || b.width == 0 || b.rows == 0)
        return 0;
    out->left = slot->bitmap_left;
    out->top = slot->bitmap_top;
    // A glyph of an embedded strike has no outline, and FreeType leaves it where the pen
    // started.
    if (slot->outline.n_points == 0) {
        out->left += int((pen_x + 32) >> 6);
        out->top += int((pen_y + 32) >> 6);
    }
    const bool grey = b.pixel_mode == FT_PIXEL_MODE_GRAY && b.num_grays == 256;
    const bool mono = keep_mono && b.pixel_mode == FT_PIXEL_MODE_MONO;
    if (b.pitch > 0 && (grey || mono)) {
        out->buffer = b.buffer;
        out->rows = int(b.rows);
        out->width = int(b.width);
        out->pitch = b.pitch;
        out->mono = mono;
        return 1;
    }
    // One byte a pixel holding 0 .. num_grays - 1, rows top down without padding.
    FT_Library lib = slot->library;
    FT_Bitmap conv;
    FT_Bitmap_Init(&conv);
    int ok = FT_Bitmap_Convert(lib, &b, &conv, 1) == 0 && conv.buffer && conv.num_grays >= 2 &&
             conv.pitch >= int(conv.width) && conv.width > 0 && conv.rows > 0;
    if (ok) {
        const int w = int(conv.width), h = int(conv.rows), top = conv.num_grays - 1;
        store->resize(size_t(w) * size_t(h));
        for (int r = 0; r < h; r++) {
            const uint8_t *src = conv.buffer + size_t(r) * size_t(conv.pitch);
            uint8_t *dst = store->data() + size_t(r) * size_t(w);
            for (int c = 0; c < w; c++)
                dst[c] = uint8_t(std::min<int>(src[c], top) * 255 / top);
        }
        out->buffer = store->data();
        out->rows = h;
        out->width = out->pitch = w;
        out->mono = 0;
    }
    FT_Bitmap_Done(lib, &conv);
    return ok;
}
