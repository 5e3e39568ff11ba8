/*
 * Checks the drawing calls by reading pixels back from a window. The Canvas fixture pushes a 64x48
 * popup as the current window and fills it with one background colour, so drawing calls, which
 * name no window, land there and leave a visible trace. Colour, dash and clip stay in force from
 * one call to the next, so the order of statements inside a test matters. The tests without the
 * fixture look at window backgrounds and at the window stack itself.
 */
#include "libs/xw/tests/xw_fixture.h"

#include <cstring>
#include <string>

namespace {

// Differs from the colours the tests pass in, so the helpers take a pixel of another value as
// drawn.
const uint32_t BG = 0x123456;

struct Canvas : ::testing::Test {
    XwWin *w = nullptr;
    void SetUp() override
    {
        w = xw_popup(500, 400, 64, 48);
        // The push makes w the target of the drawing calls; TearDown pops it before it destroys
        // the window.
        XwPush(w);
        XwFillRect(0, 0, 64, 48, BG);
    }
    void TearDown() override
    {
        XwPop();
        XwDestroyWindow(w);
    }
    uint32_t px(int x, int y) { return dpy_read_pixel(w->native, x, y); }
    // Gives columns x0 up to but not including x1 of one line as text, '.' for background and '#'
    // for any other colour, so it tells shape but not colour.
    std::string row(int y, int x0, int x1)
    {
        std::string s;
        for (int x = x0; x < x1; x++)
            s += px(x, y) == BG ? '.' : '#';
        return s;
    }
    // Returns the leftmost column that is not background, or -1 for an untouched line; a filled
    // text box counts as set too.
    int first_set(int y)
    {
        for (int x = 0; x < 64; x++)
            if (px(x, y) != BG)
                return x;
        return -1;
    }
    int count_set()
    {
        int n = 0;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++)
                n += px(x, y) != BG;
        return n;
    }
};

// One static record serves every call, so a second call would change the font behind an earlier
// pointer; each test asks for one font only. Characters are all advance wide, which lets text
// widths be worked out by hand.
XwFont *cell_font(int advance, int ascent, int descent)
{
    static XwFont f;
    f.handle = dpy_create_cell_font(advance, ascent, descent);
    f.ascent = ascent;
    f.descent = descent;
    f.avg_width = advance;
    return &f;
}

TEST_F(Canvas, RectanglesAndLinesWithTheCurrentColour)
{
    XwSetColor(0xFF0000);
    XwDrawRect(10, 10, 1, 1);
    EXPECT_EQ(count_set(), 1);
    EXPECT_EQ(px(10, 10), 0xFF0000u);
    XwFillRect(0, 0, 64, 48, BG);
    XwDrawRect(10, 10, 5, 4);
    EXPECT_EQ(row(10, 8, 17), "..#####..");
    EXPECT_EQ(row(13, 8, 17), "..#####..");
    EXPECT_EQ(row(11, 8, 17), "..#...#..");
    XwFillRect(0, 0, 64, 48, BG);
    // The end point is left out: a line from 2 to 8 sets columns 2 to 7.
    XwDrawLine(2, 2, 8, 2);
    EXPECT_EQ(row(2, 0, 10), "..######..");
    // The points are x, y pairs, so six numbers make three points. The last one, 5,25, is an end
    // point and stays unpainted.
    const int16_t pts[] = {0, 20, 5, 20, 5, 25};
    XwDrawPolyline(pts, 3);
    EXPECT_EQ(row(20, 0, 7), "######."); // the corner is the second line's start
    EXPECT_NE(px(5, 20), BG);
    EXPECT_EQ(px(5, 25), BG);
    // Still red: the fills above brought their own colour and did not change the current one.
    XwFillRectCurrent(30, 30, 2, 2);
    EXPECT_EQ(px(31, 31), 0xFF0000u);
    XwSetClip(0, 0, 10, 10);
    XwFillRect(0, 0, 64, 48, 0x00FF00);
    EXPECT_EQ(px(9, 9), 0x00FF00u);
    EXPECT_EQ(px(10, 9), BG);
    // An empty clip rectangle lifts the clip instead of hiding everything, as the next fill
    // outside the old clip shows.
    XwSetClip(0, 0, 0, 0);
    XwFillRect(10, 9, 1, 1, 0x00FF00);
    EXPECT_EQ(px(10, 9), 0x00FF00u);
}

TEST_F(Canvas, DashesAndShapes)
{
    // Lengths alternate between the first and the second colour: with 1 and 1, column 0 is on and
    // column 3 is off.
    const int dots[] = {1, 1};
    XwSetDash(dots, 2, 0xFF0000, 0x0000FF);
    XwDrawLine(0, 0, 6, 0);
    EXPECT_EQ(px(0, 0), 0xFF0000u);
    EXPECT_EQ(px(3, 0), 0x0000FFu);
    // Nine on and three off: column 8 is the last of the dash and column 9 the first of the gap.
    const int long_dash[] = {9, 3};
    XwSetDash(long_dash, 2, 0x00FF00, 0x0000FF);
    XwDrawLine(0, 1, 12, 1);
    EXPECT_EQ(px(8, 1), 0x00FF00u);
    EXPECT_EQ(px(9, 1), 0x0000FFu);
    XwSetDash(nullptr, 0, 0, 0); // changes nothing
    XwDrawLine(0, 2, 12, 2);
    EXPECT_EQ(px(9, 2), 0x0000FFu);
    // Setting a plain colour also ends the dashes, so column 9, a gap on the line above, is now
    // red.
    XwSetColor(0xFF0000);
    XwDrawLine(0, 3, 12, 3);
    EXPECT_EQ(px(9, 3), 0xFF0000u);

    XwFillRect(0, 0, 64, 48, BG);
    XwFillEllipse(10, 10, 20, 10);
    EXPECT_EQ(px(20, 15), 0xFF0000u);
    EXPECT_EQ(px(10, 10), BG); // corners of the box stay
    EXPECT_EQ(px(29, 19), BG);
    EXPECT_EQ(px(30, 15), BG);
    const int16_t tri[] = {40, 10, 60, 10, 50, 30};
    XwFillPolygon(tri, 3);
    EXPECT_EQ(px(50, 15), 0xFF0000u);
    EXPECT_EQ(px(41, 28), BG);
}

TEST_F(Canvas, TextIsFittedAndEllipsizedInBoundedBuffers)
{
    // With an advance of 1 a text is as many pixels wide as it has characters.
    XwFont *f = cell_font(1, 4, 1);
    EXPECT_EQ(XwGetTextWidth(f, "0123456789"), 10);
    const char *ten = "0123456789";
    // The text must be narrower than the box less 6. EXPECT_EQ compares the pointers here, so this
    // also proves that a fitting text is returned as it is and not as a copy.
    EXPECT_EQ(XwEllipsizeText(f, ten, 17), ten);             // 10 < 11: the text itself
    EXPECT_STREQ(XwEllipsizeText(f, ten, 16), "012...789"); // after 4 + "..." + 6-9 (11 wide)
    // The limit is 12 - 6 = 6 and the result must stay below it: one character at each end and the
    // dots make 5.
    EXPECT_STREQ(XwEllipsizeText(f, ten, 12), "0...9");
    EXPECT_STREQ(XwEllipsizeText(f, ten, 5), "");
    EXPECT_STREQ(XwEllipsizeText(f, "abcd", 3), "");
    EXPECT_STREQ(XwFitText(f, ten, 0), "");
    // The cut text must be narrower than the width, so 4 pixels take 3 characters.
    EXPECT_STREQ(XwFitText(f, ten, 4), "012");
    EXPECT_STREQ(XwFitText(f, "", 40), "");
    std::string longer(500, 'x');
    // The width would hold all 500 characters; the buffer stops the text at 199 and its
    // terminator.
    EXPECT_EQ(strlen(XwFitText(f, longer.c_str(), 10000)), 199u);
    // Texts longer than the result buffer keep their end, in narrow and in wide boxes.
    std::string path = "/home/designer" + std::string(400, 'd') + "/spring collection/rose 12.dzn";
    for (int width : {60, 150, 300, 440}) {
        SCOPED_TRACE(width);
        std::string e = XwEllipsizeText(f, path.c_str(), width);
        // More than 4 characters means the dots and at least one character on each side of them
        // together.
        ASSERT_GT(e.size(), 4u);
        EXPECT_LT(e.size(), 200u);
        EXPECT_LT(XwGetTextWidth(f, e.c_str()), width - 6);
        size_t dots = e.find("...");
        ASSERT_NE(dots, std::string::npos);
        // The position of the dots is also the length of the head, so this compares all that
        // stands before them.
        EXPECT_EQ(path.compare(0, dots, e, 0, dots), 0); // a head of the text
        std::string tail = e.substr(dots + 3);
        EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0); // its very end
        if (width >= 150) {
            EXPECT_NE(e.find("rose 12.dzn"), std::string::npos);
        }
    }
    EXPECT_EQ(strlen(XwEllipsizeText(f, path.c_str(), 440)), 199u); // the widest form the buffer holds
    // The path has 444 characters, below 460 - 6 = 454, so the buffer's size does not matter and
    // the same pointer comes back. At 440 the limit is 434 and the text had to be shortened.
    EXPECT_EQ(XwEllipsizeText(f, path.c_str(), 460), path.c_str());  // narrower than the box: itself
}

TEST_F(Canvas, DrawTextAlignsInItsBox)
{
    // Two pixels per character and 4 + 1 lines make "ab" a block 4 wide and 5 high.
    XwFont *f = cell_font(2, 4, 1);
    struct Case {
        const char *what;
        int align, bg;
        int first_x;       // first glyph column on the glyph rows
        uint32_t box;      // pixel inside the box, away from the text
    };
    // Box 10,10 40x12: text "ab" is 4 wide; glyph rows from 10 + (12 - 5 + 1) / 2 = 14.
    const Case cases[] = {
        {"left", WF_LEFT, -1, 15, BG},
        {"right", WF_RIGHT, -1, 10 + 40 - 4 - 5, BG},
        {"centred", WF_CENTER, 0x00FF00, 10 + (40 - 4) / 2, 0x00FF00},
        {"no alignment is centred", 0, 0x00FF00, 28, 0x00FF00},
        {"cleared with the window background", WF_LEFT, -2, 15, dpy_sys_color(DPY_COLOR_BTNFACE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XwFillRect(0, 0, 64, 48, BG);
        XwDrawText(f, c.align, 10, 10, 40, 12, "ab", 0xFF0000, c.bg);
        // The line above the glyphs may hold the box colour, but the first pixel set on it must
        // not be text.
        EXPECT_EQ(first_set(13) == -1 || px(first_set(13), 13) != 0xFF0000u, true);
        int x = -1;
        // first_set would stop at the filled box, so the text is looked for by its own colour.
        for (int i = 0; i < 64; i++)
            if (px(i, 14) == 0xFF0000u) {
                x = i;
                break;
            }
        EXPECT_EQ(x, c.first_x);
        EXPECT_EQ(px(x + 3, 17), 0xFF0000u);
        EXPECT_NE(px(x + 4, 14), 0xFF0000u);
        // The lowest line of the box, left of where any of the cases puts its text.
        EXPECT_EQ(px(11, 21), c.box);
    }
    // Without a box the text sits at x, y on an opaque background, underlined.
    XwFillRect(0, 0, 64, 48, BG);
    XwDrawText(f, WF_UNDERLINE, 5, 30, 0, 0, "ab", 0xFF0000, 0x0000FF);
    EXPECT_EQ(px(5, 30), 0xFF0000u);
    EXPECT_EQ(px(5, 34), 0x0000FFu); // descent row, background
    EXPECT_EQ(px(8, 35), 0xFF0000u); // underline at y + ascent + descent
    EXPECT_EQ(px(9, 35), BG);
    XwDrawText(f, 0, 5, 40, 0, 0, "", 0, -1); // nothing
    XwDrawText(f, 0, 5, 40, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(px(5, 40), BG);
}

TEST_F(Canvas, TextIsCutByTheClip)
{
    XwFont *f = cell_font(2, 4, 1);
    XwSetClip(0, 0, 13, 48);
    // Six characters would cover columns 5 to 16; the clip ends at 13, which leaves the 8 columns
    // 5 to 12.
    XwDrawText(f, 0, 5, 5, 0, 0, "abcdef", 0xFF0000, -1);
    XwSetClip(0, 0, 0, 0);
    EXPECT_EQ(row(5, 0, 18), ".....########.....");
}

TEST(Background, WindowsAreErasedWithTheirBrushOrTheButtonFace)
{
    XwWin *plain = xw_popup(300, 300, 10, 10);
    EXPECT_EQ(dpy_read_pixel(plain->native, 5, 5), dpy_sys_color(DPY_COLOR_BTNFACE));
    // Shown only after the brush is set, so that its first erase already uses the tile.
    XwWin *w = XwCreateWindow(-256, 320, 300, 10, 10, nullptr);
    const uint32_t tile[2] = {0xFF0000, 0x0000FF}; // owned by the record, as a set background is
    w->background = (XwBrush *)malloc(sizeof(XwBrush));
    *w->background = XwBrush{(uint32_t *)malloc(sizeof tile), 2, 1};
    memcpy(w->background->pixels, tile, sizeof tile);
    XwShowWindow(w, 1);
    xw_drain();
    // The tile is 2 wide and 1 high: even columns are red and odd ones blue, on each line.
    EXPECT_EQ(dpy_read_pixel(w->native, 4, 3), 0xFF0000u);
    EXPECT_EQ(dpy_read_pixel(w->native, 5, 3), 0x0000FFu);
    XwPush(w);
    XwFillRect(0, 0, 10, 10, 0);
    // Clearing brings back the background in columns 2 and 3 only, so column 4 keeps the black of
    // the fill.
    XwClear(2, 2, 2, 2);
    XwPop();
    EXPECT_EQ(dpy_read_pixel(w->native, 2, 2), 0xFF0000u);
    EXPECT_EQ(dpy_read_pixel(w->native, 3, 2), 0x0000FFu);
    EXPECT_EQ(dpy_read_pixel(w->native, 4, 2), 0u);
    // A part exposed again is erased alone, the tile still from the window's origin; the
    // rest keeps what was drawn, and a clip the program set stays.
    XwPush(w);
    XwFillRect(0, 0, 10, 10, 0);
    XwSetClip(0, 0, 5, 10);
    // The exposed part lies wholly outside the clip of columns 0 to 4. It must be erased all the
    // same, for the clip binds the program's drawing and not the window's erase.
    const DpyRect part{6, 6, 3, 3};
    dpy_invalidate(w->native, &part);
    xw_drain();
    EXPECT_EQ(dpy_read_pixel(w->native, 6, 6), 0xFF0000u);
    EXPECT_EQ(dpy_read_pixel(w->native, 7, 8), 0x0000FFu);
    for (int xy : {0, 5, 9})
        EXPECT_EQ(dpy_read_pixel(w->native, xy, 9 - xy), 0u) << xy;
    EXPECT_EQ(dpy_read_pixel(w->native, 5, 5), 0u);
    // Shows that the clip outlived the erase: column 4 turns green while column 6 keeps its tile.
    XwFillRect(0, 0, 10, 10, 0x00FF00);
    XwSetClip(0, 0, 0, 0);
    XwPop();
    EXPECT_EQ(dpy_read_pixel(w->native, 4, 7), 0x00FF00u);
    EXPECT_EQ(dpy_read_pixel(w->native, 6, 7), 0xFF0000u);
    XwDestroyWindow(w);
    XwDestroyWindow(plain);
}

TEST_F(Canvas, ImagesAreClippedAndKeepTheirWords)
{
    uint32_t *img = XwCreateImage(8, 4);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(XwImageWidth(img), 8);
    // The pixels follow a 52-byte head in the same block, whose bitmap header starts at byte 12
    // and is 40 bytes long. The checks read the low byte of each field; 0xFC is that of -4.
    const uint8_t *head = (const uint8_t *)img - 52;
    EXPECT_EQ(head[12], 40);             // the bitmap header size
    EXPECT_EQ(head[20], 0xFC);           // minus the height: top-down
    EXPECT_EQ(head[24], 1);              // planes
    EXPECT_EQ(head[26], 32);             // bits per pixel
    EXPECT_EQ(img[31], 0u);              // zeroed
    // Each word gets a value of its own, none of them the background, so a pixel tells which image
    // word reached it.
    for (int i = 0; i < 32; i++)
        img[i] = 0x00A00000u + (uint32_t)i;
    struct Case {
        const char *what;
        int sx, sy, dx, dy, w, h;
        int px, py;       // a window pixel
        int64_t word;     // its expected image word, -1 = untouched
    };
    const Case cases[] = {
        {"whole image", 0, 0, 0, 0, 8, 4, 7, 3, 31},
        {"cut to the image", 6, 2, 10, 10, 100, 100, 11, 11, 31},
        {"nothing past the cut", 6, 2, 10, 10, 100, 100, 12, 10, -1},
        {"source beyond the width", 9, 0, 0, 0, 8, 4, 0, 0, -1},
        {"negative size", 0, 0, 0, 0, -3, 4, 0, 0, -1},
        {"negative source corner", -2, -1, 20, 20, 5, 3, 22, 21, 0},
        {"negative source corner, cut part", -2, -1, 20, 20, 5, 3, 20, 20, -1},
        {"partly outside the window", 0, 0, 60, 46, 8, 4, 63, 47, 8 + 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XwFillRect(0, 0, 64, 48, BG);
        XwPutImage(c.sx, c.sy, c.dx, c.dy, c.w, c.h, img);
        EXPECT_EQ(px(c.px, c.py), c.word < 0 ? BG : img[c.word]);
    }
    XwPutImage(0, 0, 0, 0, 4, 4, nullptr);
    // Plain words without an image head: the size comes from the arguments alone, and 31,31 is the
    // last of the four.
    const uint32_t bare[4] = {1, 2, 3, 4};
    XwPutPixels(30, 30, 2, 2, bare);
    EXPECT_EQ(px(31, 31), 4u);
    // The returned pointer replaces the old one, which must not be used afterwards.
    img = XwRecreateImage(img, 3, 3);
    EXPECT_EQ(XwImageWidth(img), 3);
    XwDestroyImage(img);
    // A reshape keeps a block that holds the new size (its header says the new size) and
    // makes a new one for a larger or a far smaller image.
    img = XwCreateImage(8, 4);
    ASSERT_NE(img, nullptr);
    // 4 x 5 = 20 words fit in the block made for 8 x 4 = 32, so the pointer stays the same.
    EXPECT_EQ(XwReshapeImage(img, 4, 5), img);
    EXPECT_EQ(XwImageWidth(img), 4);
    EXPECT_EQ(XwImageHeight(img), 5);
    EXPECT_EQ(((const uint8_t *)img - 52)[20], 0xFB); // minus the new height
    // 9 x 4 = 36 words no longer fit in 32; the last word, 35, must be zero in the new block.
    img = XwReshapeImage(img, 9, 4);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(XwImageWidth(img), 9);
    EXPECT_EQ(img[35], 0u);
    // Only the returned pointer is destroyed below, since the reshape has taken over the old one.
    uint32_t *small = XwReshapeImage(img, 2, 2);
    EXPECT_EQ(XwImageWidth(small), 2);
    XwDestroyImage(small);
    XwDestroyImage(nullptr);
    uint32_t *whole = XwCreateImage(0, 0); // the current window's size
    EXPECT_EQ(XwImageWidth(whole), 64);
    EXPECT_EQ(XwImageHeight(whole), 48);
    XwDestroyImage(whole);
    EXPECT_EQ(XwCreateImage(-5, 5), nullptr);
}

TEST_F(Canvas, PatternsTileAndCutAndMayBeTransparent)
{
    static const uint8_t bits[] = {0x05, 0x02, 0x00}; // 3x3: row 0 "#.#", row 1 ".#.", row 2 "..."
    XwIcon icon{3, 3, nullptr, bits};
    // An area of 8 by 4 over a 3 by 3 tile ends inside a tile both ways; the pattern is cut there
    // and not rounded up to whole tiles.
    XwDrawPattern(&icon, 0, 0, 8, 4, 0xFF0000, 0x0000FF);
    EXPECT_EQ(row(0, 0, 9), "########.");  // set and clear bits both painted
    EXPECT_EQ(px(0, 0), 0xFF0000u);
    EXPECT_EQ(px(1, 0), 0x0000FFu);
    EXPECT_EQ(px(6, 0), 0xFF0000u);   // the third tile, cut after 2 columns
    EXPECT_EQ(px(7, 0), 0x0000FFu);
    EXPECT_EQ(px(7, 3), 0x0000FFu);   // second tile row, cut after one row
    EXPECT_EQ(px(0, 4), BG);
    XwFillRect(0, 0, 64, 48, BG);
    // A size of 0 by 0 means the pattern's own size, and a second colour of -1 leaves the clear
    // bits unpainted.
    XwDrawPattern(&icon, 10, 10, 0, 0, 0xFF0000, -1);
    EXPECT_EQ(row(10, 10, 14), "#.#.");
    EXPECT_EQ(row(11, 10, 14), ".#..");
}

TEST_F(Canvas, EdgesAndProgressInTheClassicLook)
{
    uint32_t hi = dpy_sys_color(DPY_COLOR_BTNHILIGHT), dk = dpy_sys_color(DPY_COLOR_BTNDKSHADOW);
    uint32_t face = dpy_sys_color(DPY_COLOR_BTNFACE), sh = dpy_sys_color(DPY_COLOR_BTNSHADOW);
    XwDrawBevel(0, 0, 10, 10, 1);
    EXPECT_EQ(px(0, 0), hi);
    EXPECT_EQ(px(9, 9), dk);
    EXPECT_EQ(px(5, 5), face);
    // The last argument 2 swaps the light and dark edges of the bevel drawn with 1.
    XwDrawBevel(20, 0, 10, 10, 2);
    EXPECT_EQ(px(20, 0), dk);
    EXPECT_EQ(px(29, 9), hi);
    // The frame is 2 pixels thick, so the fill covers 2 to 7 of the 10 columns.
    XwDrawSunken(0, 20, 10, 10, 0x00FF00);
    EXPECT_EQ(px(0, 20), sh);
    EXPECT_EQ(px(2, 22), 0x00FF00u);
    EXPECT_EQ(px(7, 27), 0x00FF00u);
    EXPECT_NE(px(8, 28), 0x00FF00u);
    XwFillRect(0, 0, 64, 48, BG);
    XwDrawSeparator(0, 5, 20, 2);
    EXPECT_EQ(px(3, 5), sh);
    EXPECT_EQ(px(3, 6), hi);
    EXPECT_EQ(px(3, 7), BG);

    XwFillRect(0, 0, 64, 48, BG);
    uint32_t cap = dpy_sys_color(DPY_COLOR_ACTIVECAPTION);
    XwDrawProgress(0, 0, 40, 10, 10, 5);
    EXPECT_EQ(px(0, 0), sh);
    EXPECT_EQ(px(2, 2), cap);
    // The bar starts at column 2 behind the frame and is 10 + 4 = 14 wide, which ends it at column
    // 15.
    EXPECT_EQ(px(15, 2), cap);       // filled + 4 wide
    EXPECT_EQ(px(16, 2), 0xFFFFFFu); // then the white bar
    EXPECT_EQ(px(2, 7), cap);        // h - 4 high
    // 500 is cut to the inside width, 40 - 4 = 36, so the bar ends at column 37.
    XwDrawProgress(0, 20, 40, 10, 500, 5);
    EXPECT_EQ(px(37, 22), cap);
    EXPECT_NE(px(38, 22), cap); // never past the inside of the frame

    XwFillRect(0, 0, 64, 48, BG);
    // No count is passed: the 0 ends the list of column widths. They add up to W = 30, so the body
    // is 32 wide and runs from column 2 to 33.
    const int cols[] = {10, 20, 0};
    XwDrawGrid(2, 20, 2, 8, cols);
    EXPECT_EQ(px(2, 2), 0x808080u);   // header box outline at y - 18
    EXPECT_EQ(px(33, 20), 0x808080u); // body outline W + 2 wide
    EXPECT_EQ(px(2, 36), 0x808080u);  // rows * row_h + 1 high
    EXPECT_EQ(px(12, 29), sh);        // the column line of the second row
}

TEST(WindowStack, PushesAreBoundedAndPopsSurviveAnEmptyStack)
{
    // The first push saves this null window, so it is the one current again after the last pop.
    XwSetWindow(nullptr);
    for (int i = 1; i <= XW_STACK_DEPTH; i++)
        ASSERT_EQ(XwPush(XwMainWindow), i);
    // A full stack keeps its depth and the current window, so a refused push must not be matched
    // by a pop.
    EXPECT_EQ(XwPush(nullptr), XW_STACK_DEPTH); // refused
    EXPECT_EQ(XwCurrentWindow, XwMainWindow);
    for (int i = 0; i < XW_STACK_DEPTH; i++)
        XwPop();
    EXPECT_EQ(XwCurrentWindow, nullptr);
    // Queued before the pop, because the report is a box that waits for its button.
    xw_script().push_back([] { xw_press_box_button(0); });
    XwPop(); // underflow: reported, nothing changes
    EXPECT_EQ(XwCurrentWindow, nullptr);
    XwNop();
}

TEST(WindowStack, ADestroyedWindowLeavesTheStack)
{
    XwWin *w = xw_popup(10, 10, 10, 10);
    XwPush(w);
    XwPush(XwMainWindow);
    // The window is destroyed while the stack still holds it; the pop that would return to it
    // gives no window instead of a stale pointer.
    XwDestroyWindow(w);
    XwPop();
    EXPECT_EQ(XwCurrentWindow, nullptr);
    XwFillRect(0, 0, 5, 5, 0); // no current window: nothing happens
    // Matches the first push, so the stack is left level for later tests.
    XwPop();
}

} // namespace
