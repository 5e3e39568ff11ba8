// TrueType fonts made for the tests from the sfnt tables: box outlines for .notdef and the
// letters 'A'-'H', and optionally one embedded bitmap strike (EBLC/EBDT, index format 1,
// image format 1) of bit depth 1, 2, 4 or 8 at one size, every letter the same pattern.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum {
    SFNT_LETTERS = 8, // 'A' .. 'H' are glyphs 1 .. 8
    SFNT_EM = 1024,
    // Every letter of the strike: its size, bearings and advance in pixels.
    SFNT_STRIKE_W = 13,
    SFNT_STRIKE_H = 11,
    SFNT_STRIKE_LEFT = 1,
    SFNT_STRIKE_TOP = 9,
    SFNT_STRIKE_ADVANCE = 15,
};

// Level of strike pixel (x, y) at bit depth `depth`: eight steps from 0 to 2^depth - 1.
inline int sfnt_strike_level(int x, int y, int depth) { return (x * 3 + y) % 8 * ((1 << depth) - 1) / 7; }

namespace sfnt_detail {

struct Out {
    std::vector<uint8_t> b;
    Out &u8(int v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    Out &u16(int v) { return u8(v >> 8 & 255).u8(v & 255); }
    Out &u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    Out &tag(const char *t) { return u8(t[0]).u8(t[1]).u8(t[2]).u8(t[3]); }
    Out &bytes(const std::vector<uint8_t> &v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Out &pad4()
    {
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
};

inline uint32_t checksum(const std::vector<uint8_t> &t)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; k++)
            w = w << 8 | (i + k < t.size() ? t[i + k] : 0);
        sum += w;
    }
    return sum;
}

// A one-contour box from (x0, y0) to (x1, y1) in font units.
inline std::vector<uint8_t> box_glyph(int x0, int y0, int x1, int y1)
{
    Out g;
    g.u16(1).u16(x0).u16(y0).u16(x1).u16(y1).u16(3).u16(0);
    for (int i = 0; i < 4; i++)
        g.u8(0x01); // on the curve, both coordinates as 16-bit deltas
    g.u16(x0).u16(0).u16(x1 - x0).u16(0);
    g.u16(y0).u16(y1 - y0).u16(0).u16(y0 - y1);
    return g.pad4().b;
}

inline std::vector<uint8_t> strike_image(int depth)
{
    Out img;
    img.u8(SFNT_STRIKE_H).u8(SFNT_STRIKE_W).u8(SFNT_STRIKE_LEFT).u8(SFNT_STRIKE_TOP).u8(SFNT_STRIKE_ADVANCE);
    const int row_bytes = (SFNT_STRIKE_W * depth + 7) / 8;
    for (int y = 0; y < SFNT_STRIKE_H; y++) {
        std::vector<uint8_t> row(size_t(row_bytes), 0);
        for (int x = 0; x < SFNT_STRIKE_W; x++) {
            int bit = x * depth;
            row[size_t(bit / 8)] |= uint8_t(sfnt_strike_level(x, y, depth) << (8 - depth - bit % 8));
        }
        img.bytes(row);
    }
    return img.b;
}

// The line metrics of a strike (12 bytes).
inline void line_metrics(Out &o, int ppem)
{
    o.u8(ppem * 4 / 5).u8(-(ppem / 5) & 255).u8(SFNT_STRIKE_W).u8(1).u8(0).u8(0);
    o.u8(SFNT_STRIKE_LEFT).u8(SFNT_STRIKE_ADVANCE - SFNT_STRIKE_W - SFNT_STRIKE_LEFT);
    o.u8(SFNT_STRIKE_TOP).u8((SFNT_STRIKE_TOP - SFNT_STRIKE_H) & 255).u8(0).u8(0);
}

} // namespace sfnt_detail

// The font file; strike_ppem 0 makes an outline font without embedded bitmaps.
inline std::vector<uint8_t> sfnt_font(const std::string &family, const std::string &style, int strike_ppem = 0,
                                      int depth = 1)
{
    using sfnt_detail::Out;
    const int glyphs = SFNT_LETTERS + 1;
    std::map<std::string, std::vector<uint8_t>> t;

    Out glyf, loca;
    for (int g = 0; g < glyphs; g++) {
        loca.u32(uint32_t(glyf.b.size()));
        glyf.bytes(g == 0 ? sfnt_detail::box_glyph(100, 0, 500, 700) : sfnt_detail::box_glyph(80, -100, 720, 760));
    }
    loca.u32(uint32_t(glyf.b.size()));
    t["glyf"] = glyf.b;
    t["loca"] = loca.b;

    Out head;
    head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0x000B).u16(SFNT_EM);
    head.u32(0).u32(0).u32(0).u32(0); // created, modified
    head.u16(0).u16(-100 & 0xFFFF).u16(800).u16(800).u16(0).u16(8).u16(2).u16(1).u16(0);
    t["head"] = head.b;

    Out hhea;
    hhea.u32(0x00010000).u16(800).u16(-200 & 0xFFFF).u16(0).u16(800).u16(80).u16(80).u16(720);
    hhea.u16(1).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(glyphs);
    t["hhea"] = hhea.b;

    Out maxp;
    maxp.u32(0x00010000).u16(glyphs).u16(4).u16(1).u16(0).u16(0).u16(2);
    for (int i = 0; i < 8; i++)
        maxp.u16(0);
    t["maxp"] = maxp.b;

    Out hmtx;
    for (int g = 0; g < glyphs; g++)
        hmtx.u16(800).u16(g == 0 ? 100 : 80);
    t["hmtx"] = hmtx.b;

    // Unicode (3, 1), format 4: 'A' .. 'H' and the closing segment.
    Out cmap;
    cmap.u16(0).u16(1).u16(3).u16(1).u32(12);
    cmap.u16(4).u16(32).u16(0).u16(4).u16(4).u16(1).u16(0);
    cmap.u16('A' + SFNT_LETTERS - 1).u16(0xFFFF).u16(0);
    cmap.u16('A').u16(0xFFFF);
    cmap.u16((1 - 'A') & 0xFFFF).u16(1);
    cmap.u16(0).u16(0);
    t["cmap"] = cmap.b;

    // Family (1) and style (2) names, Macintosh Roman.
    Out name;
    name.u16(0).u16(2).u16(6 + 2 * 12);
    name.u16(1).u16(0).u16(0).u16(1).u16(int(family.size())).u16(0);
    name.u16(1).u16(0).u16(0).u16(2).u16(int(style.size())).u16(int(family.size()));
    name.bytes(std::vector<uint8_t>(family.begin(), family.end()));
    name.bytes(std::vector<uint8_t>(style.begin(), style.end()));
    t["name"] = name.b;

    Out post;
    post.u32(0x00030000).u32(0).u16(-100 & 0xFFFF).u16(50);
    for (int i = 0; i < 5; i++)
        post.u32(0);
    t["post"] = post.b;

    if (strike_ppem > 0) {
        const std::vector<uint8_t> image = sfnt_detail::strike_image(depth);
        Out ebdt;
        ebdt.u32(0x00020000);
        for (int g = 1; g < glyphs; g++)
            ebdt.bytes(image);
        t["EBDT"] = ebdt.b;
        Out eblc;
        const int subtable = 8 + 4 * (SFNT_LETTERS + 1);
        eblc.u32(0x00020000).u32(1);
        eblc.u32(8 + 48).u32(uint32_t(8 + subtable)).u32(1).u32(0);
        sfnt_detail::line_metrics(eblc, strike_ppem);
        sfnt_detail::line_metrics(eblc, strike_ppem);
        eblc.u16(1).u16(SFNT_LETTERS).u8(strike_ppem).u8(strike_ppem).u8(depth).u8(1);
        eblc.u16(1).u16(SFNT_LETTERS).u32(8);
        eblc.u16(1).u16(1).u32(4);
        for (int g = 0; g <= SFNT_LETTERS; g++)
            eblc.u32(uint32_t(g * image.size()));
        t["EBLC"] = eblc.b;
    }

    // The table directory in tag order, tables 4-byte aligned.
    const int n = int(t.size());
    int log2n = 0;
    while ((2 << log2n) <= n)
        log2n++;
    Out font;
    font.u32(0x00010000).u16(n).u16(16 << log2n).u16(log2n).u16(n * 16 - (16 << log2n));
    uint32_t offset = uint32_t(12 + 16 * n);
    size_t head_at = 0;
    for (const auto &[tag, data] : t) {
        font.tag(tag.c_str()).u32(sfnt_detail::checksum(data)).u32(offset).u32(uint32_t(data.size()));
        if (tag == "head")
            head_at = offset;
        offset += uint32_t((data.size() + 3) / 4 * 4);
    }
    for (const auto &[tag, data] : t)
        font.bytes(data).pad4();
    const uint32_t adjust = 0xB1B0AFBAu - sfnt_detail::checksum(font.b);
    for (int k = 0; k < 4; k++)
        font.b[head_at + 8 + size_t(k)] = uint8_t(adjust >> (24 - 8 * k));
    return font.b;
}
