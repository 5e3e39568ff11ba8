// Fonts: faces found by name with fontconfig, glyphs rendered by FreeType into a
// per-font cache of the 256 Windows-1252 codes.
#include "platform/display/display_internal.h"

#include "libs/base/sys_text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_BITMAP_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Turns a face name and height into a font, then measures and draws strings with it one byte at a
// time. Creation asks fontconfig for a file and FreeType for a sized face; when either fails, the
// font keeps plain numbers and still measures. Width and drawing take their advances from the same
// lazily filled glyph slots, so a measured string and a drawn one end at the same pen position.
// The process-wide list owns the fonts, and callers get bare pointers.
void dpy_draw_coverage(DpyDC *dc, int x, int y, int w, int h, const uint8_t *cov, int pitch, uint32_t fg);

// `left` runs from the pen to the bitmap's first column, `top` from the baseline up to its first
// row. w and h stay 0 for a character without pixels, which can still have an advance.
struct DpyFontGlyph {
    bool loaded = false;
    int left = 0, top = 0, w = 0, h = 0, advance = 0;
    std::vector<uint8_t> cov;
};

struct DpyFont {
    FT_Face face = nullptr;
    int ascent = 0, descent = 0, avg = 0;
    // Makes a font without a face draw solid blocks; with this false such a font advances the pen
    // but draws nothing.
    bool cells = false;
    DpyFontGlyph glyphs[256];
    // Without a usable face a font still measures: fixed cells of avg width.
};

namespace {

FT_Library library = nullptr;
// Each font is its own allocation, so the pointers handed out survive the vector growing.
std::vector<std::unique_ptr<DpyFont>> fonts;
DpyFont *default_font = nullptr;

// Names the suite asks for, mapped to faces with the same metrics where one exists.
const char *face_alias(const char *face)
{
    if (strcasecmp(face, "Arial") == 0)
        return "Liberation Sans";
    if (strcasecmp(face, "Arial narrow") == 0)
        return "Liberation Sans Narrow";
    if (strcasecmp(face, "Times New Roman") == 0)
        return "Liberation Serif";
    if (strcasecmp(face, "Courier New") == 0)
        return "Liberation Mono";
    if (strcasecmp(face, "MS Shell Dlg") == 0 || strcasecmp(face, "Tahoma") == 0 || *face == 0 || strcmp(face, "*") == 0)
        return "Liberation Sans";
    return face;
}

bool find_face(const char *face, int bold, std::string *path, int *index)
{
    FcPattern *pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, (const FcChar8 *)face_alias(face));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    // Both substitutions must run before FcFontMatch: the first applies the configured rules, the
    // second fills in what the pattern leaves open.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern *m = FcFontMatch(nullptr, pat, &res);
    bool ok = false;
    if (m) {
        FcChar8 *file = nullptr;
        int idx = 0;
        // The file string belongs to the matched pattern, so it is copied into *path before that
        // pattern is destroyed. The index picks one face out of a collection file.
        if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(m, FC_INDEX, 0, &idx);
            *path = (const char *)file;
            *index = idx;
            ok = true;
        }
        FcPatternDestroy(m);
    }
    FcPatternDestroy(pat);
    return ok;
}

// The slot's bitmap as one byte of coverage (0-255) a pixel, rows top down without padding:
// 1-bit and 8-bit rows read as they stand, any other kind (the 2- and 4-bit bitmaps of
// embedded strikes, colour strikes, rows stored bottom up) through FreeType's conversion.
// False when it has no pixels.
bool glyph_coverage(FT_GlyphSlot s, std::vector<uint8_t> *cov)
{
    const FT_Bitmap &b = s->bitmap;
    const int w = (int)b.width, h = (int)b.rows;
    cov->clear();
    if (!b.buffer || w <= 0 || h <= 0)
        return false;
    cov->resize((size_t)w * h);
    const bool grey = b.pixel_mode == FT_PIXEL_MODE_GRAY && b.num_grays == 256;
    // A positive pitch means the top row comes first. Pitch may include padding, so source rows
    // step by pitch and output rows by w.
    if (b.pitch > 0 && (grey || b.pixel_mode == FT_PIXEL_MODE_MONO)) {
        for (int y = 0; y < h; y++) {
            const uint8_t *src = b.buffer + (size_t)y * b.pitch;
            uint8_t *dst = cov->data() + (size_t)y * w;
            // 1-bit pixels are packed from the high bit down: x = 10 reads byte 1 with mask 0x80
            // >> 2 = 0x20.
            if (grey)
                memcpy(dst, src, w);
            else
                for (int x = 0; x < w; x++)
                    dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        }
        return true;
    }
    // One byte a pixel holding 0 .. num_grays - 1, top row first.
    FT_Bitmap conv;
    FT_Bitmap_Init(&conv);
    // The converted size has to equal w by h because cov is already sized from them, and fewer
    // than two levels would make the scaling divide by zero.
    bool ok = FT_Bitmap_Convert(s->library, &b, &conv, 1) == 0 && conv.buffer && conv.num_grays >= 2 &&
              conv.pitch >= (int)conv.width && (int)conv.width == w && (int)conv.rows == h;
    if (ok) {
        // Stretches the levels to 0-255: with 16 levels top is 15, and a value of 7 becomes 7 *
        // 255 / 15 = 119.
        const int top = conv.num_grays - 1;
        for (int y = 0; y < h; y++) {
            const uint8_t *src = conv.buffer + (size_t)y * conv.pitch;
            uint8_t *dst = cov->data() + (size_t)y * w;
            for (int x = 0; x < w; x++)
                dst[x] = (uint8_t)(std::min<int>(src[x], top) * 255 / top);
        }
    } else {
        cov->clear();
    }
    FT_Bitmap_Done(s->library, &conv);
    return ok;
}

DpyFontGlyph &glyph(DpyFont *f, uint8_t c)
{
    DpyFontGlyph &g = f->glyphs[c];
    if (g.loaded)
        return g;
    // Set before loading, so a glyph that fails is not tried again and keeps its zero advance and
    // empty bitmap.
    g.loaded = true;
    if (!f->face) {
        g.advance = f->avg;
        // The block stands on the baseline, one advance wide and one ascent tall; a space stays
        // blank.
        if (f->cells && c != ' ' && f->avg > 0 && f->ascent > 0) {
            g.w = f->avg;
            g.h = f->ascent;
            g.top = f->ascent;
            g.cov.assign((size_t)g.w * g.h, 255);
        }
        return g;
    }
    uint32_t u = sys_cp1252_to_unicode(c);
    FT_UInt gi = FT_Get_Char_Index(f->face, u ? u : '?');
    if (FT_Load_Glyph(f->face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
        return g;
    FT_GlyphSlot s = f->face->glyph;
    // Advances are in 1/64 pixel and round to the nearest: 480 (7.5 pixels) gives (480 + 32) >> 6
    // = 8.
    g.advance = (int)((s->advance.x + 32) >> 6);
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    if (glyph_coverage(s, &g.cov)) {
        g.w = (int)s->bitmap.width;
        g.h = (int)s->bitmap.rows;
    }
    return g;
}

} // namespace

void dpy_font_init()
{
    if (!library && FT_Init_FreeType(&library) != 0)
        library = nullptr;
    static bool fc_started = false;
    if (!fc_started) {
        // The flag keeps FcFini from being registered twice, since this function runs again
        // whenever FreeType failed to start.
        fc_started = true;
        FcInit();
        atexit(FcFini); // the font configuration holds allocations until it is closed
    }
}

void dpy_font_done()
{
    // Fonts stay valid for the life of the process: records made by the toolkit hold them.
}

// A positive height is the nominal (em) size, a negative one the height of the whole cell, and 0
// stands for 11. The result is not null even when no face is found, and equal requests give
// separate fonts.
DpyFont *dpy_create_font(const char *face, int bold, int height)
{
    if (!library)
        dpy_font_init();
    auto f = std::make_unique<DpyFont>();
    std::string path;
    int index = 0;
    if (height == 0)
        height = 11;
    if (library && find_face(face ? face : "", bold, &path, &index) &&
        FT_New_Face(library, path.c_str(), index, &f->face) == 0) {
        FT_Size_RequestRec req{};
        req.type = height > 0 ? FT_SIZE_REQUEST_TYPE_NOMINAL : FT_SIZE_REQUEST_TYPE_CELL;
        req.height = (FT_Long)(height > 0 ? height : -height) << 6;
        req.width = 0;
        // A face that cannot take the size is dropped, which sends the font to the fixed-cell
        // numbers below.
        if (FT_Request_Size(f->face, &req) != 0) {
            FT_Done_Face(f->face);
            f->face = nullptr;
        }
    }
    if (f->face) {
        const FT_Size_Metrics &m = f->face->size->metrics;
        // Both metrics round up so that no part row is lost: 650 / 64 is about 10.2 and becomes
        // 11.
        f->ascent = (int)((m.ascender + 63) >> 6);
        f->descent = (int)((-m.descender + 63) >> 6);
        // Rounding up twice can exceed the cell, so the descent takes the rest: height -16 with
        // ascent 13 leaves 3.
        if (height < 0 && f->ascent < -height) // a cell height asked for is the height given
            f->descent = -height - f->ascent;
        f->avg = glyph(f.get(), 'x').advance;
        if (f->avg <= 0)
            f->avg = (int)((m.max_advance + 63) >> 6) / 2;
    } else {
        // A height of 11 gives ascent 8, descent 3 and width 5; the width is at least 1 so that
        // text still advances.
        int h = height > 0 ? height : -height;
        f->ascent = h * 4 / 5;
        f->descent = h - f->ascent;
        f->avg = h / 2 > 0 ? h / 2 : 1;
    }
    DpyFont *p = f.get();
    fonts.push_back(std::move(f));
    return p;
}

DpyFont *dpy_create_cell_font(int advance, int ascent, int descent)
{
    auto f = std::make_unique<DpyFont>();
    f->avg = advance;
    f->ascent = ascent;
    f->descent = descent;
    f->cells = true;
    DpyFont *p = f.get();
    fonts.push_back(std::move(f));
    return p;
}

DpyFont *dpy_default_font()
{
    if (!default_font)
        default_font = dpy_create_font("MS Shell Dlg", 0, 11);
    return default_font;
}

void dpy_font_metrics(const DpyFont *f, int *ascent, int *descent, int *avg_width)
{
    if (!f)
        f = dpy_default_font();
    if (ascent)
        *ascent = f->ascent;
    if (descent)
        *descent = f->descent;
    if (avg_width)
        *avg_width = f->avg;
}

// Reads exactly len bytes without looking for a terminator. The cast to uint8_t keeps codes above
// 127 from becoming negative indexes.
int dpy_text_width(DpyFont *f, const char *text, int len)
{
    if (!f)
        f = dpy_default_font();
    if (!text)
        return 0;
    int w = 0;
    for (int i = 0; i < len; i++)
        w += glyph(f, (uint8_t)text[i]).advance;
    return w;
}

int dpy_font_draw(DpyDC *dc, int x, int y, const char *text, int len)
{
    DpyFont *f = dc->font ? dc->font : dpy_default_font();
    int width = dpy_text_width(f, text, len);
    if (dc->bk_mode == DPY_BK_OPAQUE)
        dpy_fill_rect(dc, x, y, width, f->ascent + f->descent, dc->bk);
    // y is the top of the line, not the baseline: with y = 20, ascent 9 and a glyph top of 7, its
    // first row lands at 22.
    int pen = x, base = y + f->ascent;
    for (int i = 0; i < len; i++) {
        DpyFontGlyph &g = glyph(f, (uint8_t)text[i]);
        if (g.w > 0 && g.h > 0)
            dpy_draw_coverage(dc, pen + g.left, base - g.top, g.w, g.h, g.cov.data(), g.w, dc->text);
        pen += g.advance;
    }
    return width;
}
