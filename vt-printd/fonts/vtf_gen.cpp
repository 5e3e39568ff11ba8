// Draws the daemon's bitmap caption fonts from an outline font: "HlvNB%02d.vtf" for glyph
// heights 30 to 150 in steps of 5, Windows-1252 codes 32-255.
//
// File: byte 0 glyph height, 1-3 zero, then 256 entries of u16 width and u16 data length
// (big-endian) and 4 zero bytes, then each drawn glyph's bits row after row, MSB first.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Unicode of the Windows-1252 codes 0x80-0x9F; 0 where the code page has none.
const uint16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t unicode_of(int c)
{
    if (c >= 0x80 && c < 0xA0)
        return cp1252_high[c - 0x80];
    return uint32_t(c);
}

bool write_font(FT_Face face, int height, const char *folder)
{
    // The largest pixel size whose ascent and descent fit the glyph height.
    int px = height, asc = 0;
    for (; px > 4; px--) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
        asc = int((face->size->metrics.ascender + 63) >> 6);
        int desc = int((-face->size->metrics.descender + 63) >> 6);
        if (asc + desc <= height)
            break;
    }
    std::vector<uint8_t> head(2052, 0), data;
    head[0] = uint8_t(height);
    for (int c = 32; c < 256; c++) {
        uint32_t u = unicode_of(c);
        FT_UInt gi = u ? FT_Get_Char_Index(face, u) : 0;
        if (!u || (gi == 0 && c != 32))
            continue;
        if (FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
            continue;
        FT_GlyphSlot g = face->glyph;
        int width = int((g->advance.x + 32) >> 6);
        int right = g->bitmap_left + int(g->bitmap.width);
        if (right > width)
            width = right;
        if (width <= 0)
            continue;
        std::vector<uint8_t> cell(size_t(width) * size_t(height), 0);
        for (unsigned r = 0; r < g->bitmap.rows; r++) {
            int y = asc - g->bitmap_top + int(r);
            if (y < 0 || y >= height)
                continue;
            const uint8_t *src = g->bitmap.buffer + size_t(r) * size_t(g->bitmap.pitch < 0 ? -g->bitmap.pitch : g->bitmap.pitch);
            for (unsigned i = 0; i < g->bitmap.width; i++) {
                int x = g->bitmap_left + int(i);
                if (x >= 0 && x < width && ((src[i >> 3] >> (7 - (i & 7))) & 1))
                    cell[size_t(y) * size_t(width) + size_t(x)] = 1;
            }
        }
        size_t bits = cell.size(), len = (bits + 7) / 8;
        size_t at = data.size();
        data.resize(at + len, 0);
        for (size_t b = 0; b < bits; b++)
            if (cell[b])
                data[at + (b >> 3)] |= uint8_t(0x80 >> (b & 7));
        uint8_t *e = &head[4 + size_t(c) * 8];
        e[0] = uint8_t(width >> 8);
        e[1] = uint8_t(width);
        e[2] = uint8_t(len >> 8);
        e[3] = uint8_t(len);
    }
    char path[1024];
    snprintf(path, sizeof path, "%s/HlvNB%02d.vtf", folder, height);
    char temp[1100];
    snprintf(temp, sizeof temp, "%s.tmp", path);
    FILE *f = fopen(temp, "wb");
    if (!f)
        return false;
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() &&
              fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = fclose(f) == 0 && ok;
    return ok && rename(temp, path) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: vtf_gen font-file folder\n");
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, argv[1], 0, &face) != 0) {
        fprintf(stderr, "vtf_gen: cannot open %s\n", argv[1]);
        return 1;
    }
    int rc = 0;
    // Written largest first so the file the build checks for appears last.
    for (int h = 150; h >= 30 && rc == 0; h -= 5)
        if (!write_font(face, h, argv[2]))
            rc = 1;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return rc;
}
