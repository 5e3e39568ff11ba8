// Text drawn into grey, indexed and layered designs equals a blend computed here from
// glyphs FreeType renders for the test; each drawing is one undo step, undone exactly.
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "platform/display/tests/sfnt_fixture.h"
#include "varonte/editing/text_tool.h"
#include "varonte/shell/app.h"
#include <cmath>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

namespace {

const char *const kFont = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const int W = 160, H = 120;

struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    Face()
    {
        if (FT_Init_FreeType(&lib) == 0)
            FT_New_Face(lib, kFont, 0, &face);
    }
    ~Face()
    {
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

// One glyph as the test renders it: position of its top-left and its coverage per pixel.
struct RefGlyph {
    int x, y, w, h;
    std::vector<int> cov; // 0-255, or 0/1 for 1-bit glyphs
};

std::vector<RefGlyph> render(FT_Face face, StrokePoint p0, StrokePoint p1, const char *text, int size, bool aa)
{
    double a = std::atan2(double(p0.y - p1.y), double(p1.x - p0.x));
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    FT_Matrix m = {FT_Fixed(65536.0 * std::cos(a)), FT_Fixed(-65536.0 * std::sin(a)),
                   FT_Fixed(65536.0 * std::sin(a)), FT_Fixed(65536.0 * std::cos(a))};
    FT_Vector pen = {0, 0};
    std::vector<RefGlyph> out;
    for (const char *c = text; *c; c++) {
        FT_Set_Transform(face, &m, &pen);
        FT_UInt gi = FT_Get_Char_Index(face, static_cast<unsigned char>(*c));
        EXPECT_EQ(FT_Load_Glyph(face, gi, aa ? FT_LOAD_RENDER : FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
        FT_GlyphSlot s = face->glyph;
        RefGlyph g{p0.x + s->bitmap_left, p0.y - s->bitmap_top, int(s->bitmap.width), int(s->bitmap.rows), {}};
        for (int r = 0; r < g.h; r++)
            for (int x = 0; x < g.w; x++) {
                const uint8_t *row = s->bitmap.buffer + r * s->bitmap.pitch;
                g.cov.push_back(aa ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1);
            }
        out.push_back(g);
        pen.x += s->advance.x;
        pen.y += s->advance.y;
    }
    FT_Set_Transform(face, nullptr, nullptr);
    return out;
}

// Applies each glyph's coverage g (> 0) to the reference in drawing order.
template <class F> void apply(const std::vector<RefGlyph> &gs, bool aa, int opacity, F &&blend)
{
    for (const RefGlyph &g : gs)
        for (int r = 0; r < g.h; r++)
            for (int x = 0; x < g.w; x++) {
                int c = g.cov[size_t(r * g.w + x)];
                int v = aa ? c * opacity / 255 : c * opacity;
                int px = g.x + x, py = g.y + r;
                if (v > 0 && px >= 0 && px < W && py >= 0 && py < H)
                    blend(py, px, v);
            }
}

std::vector<uint32_t> pixels()
{
    std::vector<uint32_t> v(size_t(W) * H);
    for (int r = 0; r < H; r++)
        line_get(v.data() + size_t(r) * W, r, 0, W);
    return v;
}

std::vector<uint8_t> stored()
{
    line_set_mode(LINE_FLUSH);
    std::vector<uint8_t> s;
    for (int r = 0; r < cur_doc.height; r++)
        for (int c = 0; c < cur_doc.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            size_t n = *seg.size_word & SEG_SIZE_MASK;
            s.insert(s.end(), {uint8_t(n), uint8_t(n >> 8), *seg.format});
            s.insert(s.end(), *seg.data, *seg.data + n);
        }
    return s;
}

void fill(uint32_t (*value)(int r, int x))
{
    std::vector<uint32_t> row(W);
    for (int r = 0; r < H; r++) {
        for (int x = 0; x < W; x++)
            row[size_t(x)] = value(r, x);
        line_put(row.data(), r, 0, W);
    }
    undo_reset();
}

// Draws, checks the design against expect, then undoes byte-exact.
void draw_and_undo(FT_Face face, StrokePoint p0, StrokePoint p1, const char *text, int size, int aa,
                   const std::vector<uint32_t> &expect)
{
    auto bytes = stored();
    StrokePoint p[2] = {p0, p1};
    text_draw_image(face, p, text, size, aa);
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    EXPECT_EQ(pixels(), expect);
    undo_revert_step();
    EXPECT_EQ(stored(), bytes);
}

} // namespace

TEST(TextDraw, GreyAndIndexedEqualTheReferenceBlend)
{
    Face f;
    ASSERT_TRUE(f.face);
    struct Case {
        const char *what;
        int mode, aa, opacity;
        StrokePoint p0, p1;
        const char *text;
    };
    const Case cases[] = {
        {"grey antialiased, rising", MODE_GREY, 1, 128, {10, 90, 1, 0}, {150, 40, 1, 0}, "Tg&y"},
        {"grey 1-bit, level", MODE_GREY, 0, 200, {5, 70, 1, 0}, {100, 70, 1, 0}, "Wax"},
        {"grey upside down", MODE_GREY, 1, 255, {150, 40, 1, 0}, {10, 40, 1, 0}, "Ab"},
        {"indexed forces hard edges", MODE_INDEXED, 1, 90, {8, 80, 1, 0}, {150, 60, 1, 0}, "Rq"},
        {"placeholder draws glyph 0", MODE_GREY, 1, 255, {30, 80, 1, 0}, {100, 80, 1, 0}, "\x01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_doc(W, H, 256);
        cur_doc.image_mode = uint8_t(c.mode);
        brush_settings_defaults(&brush_settings);
        brush_settings.opacity = uint8_t(c.opacity);
        brush_settings.tone = 255;
        ui_set_current_colour(7);
        fill([](int r, int x) { return uint32_t((r * 3 + x) % 200); });
        auto expect = pixels();
        bool hard = c.mode == MODE_INDEXED;
        auto gs = render(f.face, c.p0, c.p1, c.text, 40, c.aa && !hard);
        size_t inked = 0, above = 0;
        apply(gs, c.aa && !hard, hard ? 255 : c.opacity, [&](int r, int x, int g) {
            above += r < c.p0.y - 2;
            uint32_t &v = expect[size_t(r) * W + size_t(x)];
            v = hard ? 7u : uint32_t(((255 - g) * int(v) + 255 * g) / 255);
            inked++;
        });
        EXPECT_GT(inked, 50u);
        if (c.p1.x < c.p0.x) {
            EXPECT_EQ(above, 0u); // right to left: the letters hang below the baseline
        }
        draw_and_undo(f.face, c.p0, c.p1, c.text, 40, c.aa, expect);
    }
    // Opacity 128, full coverage, old 0, tone 255 -> 128.
    make_doc(W, H, 256);
    cur_doc.image_mode = MODE_GREY;
    brush_settings.opacity = 128;
    brush_settings.tone = 255;
    fill([](int, int) { return 0u; });
    StrokePoint p[2] = {{20, 80, 1, 0}, {140, 80, 1, 0}};
    text_draw_image(f.face, p, "I", 60, 1);
    auto v = pixels();
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), 128u);
}

TEST(TextDraw, LayeredEqualsTheReferenceToneBlend)
{
    Face f;
    ASSERT_TRUE(f.face);
    for (int option : {0, 1}) {
        SCOPED_TRACE(option ? "current tones on" : "current tones off");
        std::mt19937 rng(5);
        make_layered(rng, 3, W, H, 8);
        layer_set_tone_count(1, 4);
        layer_set_tone_count(2, 256);
        brush_settings_defaults(&brush_settings);
        brush_settings.opacity = 230;
        brush_settings.current_tones = uint8_t(option);
        layer_sel = {};
        layer_sel.selected[1] = 1;
        layer_sel.count = 1;
        for (int k = 0; k < 3; k++)
            layer_sel.paint_level[k] = uint8_t(k == 1 ? 255 : 90 + 60 * k);
        // Background combinations: a few tone rows.
        std::vector<uint32_t> codes;
        for (int i = 0; i < 6; i++) {
            uint8_t row[LAYER_MAX] = {};
            row[0] = uint8_t(i % 2);
            row[1] = uint8_t(i % 3);
            row[2] = uint8_t(40 * i);
            codes.push_back(uint32_t(layer_find_or_add_combo(row)));
        }
        static std::vector<uint32_t> bg;
        bg = codes;
        fill([](int r, int x) { return bg[size_t((r / 7 + x / 11) % 6)]; });
        const int current = layer_current_combo();
        // The reference: tone rows per pixel.
        std::vector<std::vector<uint8_t>> tones;
        for (uint32_t c : pixels())
            tones.push_back(row_of(int(c)));
        StrokePoint p0{10, 95, 1, 0}, p1{150, 30, 1, 0};
        auto gs = render(f.face, p0, p1, "Lay8", 44, true);
        const Document &d = cur_doc;
        std::vector<bool> full(tones.size(), false);
        apply(gs, true, 230, [&](int r, int x, int g) {
            size_t i = size_t(r) * W + size_t(x);
            if (option && g == 255) {
                tones[i] = row_of(current);
                return;
            }
            for (int k = 0; k < 3; k++) {
                if (option ? k == 0 : !layer_sel.selected[k])
                    continue;
                int cur = layer_sel.selected[k] ? layer_sel.paint_level[k] * g : 0;
                int lv = std::min(255, (d.layers[k].levels[tones[i][size_t(k)]] * (255 - g) + cur) / 255);
                tones[i][size_t(k)] = layer_tone_index[k][lv];
            }
        });
        auto before = pixels();
        StrokePoint p[2] = {p0, p1};
        text_draw_image(f.face, p, "Lay8", 44, 1);
        EXPECT_EQ(undo_counts[UNDO_STACK], 1);
        auto got = pixels();
        int diffs = 0, inked = 0;
        for (size_t i = 0; i < got.size(); i++) {
            diffs += row_of(int(got[i])) != tones[i];
            inked += got[i] != bg[size_t((int(i) / W / 7 + int(i) % W / 11) % 6)];
        }
        EXPECT_EQ(diffs, 0);
        EXPECT_GT(inked, 100);
        // New combinations may widen the index format of every row: the values come back.
        undo_revert_step();
        EXPECT_EQ(pixels(), before);
    }
}

// Letters from an embedded strike of each bit depth: every pixel of the strike blends at
// its level (1-bit set or clear; 2, 4 and 8 bits scaled to 0-255 and, without antialias,
// taken from half up), the second letter one advance further on.
TEST(TextDraw, EmbeddedBitmapsOfEveryDepth)
{
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    const StrokePoint p0{30, 60, 1, 0}, p1{130, 60, 1, 0};
    for (int depth : {1, 2, 4, 8})
        for (int aa : {1, 0}) {
            SCOPED_TRACE(std::to_string(depth) + (aa ? " bits antialiased" : " bits hard"));
            const std::vector<uint8_t> font = sfnt_font("Strike", "Regular", 16, depth);
            FT_Face face = nullptr;
            ASSERT_EQ(FT_New_Memory_Face(lib, font.data(), FT_Long(font.size()), 0, &face), 0);
            make_doc(W, H, 256);
            cur_doc.image_mode = MODE_GREY;
            brush_settings_defaults(&brush_settings);
            brush_settings.opacity = 255;
            brush_settings.tone = 255;
            fill([](int, int) { return 20u; });
            std::vector<uint32_t> expect(size_t(W) * H, 20);
            const int top_level = (1 << depth) - 1;
            for (int k = 0; k < 2; k++)
                for (int y = 0; y < SFNT_STRIKE_H; y++)
                    for (int x = 0; x < SFNT_STRIKE_W; x++) {
                        int cov = sfnt_strike_level(x, y, depth) * 255 / top_level;
                        int g = aa || depth == 1 ? cov : cov >= 128 ? 255 : 0;
                        size_t at = size_t(p0.y - SFNT_STRIKE_TOP + y) * W +
                                    size_t(p0.x + k * SFNT_STRIKE_ADVANCE + SFNT_STRIKE_LEFT + x);
                        if (g)
                            expect[at] = uint32_t(((255 - g) * 20 + 255 * g) / 255);
                    }
            draw_and_undo(face, p0, p1, "AB", 16, aa, expect);
            FT_Done_Face(face);
        }
    FT_Done_FreeType(lib);
}

TEST(TextDraw, TypingLimits)
{
    TextToolState s = text_state;
    text_reset(&s);
    EXPECT_EQ(s.text[0], TEXT_PLACEHOLDER);
    EXPECT_EQ(text_backspace(&s), 0);
    EXPECT_EQ(s.text[0], TEXT_PLACEHOLDER);
    EXPECT_EQ(text_append(&s, 'A'), 1);
    EXPECT_STREQ(s.text, "A");
    EXPECT_EQ(text_append(&s, 31), 0);
    for (int i = 1; i < TEXT_MAX; i++)
        ASSERT_EQ(text_append(&s, 0xE9), 1);
    EXPECT_EQ(text_append(&s, 'x'), 0);
    EXPECT_EQ(s.length, TEXT_MAX);
    EXPECT_EQ(text_backspace(&s), 1);
    EXPECT_EQ(s.length, TEXT_MAX - 1);
}
