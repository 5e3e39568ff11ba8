// Drawing a text into the image: glyphs from FreeType along the baseline, blended per
// image mode into the rows, one undo step per drawing.
#include "varonte/editing/text_tool.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/font_catalog.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <vector>

// The typed text lives in text_state and is drawn glyph by glyph. text_draw_image settles opacity
// and antialiasing for the image mode, opens a row session and an undo step, and lets
// text_walk_glyphs render along the baseline. Each glyph comes back through blend_into_image to
// font_blend_image, which reads a span of a row, blends the covered pixels and writes the span
// back. Layered pixels go on through text_blend_tones to the index of a tone combination.
// text_state.current_combo has to be set before the first glyph, because blend_layers returns it
// unchecked.
TextToolState text_state = {{}, {TEXT_PLACEHOLDER, 0}, 0, 100, 1, 0};

// With length 0 the placeholder is not counted as typed, so the first text_append writes over it.
void text_reset(TextToolState *s)
{
    s->text[0] = char(TEXT_PLACEHOLDER);
    s->text[1] = 0;
    s->length = 0;
}

// Codes outside 32-255 are refused with 0 as well. The last accepted character goes to index 198
// and its terminator to 199, the end of the buffer.
int text_append(TextToolState *s, int ch)
{
    if (ch < 32 || ch > 255 || s->length >= TEXT_MAX)
        return 0;
    s->text[s->length++] = char(ch);
    s->text[s->length] = 0;
    return 1;
}

// Taking away the only character leaves an empty string, not the placeholder that text_reset puts
// there.
int text_backspace(TextToolState *s)
{
    if (s->length <= 0)
        return 0;
    s->text[--s->length] = 0;
    return 1;
}

void text_blend_tones(uint8_t *row, int g)
{
    const Document &d = cur_doc;
    for (int k = 0; k < d.layer_count && k < LAYER_MAX; k++) {
        // Levels stay multiplied by 255 until the division below: old level 200, paint level 100
        // and g 51 give 200 * 204 + 100 * 51 = 45900, and 45900 / 255 = 180.
        int level = d.layers[k].levels[row[k]] * (255 - g);
        // With current tones an unselected layer fades towards level 0 as g grows; without them it
        // is skipped and keeps its tone.
        if (brush_settings.current_tones) {
            if (k == 0)
                continue;
            if (layer_sel.selected[k])
                level += layer_sel.paint_level[k] * g;
        } else {
            if (!layer_sel.selected[k])
                continue;
            level += layer_sel.paint_level[k] * g;
        }
        row[k] = layer_tone_index[k][std::min(255, level / 255)];
    }
}

// A 1-bit glyph is read as bits whatever antialias says: column 10 is bit 5 of byte 1. An 8-bit
// glyph without antialiasing counts as covered from 128 up. Otherwise coverage 128 at opacity 100
// gives 50.
int text_coverage(const TextGlyph &g, int r, int c, int opacity, int antialias)
{
    const uint8_t *row = g.buffer + ptrdiff_t(r) * g.pitch;
    if (g.mono || !antialias) {
        int bit = g.mono ? (row[c >> 3] >> (7 - (c & 7))) & 1 : row[c] >= 128;
        return bit * opacity;
    }
    return row[c] * opacity / 255;
}

namespace {

// The new code of a layered pixel at coverage g.
uint32_t blend_layers(uint32_t old, int g)
{
    const Document &d = cur_doc;
    // Full coverage leaves nothing of the old tones, so the combination found once per drawing
    // serves without a search for each pixel.
    if (brush_settings.current_tones && g == 255)
        return uint32_t(text_state.current_combo);
    if (const SegmentFormat *f = seg_format_current; f && f->variant)
        old &= f->index_mask;
    // A value beyond the colours has no row in the combination table to blend from.
    if (int64_t(old) >= int64_t(d.colours))
        return old;
    uint8_t row[LAYER_MAX];
    // The tones are blended in a copy, since other pixels may share this combination and would
    // change with it.
    std::memcpy(row, d.combo_table + size_t(old) * size_t(d.layer_count), size_t(d.layer_count));
    text_blend_tones(row, g);
    // When no combination can be found or added, the pixel keeps its old index.
    int r = layer_find_or_add_combo(row);
    return r < 0 ? old : uint32_t(r);
}

} // namespace

void font_blend_image(int x, int y, const TextGlyph &glyph, int opacity, int antialias)
{
    const Document &d = cur_doc;
    const int mode = d.image_mode;
    const bool layered = (mode == MODE_CMY || mode == MODE_FABRIC_CMYK || mode == MODE_LAYERS) &&
                         d.layer_count > 0 && d.combo_table;
    if (mode != MODE_BITMAP && mode != MODE_GREY && mode != MODE_INDEXED && !layered)
        return;
    if (glyph.width <= 0 || glyph.rows <= 0)
        return;
    const uint32_t index = uint32_t(std::max(ui_current_colour(), 0));
    std::vector<uint32_t> span(size_t(glyph.width));
    for (int r = 0; r < glyph.rows; r++) {
        const int row = y + r;
        // Without repeat mode, rows above or below the image are dropped; with it, the row number
        // goes to line_get and line_put as it is.
        if (!d.repeat_mode && (row < 0 || row >= d.height))
            continue;
        // Clearing keeps values of the previous row out of any part of the span that line_get
        // leaves unfilled.
        std::fill(span.begin(), span.end(), 0u);
        line_get(span.data(), row, x, glyph.width);
        bool changed = false;
        for (int c = 0; c < glyph.width; c++) {
            int g = text_coverage(glyph, r, c, opacity, antialias);
            if (g == 0)
                continue;
            uint32_t &v = span[size_t(c)];
            // These modes store an index that cannot be mixed, so any coverage above 0 replaces
            // the pixel. Grey mixes: old 200, tone 0 and g 51 give 204 * 200 / 255 = 160.
            if (mode == MODE_BITMAP || mode == MODE_INDEXED)
                v = index;
            else if (mode == MODE_GREY)
                v = uint32_t(((255 - g) * int(v & 255) + brush_settings.tone * g) / 255);
            else
                v = blend_layers(v, g);
            changed = true;
        }
        if (changed)
            line_put(span.data(), row, x, glyph.width);
    }
}

namespace {

// A font with capitals only still shows a lower-case letter, through its other case. If neither is
// mapped the result is 0, FreeType's missing glyph.
FT_UInt glyph_index(FT_Face face, unsigned char ch)
{
    FT_UInt i = FT_Get_Char_Index(face, ch);
    if (i == 0) {
        int other = std::islower(ch) ? std::toupper(ch) : std::tolower(ch);
        if (other != ch)
            i = FT_Get_Char_Index(face, FT_ULong(other));
    }
    return i;
}

} // namespace

// Two equal points give angle 0, a level baseline.
double text_angle(const StrokePoint *p) { return std::atan2(double(p[0].y - p[1].y), double(p[1].x - p[0].x)); }

// The pen runs in 1/64 pixel and is handed to FreeType as the shift of each glyph, so positions
// keep their fractions. FreeType turns the advance with the same matrix, which is why adding it
// follows the slanted baseline.
void text_walk_glyphs(void *face_ptr, double angle, const char *text, int pixel_size, int antialias,
                      TextGlyphFn fn, void *ctx)
{
    auto face = static_cast<FT_Face>(face_ptr);
    if (!face)
        return;
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::clamp(pixel_size, int(TEXT_MIN_SIZE), int(TEXT_MAX_SIZE))));
    FT_Matrix m;
    // Matrix entries are 16.16 fixed point: angle 0 gives 65536, the 0x10000 that the flags below
    // test for.
    m.xx = m.yy = FT_Fixed(65536.0 * std::cos(angle));
    m.xy = FT_Fixed(-65536.0 * std::sin(angle));
    m.yx = FT_Fixed(65536.0 * std::sin(angle));
    FT_Vector pen = {0, 0};
    // Embedded bitmaps do not turn: a turned baseline takes the outlines.
    const FT_Int32 flags = (antialias ? FT_LOAD_RENDER : FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) |
                           (m.xy != 0 || m.xx != 0x10000 ? FT_LOAD_NO_BITMAP : 0);
    std::vector<uint8_t> store; // an embedded bitmap of another depth, converted
    for (const char *c = text; *c; c++) {
        FT_Set_Transform(face, &m, &pen);
        if (FT_Load_Glyph(face, glyph_index(face, static_cast<unsigned char>(*c)), flags) == 0) {
            const FT_GlyphSlot s = face->glyph;
            TextGlyph g;
            // A glyph without a bitmap is not handed on, but the pen still advances past it. One
            // that fails to load neither draws nor advances.
            if (font_glyph_bitmap(face, 1, pen.x, pen.y, &g, &store))
                fn(ctx, g.left, g.top, g);
            pen.x += s->advance.x;
            pen.y += s->advance.y;
        }
    }
    // The transform stays with the face, so the next user of it would otherwise get turned and
    // shifted glyphs.
    FT_Set_Transform(face, nullptr, nullptr);
}

namespace {
struct ImageRun {
    int x, y, opacity, antialias;
};
// top counts upward from the baseline while image rows count downward: baseline row 100 and top 12
// start the glyph at row 88.
void blend_into_image(void *ctx, int left, int top, const TextGlyph &g)
{
    auto *r = static_cast<ImageRun *>(ctx);
    font_blend_image(r->x + left, r->y - top, g, r->opacity, r->antialias);
}
} // namespace

void text_draw_image(void *face, const StrokePoint *p, const char *text, int size, int antialias)
{
    if (!face)
        return;
    const int mode = cur_doc.image_mode;
    int opacity = brush_settings.opacity;
    if (mode == MODE_BITMAP || mode == MODE_INDEXED) {
        opacity = 255;
        antialias = 0;
    }
    // Checked before the session and the undo step open, so a refusal leaves nothing to close.
    if (!pal_validate_current())
        return;
    line_set_mode(LINE_START);
    undo_begin_step(UNDO_SEGMENTS);
    if (cur_doc.layer_count > 0 && brush_settings.current_tones)
        text_state.current_combo = layer_current_combo();
    ImageRun run{p[0].x, p[0].y, opacity, antialias};
    text_walk_glyphs(face, text_angle(p), text, size, antialias, blend_into_image, &run);
    line_set_mode(LINE_END);
    undo_close_step();
}
