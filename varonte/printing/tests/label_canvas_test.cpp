#include "varonte/printing/label_canvas.h"
#include "platform/display/tests/sfnt_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const char *kFont = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

struct CanvasFree {
    void operator()(LabelCanvas *c) const { canvas_free(c); }
};
using Canvas = std::unique_ptr<LabelCanvas, CanvasFree>;

Canvas make(int w, int h, uint32_t fill = 0xffffff)
{
    Canvas c(canvas_new(w, h));
    canvas_fill(c.get(), fill);
    return c;
}

// Rows and columns of the canvas holding colour, as a bounding box.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, n = 0;
};
Box box_of(const LabelCanvas *c, uint32_t bg)
{
    Box b;
    for (int y = 0; y < c->height; y++)
        for (int x = 0; x < c->width; x++)
            if ((c->pixels[y * c->width + x] & 0xffffff) != bg) {
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
                b.n++;
            }
    return b;
}

class LabelCanvasTest : public ::testing::Test {
protected:
    void SetUp() override { canvas_font_override(kFont); }
    void TearDown() override { canvas_font_override(nullptr); }
};

TEST_F(LabelCanvasTest, BandsClipRectanglesAndPixels)
{
    Canvas c = make(50, 20);
    canvas_set_origin(c.get(), 0, 1000);
    canvas_fill_rect(c.get(), 5, 990, 10, 20, 0x112233);
    Box b = box_of(c.get(), 0xffffff);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.y1, 9);
    EXPECT_EQ(b.x0, 5);
    EXPECT_EQ(b.x1, 14);
    EXPECT_EQ(c->pixels[0 * 50 + 5], 0x112233u); // the whole 32-bit value is stored

    // Nothing left after clipping stores nothing.
    Canvas d = make(50, 20);
    canvas_set_clip(d.get(), 0, 0, 10, 10);
    canvas_fill_rect(d.get(), 10, 0, 5, 5, 1);
    canvas_fill_rect(d.get(), 2, 2, -3, 5, 1);
    canvas_fill_rect(d.get(), -100, 0, 90, 5, 1);
    EXPECT_EQ(box_of(d.get(), 0xffffff).n, 0);
    canvas_fill_rect(d.get(), -5, -5, 8, 8, 1);
    b = box_of(d.get(), 0xffffff);
    EXPECT_EQ(b.n, 9);

    EXPECT_EQ(canvas_pixel(c.get(), -1, 1000), nullptr);
    EXPECT_EQ(canvas_pixel(c.get(), 0, 999), nullptr);
    EXPECT_EQ(canvas_pixel(c.get(), 49, 1019), &c->pixels[19 * 50 + 49]);
    EXPECT_EQ(canvas_pixel(c.get(), 50, 1000), nullptr);

    std::vector<uint32_t> row(50);
    c->pixels[0] = 0xabcdef;
    EXPECT_EQ(canvas_row(c.get(), 20, row.data()), row.data()); // y = height copies row 0
    EXPECT_EQ(row[0], 0xabcdefu);
    EXPECT_EQ(canvas_row(c.get(), 1001, nullptr), c->pixels + 50);
    EXPECT_EQ(canvas_row(c.get(), 999, nullptr), nullptr);

    EXPECT_EQ(canvas_new(0, 10), nullptr);
    EXPECT_EQ(canvas_new(1 << 30, 1 << 30), nullptr);
}

TEST_F(LabelCanvasTest, QuarterTurnMapsRectangles)
{
    // Logical (x, y, w, h) becomes page (P - y - h, x, h, w).
    Canvas c = make(40, 60);
    canvas_set_rotation(c.get(), 270, 40, 60);
    canvas_fill_rect(c.get(), 10, 5, 20, 8, 0x00ff00);
    Box b = box_of(c.get(), 0xffffff);
    EXPECT_EQ(b.x0, 40 - 5 - 8);
    EXPECT_EQ(b.x1, 40 - 5 - 1);
    EXPECT_EQ(b.y0, 10);
    EXPECT_EQ(b.y1, 29);
}

TEST_F(LabelCanvasTest, BitmapsScaleTurnAndClip)
{
    // 56 x 44 source: bit set where column and row are both even.
    std::vector<uint8_t> bits(7 * 44, 0);
    for (int r = 0; r < 44; r += 2)
        for (int col = 0; col < 56; col += 2)
            bits[r * 7 + col / 8] |= uint8_t(1 << (col % 8));
    Canvas c = make(100, 100, 0);
    canvas_draw_bitmap(c.get(), 10, 20, 56, 44, 28, 22, 0xff0000, 0, bits.data());
    Box b = box_of(c.get(), 0);
    EXPECT_EQ(b.n, 28 * 22); // every second column and row: all set samples
    EXPECT_EQ(b.x0, 10);
    EXPECT_EQ(b.y0, 20);
    EXPECT_EQ(b.x1, 37);
    EXPECT_EQ(b.y1, 41);

    // A marker in the top-left source corner goes to the top-right when turned.
    std::vector<uint8_t> corner(7 * 44, 0);
    corner[0] = 1;
    Canvas t = make(100, 100, 0);
    canvas_draw_bitmap(t.get(), 0, 0, 56, 44, 56, 44, 0xff, 270, corner.data());
    b = box_of(t.get(), 0);
    EXPECT_EQ(b.n, 1);
    EXPECT_EQ(b.x0, 43); // 44 columns, 56 rows
    EXPECT_EQ(b.y0, 0);
    canvas_fill(t.get(), 0);
    std::vector<uint8_t> full(7 * 44, 0xff);
    canvas_draw_bitmap(t.get(), 0, 0, 56, 44, 28, 22, 0xff, 270, full.data());
    b = box_of(t.get(), 0);
    EXPECT_EQ(b.x1 - b.x0 + 1, 22);
    EXPECT_EQ(b.y1 - b.y0 + 1, 28);

    // Clipping keeps every sample at its place.
    Canvas u = make(100, 100, 0);
    canvas_draw_bitmap(u.get(), 10, 20, 56, 44, 28, 22, 0xff0000, 0, bits.data());
    Canvas k = make(100, 100, 0);
    canvas_set_clip(k.get(), 20, 0, 100, 100);
    canvas_draw_bitmap(k.get(), 10, 20, 56, 44, 28, 22, 0xff0000, 0, bits.data());
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++)
            ASSERT_EQ(k->pixels[y * 100 + x], x < 20 ? 0u : u->pixels[y * 100 + x]) << x << "," << y;
}

TEST_F(LabelCanvasTest, TextBlendsKeepsTopByteAndClipsInPlace)
{
    Canvas c = make(200, 60, 0x7fffffff);
    canvas_draw_text(c.get(), 30, "", 10, 10, 0, 0);
    EXPECT_EQ(box_of(c.get(), 0xffffff).n, 0);
    canvas_draw_text(c.get(), 30, "HIH", 10, 10, 0x000000, 0);
    Box b = box_of(c.get(), 0xffffff);
    ASSERT_GT(b.n, 0);
    EXPECT_GE(b.y0, 10);
    EXPECT_LE(b.y1, 10 + 3 * 30 / 4); // capitals sit on the baseline 3/4 of the size down
    EXPECT_GE(b.y1, 10 + 3 * 30 / 4 - 2);
    bool grey = false;
    for (int i = 0; i < 200 * 60; i++) {
        ASSERT_EQ(c->pixels[i] >> 24, 0x7fu);
        uint32_t v = c->pixels[i] & 0xff;
        grey |= v > 0 && v < 255;
        ASSERT_EQ(v, (c->pixels[i] >> 8) & 0xff); // grey blend of black on white
    }
    EXPECT_TRUE(grey); // antialiased

    // A clip through the text leaves the right part exactly where it was.
    Canvas k = make(200, 60, 0x7fffffff);
    int mid = (b.x0 + b.x1) / 2;
    canvas_set_clip(k.get(), mid, 0, 200, 60);
    canvas_draw_text(k.get(), 30, "HIH", 10, 10, 0x000000, 0);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 200; x++)
            ASSERT_EQ(k->pixels[y * 200 + x], x < mid ? 0x7fffffffu : c->pixels[y * 200 + x]);

    // Without the font, text draws nothing.
    canvas_font_override("");
    Canvas n = make(50, 50);
    canvas_draw_text(n.get(), 20, "A", 0, 0, 0, 0);
    EXPECT_EQ(box_of(n.get(), 0xffffff).n, 0);
}

// A label font whose letters come from an embedded strike of 1, 2 or 4 bits: each letter
// blends at the strike's levels, one advance after the other; turned text takes the outlines.
TEST_F(LabelCanvasTest, EmbeddedBitmapsOfEveryDepth)
{
    char path[] = "/tmp/vt-label-strike-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE(depth);
        const std::vector<uint8_t> font = sfnt_font("Strike", "Regular", 16, depth);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(font.data()), std::streamsize(font.size()));
        canvas_font_override(path);
        Canvas c = make(100, 40);
        canvas_draw_text(c.get(), 16, "AB", 10, 5, 0x000000, 0);
        std::vector<uint32_t> expect(100 * 40, 0xffffff);
        const int top = (1 << depth) - 1, base = 5 + 3 * 16 / 4;
        for (int k = 0; k < 2; k++)
            for (int y = 0; y < SFNT_STRIKE_H; y++)
                for (int x = 0; x < SFNT_STRIKE_W; x++) {
                    uint32_t v = uint32_t(255 - sfnt_strike_level(x, y, depth) * 255 / top);
                    expect[size_t(base - SFNT_STRIKE_TOP + y) * 100 + size_t(10 + k * SFNT_STRIKE_ADVANCE + SFNT_STRIKE_LEFT + x)] =
                        v * 0x010101u;
                }
        for (int i = 0; i < 100 * 40; i++)
            ASSERT_EQ(c->pixels[i] & 0xffffff, expect[size_t(i)]) << i % 100 << "," << i / 100;
        Canvas t = make(100, 100);
        canvas_draw_text(t.get(), 16, "A", 50, 50, 0x000000, 90);
        Box b = box_of(t.get(), 0xffffff);
        EXPECT_GT(b.n, 100); // the solid box of the outline
    }
    unlink(path);
}

TEST_F(LabelCanvasTest, TextOnATurnedCanvasRunsDown)
{
    // Logical point (x, y) becomes (P - y, x); the text turns to 270 and runs down.
    Canvas c = make(100, 300);
    canvas_set_rotation(c.get(), 270, 100, 300);
    canvas_draw_text(c.get(), 40, "HHHH", 20, 10, 0, 0);
    Box b = box_of(c.get(), 0xffffff);
    ASSERT_GT(b.n, 0);
    EXPECT_GT(b.y1 - b.y0, b.x1 - b.x0); // taller than wide
    EXPECT_GE(b.y0, 20);
    // Baseline at logical y 10 + 30 -> page x 60; the capitals lie to its right.
    EXPECT_GE(b.x0, 100 - 40 - 1);
    EXPECT_LE(b.x1, 100 - 10);

    // The four angles put text on four sides of the point.
    for (int angle : {0, 90, 180, 270}) {
        Canvas a = make(200, 200);
        canvas_draw_text(a.get(), 20, "HH", 100, 100, 0, angle);
        Box ab = box_of(a.get(), 0xffffff);
        ASSERT_GT(ab.n, 0) << angle;
        if (angle == 0 || angle == 180)
            EXPECT_GT(ab.x1 - ab.x0, ab.y1 - ab.y0) << angle;
        else
            EXPECT_GT(ab.y1 - ab.y0, ab.x1 - ab.x0) << angle;
    }
}

} // namespace

TEST_F(LabelCanvasTest, TextWidthIsWhatTheTextCovers)
{
    Canvas c = make(300, 40);
    canvas_set_origin(c.get(), 0, 0);
    canvas_fill(c.get(), 0xffffff);
    const int w = canvas_text_width(20, "Varonte III");
    canvas_draw_text(c.get(), 20, "Varonte III", 0, 0, 0x000000, 0);
    int right = -1;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 300; x++)
            if (*canvas_pixel(c.get(), x, y) != 0xffffff)
                right = std::max(right, x);
    EXPECT_GT(right, w - 4);
    EXPECT_LE(right, w + 1);
    EXPECT_LT(canvas_text_width(20, "ii"), canvas_text_width(20, "WW"));
    EXPECT_EQ(canvas_text_width(20, ""), 0);
    canvas_font_override("");
    EXPECT_EQ(canvas_text_width(20, "Varonte"), 0);
}
