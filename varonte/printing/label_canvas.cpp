// The label canvas and the label font.
#include "varonte/printing/label_canvas.h"

#include "libs/base/sys.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// font_mutex guards the face and the three variables after it; label_font_open expects its caller
// to hold the lock.
FT_Face label_face = nullptr;
bool label_face_tried = false;
std::string font_override;
bool font_override_set = false;
std::mutex font_mutex; // the face carries the size and transform of the call in progress

void label_font_open()
{
    if (label_face_tried)
        return;
    // Set before the attempt, so a font that fails to open is not tried again until
    // canvas_font_override clears the flag.
    label_face_tried = true;
    if (!font_library())
        font_init();
    auto ft_library = static_cast<FT_Library>(font_library());
    if (!ft_library)
        return;
    std::string path;
    if (font_override_set) {
        path = font_override;
    } else {
        path = std::string(sys_special_folder(SYS_FOLDER_PROGRAM)) + "/fonts/Print.ttf";
    }
    if (path.empty() || FT_New_Face(ft_library, path.c_str(), 0, &label_face) != 0) {
        label_face = nullptr;
        return;
    }
    // FreeType selects a Unicode charmap by itself when the font has one; this is for a face left
    // without any.
    if (!label_face->charmap)
        FT_Select_Charmap(label_face, FT_ENCODING_APPLE_ROMAN);
}

// Cuts [a, a + n) to [lo, hi); n may become zero or negative.
inline void cut(int64_t &a, int64_t &n, int64_t lo, int64_t hi)
{
    // The low side goes first because the high test uses the moved start: -3 with length 10 cut to
    // [0, 5) becomes 0 with 7, then 0 with 5.
    if (a < lo) {
        n -= lo - a;
        a = lo;
    }
    if (a + n > hi)
        n = hi - a;
}

// The target rectangle of a drawing call in canvas pixels after clip and canvas cuts.
struct Span {
    int64_t x, y, w, h;
};

// The rectangle comes in page pixels and leaves in canvas pixels. The clip is in page pixels too,
// so it must be applied before the origin is subtracted. A clip_w of 0 means no clip.
bool clip_rect(const LabelCanvas *c, Span &r)
{
    if (c->clip_w != 0) {
        cut(r.x, r.w, c->clip_x, int64_t(c->clip_x) + c->clip_w);
        cut(r.y, r.h, c->clip_y, int64_t(c->clip_y) + c->clip_h);
    }
    r.x -= c->origin_x;
    r.y -= c->origin_y;
    cut(r.x, r.w, 0, c->width);
    cut(r.y, r.h, 0, c->height);
    return r.w > 0 && r.h > 0;
}

inline bool in_clip(const LabelCanvas *c, int64_t px, int64_t py)
{
    if (c->clip_w == 0)
        return true;
    return px >= c->clip_x && px < int64_t(c->clip_x) + c->clip_w && py >= c->clip_y &&
           py < int64_t(c->clip_y) + c->clip_h;
}

// Takes one coverage byte a pixel, which is why canvas_draw_text asks font_glyph_bitmap not to
// keep mono bitmaps.
void blend_glyph(LabelCanvas *c, const FontBitmap &bm, int64_t left, int64_t top, uint32_t colour)
{
    const uint32_t tr = (colour >> 16) & 0xff, tg = (colour >> 8) & 0xff, tb = colour & 0xff;
    for (int row = 0; row < bm.rows; row++) {
        int64_t cy = top + row;
        if (cy < 0 || cy >= c->height)
            continue;
        const uint8_t *src = bm.buffer + int64_t(row) * bm.pitch;
        uint32_t *dst = c->pixels + cy * c->width;
        for (int col = 0; col < bm.width; col++) {
            uint32_t g = src[col];
            int64_t cx = left + col;
            // The clip is in page pixels, so the origin is added back for the test.
            if (g == 0 || cx < 0 || cx >= c->width || !in_clip(c, cx + c->origin_x, cy + c->origin_y))
                continue;
            uint32_t old = dst[cx];
            // Coverage 255 gives the text colour and 0 the old one: black at 128 over 255 leaves
            // 127. The top byte of the old pixel is kept.
            uint32_t r = (tr * g + ((old >> 16) & 0xff) * (255 - g)) / 255;
            uint32_t gg = (tg * g + ((old >> 8) & 0xff) * (255 - g)) / 255;
            uint32_t b = (tb * g + (old & 0xff) * (255 - g)) / 255;
            dst[cx] = (old & 0xff000000u) | (r << 16) | (gg << 8) | b;
        }
    }
}

} // namespace

// The cut values are written back even when the result is false; width or height may then be zero
// or negative.
bool canvas_clip_span(const LabelCanvas *c, int64_t *x, int64_t *y, int64_t *w, int64_t *h)
{
    Span r{*x, *y, *w, *h};
    bool in = clip_rect(c, r);
    *x = r.x, *y = r.y, *w = r.w, *h = r.h;
    return in;
}

// Drops the face; the next canvas_new or canvas_text_width opens the new one. A null path goes
// back to the program's own font.
void canvas_font_override(const char *path)
{
    std::lock_guard<std::mutex> lock(font_mutex);
    if (label_face)
        FT_Done_Face(label_face);
    label_face = nullptr;
    label_face_tried = false;
    font_override = path ? path : "";
    font_override_set = path != nullptr;
}

LabelCanvas *canvas_new(int w, int h)
{
    {
        std::lock_guard<std::mutex> lock(font_mutex);
        label_font_open();
    }
    if (w <= 0 || h <= 0)
        return nullptr;
    // Computed in 64 bits, where the product of two positive ints and 4 still fits. 65536 by 65536
    // is exactly the limit and passes.
    uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    if (bytes > (uint64_t(1) << 34)) // far beyond any band or preview
        return nullptr;
    // Zeroed memory starts the canvas without origin, clip or rotation. The pixels are not
    // cleared, so canvas_fill has to come before they are read.
    auto *c = static_cast<LabelCanvas *>(std::calloc(1, sizeof(LabelCanvas)));
    if (!c)
        return nullptr;
    c->pixels = static_cast<uint32_t *>(std::malloc(size_t(bytes)));
    if (!c->pixels) {
        std::free(c);
        return nullptr;
    }
    c->width = w;
    c->height = h;
    return c;
}

void canvas_free(LabelCanvas *c)
{
    if (!c)
        return;
    std::free(c->pixels);
    std::free(c);
}

LabelCanvas *canvas_set_origin(LabelCanvas *c, int x, int y)
{
    c->origin_x = x;
    c->origin_y = y;
    return c;
}

LabelCanvas *canvas_set_clip(LabelCanvas *c, int x, int y, int w, int h)
{
    c->clip_x = x;
    c->clip_y = y;
    c->clip_w = w;
    c->clip_h = h;
    return c;
}

// canvas_draw_text acts only on a rotation of 270 and uses p as the extent that y is subtracted
// from.
LabelCanvas *canvas_set_rotation(LabelCanvas *c, int rotation, int p, int q)
{
    c->rotation = rotation;
    c->page_extent = p;
    c->page_extent2 = q;
    return c;
}

LabelCanvas *canvas_fill(LabelCanvas *c, uint32_t colour)
{
    size_t n = size_t(c->width) * size_t(c->height);
    uint32_t *p = c->pixels;
    for (size_t i = 0; i < n; i++)
        p[i] = colour;
    return c;
}

namespace {

// A letter the face lacks is drawn in the other case.
FT_UInt glyph_index(unsigned char ch)
{
    // Index 0 is the font's missing glyph. If the other case is lacking too, 0 is returned and
    // that glyph is drawn.
    FT_UInt index = FT_Get_Char_Index(label_face, ch);
    if (index == 0) {
        int other = std::islower(ch) ? std::toupper(ch) : std::tolower(ch);
        index = FT_Get_Char_Index(label_face, FT_ULong(other & 0xff));
    }
    return index;
}

} // namespace

int canvas_text_width(int size, const char *text)
{
    if (!text || !*text || size <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(font_mutex);
    label_font_open();
    if (!label_face || FT_Set_Pixel_Sizes(label_face, 0, FT_UInt(size)) != 0)
        return 0;
    // canvas_draw_text leaves its matrix on the shared face, and FreeType turns advances with it;
    // after text at 90 degrees the widths would come out near zero.
    FT_Set_Transform(label_face, nullptr, nullptr);
    int64_t width = 0;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s; s++)
        if (FT_Load_Glyph(label_face, glyph_index(*s), FT_LOAD_DEFAULT) == 0)
            width += label_face->glyph->advance.x;
    // Advances are in 1/64 pixel and the sum is rounded up: 64 gives 1, 65 gives 2.
    return int((width + 63) >> 6);
}

void canvas_draw_text(LabelCanvas *c, int size, const char *text, int x, int y, uint32_t colour, int angle)
{
    if (!c || !text || !*text || size <= 0)
        return;
    std::lock_guard<std::mutex> lock(font_mutex);
    // The face is not opened here: drawing relies on canvas_new or canvas_text_width having done
    // it.
    if (!label_face)
        return;
    int64_t px = x, py = y;
    switch (angle) {
    // For upright text y is the top, and the baseline lies three quarters of the size below: 15
    // pixels at size 20.
    case 0: py += 3 * int64_t(size) / 4; break;
    case 90: px += 3 * int64_t(size) / 4; break;
    case 180: py -= size; break;
    case 270: px -= size; break;
    default: break;
    }
    // On a turned page (x, y) becomes (extent - y, x), and the text runs at 270 whatever angle was
    // asked. With extent 1000 and size 20, upright text at (100, 50) starts at (935, 100).
    if (c->rotation == 270) {
        int64_t nx = c->page_extent - py, ny = px;
        px = nx;
        py = ny;
        angle = 270;
    }
    px -= c->origin_x;
    py -= c->origin_y;
    if (FT_Set_Pixel_Sizes(label_face, 0, FT_UInt(size)) != 0)
        return;
    double rad = angle / 57.2957795132;
    FT_Matrix m;
    // FreeType's matrix is 16.16 fixed point, 65536 being 1.0, and its y axis points up, hence py
    // - bm.top below.
    m.xx = m.yy = FT_Fixed(65536.0 * std::cos(rad));
    m.xy = FT_Fixed(-65536.0 * std::sin(rad));
    m.yx = FT_Fixed(65536.0 * std::sin(rad));
    FT_Vector pen{0, 0};
    // Embedded bitmaps do not turn: turned text is drawn from the outlines.
    const FT_Int32 flags = FT_LOAD_RENDER | (m.xy != 0 || m.xx != 0x10000 ? FT_LOAD_NO_BITMAP : 0);
    std::vector<uint8_t> store;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s; s++) {
        // The pen changes with each glyph, so the transform is set again. Outline glyphs come back
        // already placed at the pen, and px and py stay fixed.
        FT_Set_Transform(label_face, &m, &pen);
        if (FT_Load_Glyph(label_face, glyph_index(*s), flags) != 0)
            continue;
        FT_GlyphSlot g = label_face->glyph;
        FontBitmap bm;
        if (font_glyph_bitmap(label_face, 0, pen.x, pen.y, &bm, &store))
            blend_glyph(c, bm, px + bm.left, py - bm.top, colour);
        // The advance is already turned by the matrix, so the pen follows the slanted baseline.
        pen.x += g->advance.x;
        pen.y += g->advance.y;
    }
}

void canvas_draw_bitmap(LabelCanvas *c, int x, int y, int bw, int bh, int w, int h, uint32_t colour, int turn,
                        const uint8_t *bits)
{
    if (!c || !bits || w <= 0 || h <= 0 || bw <= 0 || bh <= 0)
        return;
    // Only whole bytes count: a bw of 20 gives 2 bytes, and columns from 16 on are not drawn.
    const int stride = bw / 8; // rows of the bitmap as stored
    const int src_h = bh;
    if (stride <= 0)
        return;
    // Any non-zero turn is the same quarter turn; the box is given unturned and swapped here,
    // before the scales are taken.
    if (turn != 0) {
        std::swap(bw, bh);
        std::swap(w, h);
    }
    const double sx = double(bw) / w, sy = double(bh) / h;
    Span r{x, y, w, h};
    if (!clip_rect(c, r))
        return;
    // Column and row of the uncut rectangle for the first kept pixel.
    const int64_t j0 = r.x + c->origin_x - x, i0 = r.y + c->origin_y - y;
    for (int64_t i = i0; i < i0 + r.h; i++) {
        int64_t v = int64_t(sy * double(i));
        uint32_t *dst = c->pixels + (r.y + i - i0) * c->width + r.x;
        for (int64_t j = j0; j < j0 + r.w; j++) {
            int64_t u = int64_t(sx * double(j));
            int64_t col, row;
            if (turn != 0) {
                // The output's top left pixel shows the first column of the bitmap's last row.
                col = v;
                row = src_h - 1 - u;
            } else {
                col = u;
                row = v;
            }
            if (col < 0 || col >= stride * 8 || row < 0 || row >= src_h)
                continue;
            // The lowest bit is the leftmost pixel; clear bits leave the canvas as it was.
            if (bits[row * stride + col / 8] >> (col % 8) & 1)
                dst[j - j0] = colour;
        }
    }
}

// Takes page coordinates and ignores the clip; null means outside the canvas.
uint32_t *canvas_pixel(LabelCanvas *c, int x, int y)
{
    int64_t cx = int64_t(x) - c->origin_x, cy = int64_t(y) - c->origin_y;
    if (cx < 0 || cy < 0 || cx >= c->width || cy >= c->height)
        return nullptr;
    return c->pixels + cy * c->width + cx;
}

uint32_t *canvas_row(LabelCanvas *c, int y, uint32_t *buf)
{
    // With a buffer, y is a canvas row that wraps round and the origin is ignored: at height 100,
    // -1 copies row 99. Without one, y is a page row and the result points into the canvas, or is
    // null outside it.
    if (buf) {
        int64_t row = ((int64_t(y) % c->height) + c->height) % c->height;
        std::memcpy(buf, c->pixels + row * c->width, size_t(c->width) * 4);
        return buf;
    }
    int64_t row = int64_t(y) - c->origin_y;
    if (row < 0 || row >= c->height)
        return nullptr;
    return c->pixels + row * c->width;
}
