// Page layout: tile sizes in every scaling mode, gaps, chips and captions, row rendering,
// caption codes and the bitmap fonts.
#include "printd_fixtures.h"
#include "vt-printd/ras_colour.h"
#include "vt-printd/ras_layout.h"

#include <gtest/gtest.h>

namespace {

// Turns 0xRRGGBB into the word the raster holds, so expected values can be written as plain
// colours.
uint32_t pack(uint32_t rgb) { return ras_pack_rgb(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }

// Holds one job on a page of 2000 x 1000 pixels. Layout and marks live in globals, which each test
// starts anew and the destructor clears. home has to stay before image, whose initialiser uses its
// path.
struct LayoutTest : ::testing::Test {
    TempHome home;
    std::string image = home.path + "/design.img";
    LayoutTest()
    {
        // The folder does not exist, so no font is loaded and the sizes below do not depend on
        // fonts installed on the machine.
        ras_font_folder = home.path + "/no-fonts";
        ras_set_color_mode(0, 100, 100, 0);
        printd_job = make_job("P", image.c_str());
        printd_job.paper_width = 200; // 2000 x 1000 pixels at 254 dpi
        printd_job.paper_height = 100;
    }
    ~LayoutTest() override
    {
        // The image is closed here, before home is destroyed, because members go only after this
        // body has run.
        ras_close_job_image();
        ras_init_marks(0);
        ras_font_folder.clear();
    }
    // Opens and lays out the job; 0 or the failure row.
    int lay_out()
    {
        // The order matters: the geometry gives the page width, the row buffer is sized from it,
        // and the layout needs the opened image. A failure to open is returned without trying the
        // layout.
        EXPECT_TRUE(printd_job_geometry());
        EXPECT_TRUE(printd_size_row_buffer(printd_page_width));
        ras_init_marks(3);
        int r = ras_open_job_image();
        return r ? r : ras_compute_layout();
    }
    // The pointer leads into the shared row buffer, so it shows other pixels after the next call;
    // compare a row before asking for another.
    const uint32_t *row(int y)
    {
        EXPECT_EQ(ras_render_row(y), 0);
        return reinterpret_cast<const uint32_t *>(printd_row.data());
    }
};

TEST_F(LayoutTest, TileAndRasterSizesInEveryMode)
{
    struct Case {
        const char *what;
        int img_w, img_h;
        double res;
        int across, down, size_w, size_h, area_w, area_h;
        int hgap, vgap, chip_w, chip_h, chip_over;
        const char *caption;
        int tile_w, tile_h, raster_w, raster_h;
    };
    // At 254 dpi a millimetre is 10 pixels. In the 2x2 case two tiles of 100, two chip columns of
    // 50 and a gap of 20 make 320; down, two tiles of 50, two captions of 40 and a gap of 30 make
    // 210. The last case has 1000 - 2 x 40 - 100 = 820 rows left for two tiles, so 410 each and
    // 1640 wide. When wide tiles are cut, gaps and chips come off first: (2000 - 100 - 2 x 50) / 2
    // = 900.
    const Case cases[] = {
        {"actual size 1000x500 at 10 px/mm, 254 dpi", 1000, 500, 10, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", 1000, 500, 1000, 500},
        {"actual size at 5 px/mm doubles", 100, 50, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", 200, 100, 200, 100},
        {"fit 2x1 keeps proportions", 400, 100, 0, 2, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, "", 1000, 250, 2000, 250},
        {"fit clears the repeat window", 400, 100, 0, 2, 1, 0, 1, 5, 5, 0, 0, 0, 0, 0, "", 1000, 250, 2000, 250},
        {"stretch fills the page", 400, 100, 0, 1, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, "", 2000, 1000, 2000, 1000},
        {"pixel for pixel", 400, 100, 0, 1, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, "", 400, 100, 400, 100},
        {"unknown mode is scale 1", 400, 100, 7, 1, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0, "", 400, 100, 400, 100},
        {"custom size in mm", 400, 100, 0, 1, 1, 20, 10, 0, 0, 0, 0, 0, 0, 0, "", 200, 100, 200, 100},
        {"2x2 with gaps, chips beside, caption", 100, 50, 0, 2, 2, 0, 3, 0, 0, 2, 3, 5, 4, 0, "$n", 100, 50, 320, 210},
        {"chips over the tile take no column", 100, 50, 0, 2, 2, 0, 3, 0, 0, 2, 3, 5, 4, 1, "", 100, 50, 220, 130},
        {"wider than the page is cut", 3000, 100, 0, 1, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, "", 2000, 100, 2000, 100},
        {"cut leaves room for gaps and chips", 3000, 100, 0, 2, 1, 0, 3, 0, 0, 10, 0, 5, 5, 0, "", 900, 100, 2000, 100},
        {"repeat window sets the tile", 100, 50, 10, 1, 1, 0, 0, 30, 20, 0, 0, 0, 0, 0, "", 300, 200, 300, 200},
        {"fit with caption below each row", 400, 100, 0, 1, 2, 0, 1, 0, 0, 0, 10, 0, 0, 0, "x", 1640, 410, 1640, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestImage t;
        t.width = c.img_w;
        t.height = c.img_h;
        t.res = c.res;
        t.pixel = [](int, int) { return 0x808080u; };
        ASSERT_TRUE(write_image(image, t));
        // The job carries over from case to case, so the fields that vary are set each time, zeros
        // included.
        PrintJobRecord &j = printd_job;
        j.tiles_across = uint8_t(c.across);
        j.tiles_down = uint8_t(c.down);
        // A colourway of 0 would leave a tile blank; with 1 in these places each tile of the
        // layouts above has something to draw.
        for (int i = 0; i < 38; i++)
            j.tile_colourway[i] = 1;
        j.size_width = int16_t(c.size_w);
        j.size_height = int16_t(c.size_h);
        j.tile_area_width = int16_t(c.area_w);
        j.tile_area_height = int16_t(c.area_h);
        j.tile_hspace = uint8_t(c.hgap);
        j.tile_vspace = uint8_t(c.vgap);
        j.chip_width = uint8_t(c.chip_w);
        j.chip_height = uint8_t(c.chip_h);
        j.chip_over_tile = uint8_t(c.chip_over);
        put_text(reinterpret_cast<uint8_t *>(j.caption), sizeof j.caption, c.caption);
        ASSERT_EQ(lay_out(), 0);
        EXPECT_EQ(ras.tile_w, c.tile_w);
        EXPECT_EQ(ras.tile_h, c.tile_h);
        EXPECT_EQ(ras.raster_w, c.raster_w);
        EXPECT_EQ(ras.raster_h, c.raster_h);
        // Every 97th row is enough to take the renderer through tiles, gaps and captions; row()
        // does the checking.
        for (int y = 0; y < ras.raster_h; y += 97)
            row(y);
    }
}

TEST_F(LayoutTest, JobsThatCannotBeLaidOutAreRefused)
{
    TestImage t;
    ASSERT_TRUE(write_image(image, t));
    struct Case {
        const char *what;
        std::function<void(PrintJobRecord &)> set;
        int row;
    };
    // Tile counts out of range end in row 1, sizes that cannot work in row 13. 7 x 6 is 42 tiles,
    // over the limit of 38 although neither number is too large alone; a gap of 255 mm is 2550
    // pixels on a page of 2000.
    const Case cases[] = {
        {"11 tiles across", [](PrintJobRecord &j) { j.tiles_across = 11; }, 1},
        {"more than 38 tiles", [](PrintJobRecord &j) { j.tiles_across = 7, j.tiles_down = 6; }, 1},
        {"255 tiles down", [](PrintJobRecord &j) { j.tiles_down = 255; }, 1},
        {"negative size", [](PrintJobRecord &j) { j.size_width = -5, j.size_height = 10; }, 13},
        {"zero custom height", [](PrintJobRecord &j) { j.size_width = 5, j.size_height = 0; }, 13},
        {"gaps wider than the page", [](PrintJobRecord &j) { j.tiles_across = 2, j.tile_hspace = 255; }, 13},
        {"fit with captions taller than the page", [](PrintJobRecord &j) {
             // Ten captions of 40 pixels and nine gaps of 200 need 2200 rows of a page that has
             // 1000, so nothing is left for the tiles.
             j.tiles_down = 10, j.size_height = 1, j.tile_vspace = 20;
             put_text(reinterpret_cast<uint8_t *>(j.caption), 100, "c");
         }, 13},
        {"negative repeat window", [](PrintJobRecord &j) { j.size_height = 0, j.tile_area_width = -3, j.tile_area_height = 4; }, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh job for each case, or the bad values of the last one could cause the refusal.
        printd_job = make_job("P", image.c_str());
        printd_job.paper_width = 200;
        printd_job.paper_height = 100;
        c.set(printd_job);
        EXPECT_EQ(lay_out(), c.row);
    }
}

TEST_F(LayoutTest, OpenFailuresGiveTheirRows)
{
    EXPECT_EQ(lay_out(), 1) << "missing file";
    FILE *f = fopen(image.c_str(), "wb");
    fputs("this is not an image file at all, not even close to one", f);
    fclose(f);
    EXPECT_EQ(lay_out(), 2) << "unknown format";
    f = fopen(image.c_str(), "wb");
    // The signature is a valid one, so opening gets past the format check and fails on the header,
    // which is why the row is 3 and not 2.
    fwrite("II*\0\xff\xff\xff\x7f", 1, 8, f); // TIFF whose first directory lies past its end
    fclose(f);
    EXPECT_EQ(lay_out(), 3) << "damaged header";
}

TEST_F(LayoutTest, BlankTileHasNoImageNoChipsNoCaption)
{
    TestImage t;
    t.width = 4;
    t.height = 4;
    t.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    t.ways = {{"Summer (light)", {0x110000, 0x002200, 0x000033}, {"S1", "S2", "S3"}}};
    t.pixel = [](int x, int) { return uint32_t(x % 3); };
    ASSERT_TRUE(write_image(image, t));
    printd_job.tiles_across = 2;
    // The first tile shows colourway 1; the 0 makes the second one blank.
    printd_job.tile_colourway[0] = 1;
    printd_job.tile_colourway[1] = 0;
    printd_job.paper_width = 10; // 100 x 100 pixels
    printd_job.paper_height = 10;
    printd_job.size_height = 3;
    printd_job.chip_width = 1; // 10 x 10 pixel chips beside the tile
    printd_job.chip_height = 1;
    put_text(reinterpret_cast<uint8_t *>(printd_job.caption), 100, "$v");
    ASSERT_EQ(lay_out(), 0);
    // Each tile is 4 pixels and its chip column 10, and the blank tile keeps its room: 28 in all.
    ASSERT_EQ(ras.raster_w, 2 * 4 + 2 * 10);
    // Four rows of image and 40 of caption. Three chips of 10 rows are taller than the tile but
    // add nothing to the height.
    ASSERT_EQ(ras.raster_h, 4 + 40);
    const uint32_t white = pack(0xFFFFFF);
    const uint32_t *r = row(0);
    EXPECT_EQ(r[0], pack(0x110000)) << "the first tile shows colourway 1";
    EXPECT_EQ(r[1], pack(0x002200));
    EXPECT_EQ(r[2], pack(0x000033));
    // The chip column starts at 4 and the chip's colour 5 pixels further in.
    EXPECT_EQ(r[4 + 5], pack(0x110000)) << "its chip 0 beside it";
    EXPECT_EQ(r[4], white) << "the chip's left margin";
    // The second tile covers columns 14 to 27: 4 of image and 10 of chip.
    for (int x = 14; x < 28; x++)
        EXPECT_EQ(r[x], white) << "blank tile or its chip at " << x;
    r = row(1);
    EXPECT_EQ(r[4 + 5], pack(0x110000)) << "row 1 is inside chip 0 still (chip height 10)";
    char text[RAS_CAPTION_SIZE];
    ras_expand_caption(printd_job.caption, sizeof printd_job.caption, 0, text, sizeof text);
    // The part in brackets is left out of the name, while the blank before it stays.
    EXPECT_STREQ(text, "Summer ");
    ras_expand_caption(printd_job.caption, sizeof printd_job.caption, 1, text, sizeof text);
    EXPECT_STREQ(text, "") << "no colourway name for a blank tile";
    for (int y = 4; y < ras.raster_h; y++) {
        r = row(y);
        for (int x = 14; x < 28; x++)
            ASSERT_EQ(r[x], white) << "caption of the blank tile at " << x << "," << y;
    }
}

TEST_F(LayoutTest, ColourwayBeyondTheImageIsBlank)
{
    TestImage t;
    t.width = 2;
    t.height = 1;
    t.palette = {0x102030, 0x708090};
    t.ways = {{"One", {0x405060, 0x010203}, {}}};
    ASSERT_TRUE(write_image(image, t));
    printd_job.tiles_across = 2;
    printd_job.tile_colourway[0] = 1;
    // The image has one colourway, so 200 names none and must give white, as 0 does.
    printd_job.tile_colourway[1] = 200;
    ASSERT_EQ(lay_out(), 0);
    const uint32_t *r = row(0);
    EXPECT_EQ(r[0], pack(0x405060));
    EXPECT_EQ(r[1], pack(0x010203));
    EXPECT_EQ(r[2], pack(0xFFFFFF));
    EXPECT_EQ(r[3], pack(0xFFFFFF));
}

TEST_F(LayoutTest, RgbTilesShareOneSpanAndBlankTilesStayWhite)
{
    TestImage t;
    t.width = 3;
    t.height = 2;
    t.pixel = [](int x, int y) { return uint32_t(0x100000 * (x + 1) + 0x10 * y); };
    ASSERT_TRUE(write_image(image, t));
    printd_job.tiles_across = 3;
    printd_job.tile_colourway[0] = 0;
    // An image without a palette has no colourways to choose from, so 4 and 1 both show the
    // picture itself; only 0 is blank.
    printd_job.tile_colourway[1] = 4;
    printd_job.tile_colourway[2] = 1;
    printd_job.tile_hspace = 1; // 10 pixels
    ASSERT_EQ(lay_out(), 0);
    const uint32_t *r = row(1);
    for (int x = 0; x < 3; x++) {
        EXPECT_EQ(r[x], pack(0xFFFFFF));
        // The tiles start at 0, 13 and 26: 3 pixels of image and a gap of 10 each time.
        EXPECT_EQ(r[13 + x], pack(0x100000 * uint32_t(x + 1) + 0x10));
        EXPECT_EQ(r[26 + x], r[13 + x]);
    }
    EXPECT_EQ(r[3], pack(0xFFFFFF)) << "gap";
}

TEST_F(LayoutTest, RepeatWindowRepeatsAcrossAndDownWithTheDrop)
{
    TestImage t;
    t.width = 4;
    t.height = 2;
    t.res = 10;  // scale 1 at 254 dpi
    t.step_x = 3; // each repetition down moves by 1 pixel
    // This sets the number of entries; the loop then gives each its own grey, so a pixel tells
    // which index it came from.
    t.palette = {0, 1, 2, 3};
    for (uint32_t i = 0; i < 4; i++)
        t.palette[i] = 0x010101 * (i + 1);
    t.pixel = [](int x, int y) { return uint32_t((x + y) % 4); };
    ASSERT_TRUE(write_image(image, t));
    printd_job.size_height = 0;
    printd_job.tile_area_width = 1; // 10 x 10 pixels
    printd_job.tile_area_height = 1;
    ASSERT_EQ(lay_out(), 0);
    ASSERT_EQ(ras.tile_w, 10);
    ASSERT_EQ(ras.disp_w, 4);
    for (int y = 0; y < 10; y++) {
        int o;
        // Gives the image row for y and, in o, the shift to the side. o grows by one each two rows
        // and is not reduced to the image width: at y = 8 it is 4.
        int sr = ras_source_row(y, &o);
        EXPECT_EQ(sr, y % 2);
        EXPECT_EQ(o, (y / 2) * 1);
        const uint32_t *r = row(y);
        for (int x = 0; x < 10; x++) {
            int sc = (x + o) % 4;
            // For x = 5, y = 3 the shift is 1 and the source row 1, so the column is 6 % 4 = 2 and
            // the index 3, which is grey 0x040404.
            ASSERT_EQ(r[x], pack(0x010101 * uint32_t((sc + sr) % 4 + 1))) << x << "," << y;
        }
    }
}

TEST_F(LayoutTest, CaptionCodes)
{
    // $t prints local time, so the zone is fixed along with the clock.
    setenv("TZ", "UTC", 1);
    tzset();
    ras_clock = [] { return time_t(1781960700); }; // 2026-06-20 13:05 UTC
    TestImage t;
    t.width = 1000;
    t.height = 500;
    t.res = 10;
    // At 10 pixels per mm the repeat is 25 x 12.5 mm, and $e shows it as 25,12: the fraction is
    // cut off.
    t.repeat_w = 250;
    t.repeat_h = 125;
    t.palette = {0x000000, 0xFFFFFF};
    t.ways = {{"Blue ((deep) sea) night)", {0, 0}, {}}};
    t.pixel = [](int x, int) { return uint32_t(x & 1); };
    ASSERT_TRUE(write_image(image, t));
    // The layout needs the real file, so it comes before the path is replaced by one that exists
    // only for the captions.
    ASSERT_EQ(lay_out(), 0);
    copy_text(printd_job.image_path, sizeof printd_job.image_path, "C:/img/flower.old.tif");
    copy_text(printd_job.printer, sizeof printd_job.printer, "Plotter 1");
    struct Case {
        const char *templ, *expect;
    } cases[] = {
        {"$n $d", "flower 20"},
        {"$y-$m $t", "2026-06 13:05"},
        {"$e mm / $s mm at $r", "25,12 mm / 100,50 mm at 10.00"},
        {"$p: $c", "Plotter 1: 2"},
        {"$v", "Blue  night"},
        {"a$qb$", "ab"},
        {"100%% $$x", "100%% x"},
    };
    // $n stops at the first dot of the file name. $v drops bracketed parts with those nested in
    // them, and also the stray closing bracket. An unknown code vanishes together with its letter,
    // a lone $ at the end vanishes too, and percent signs pass through unchanged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.templ);
        char out[RAS_CAPTION_SIZE];
        ras_expand_caption(c.templ, strlen(c.templ), 0, out, sizeof out);
        EXPECT_STREQ(out, c.expect);
    }
    // The image's name as the disk has it (UTF-8) shows as text.
    copy_text(printd_job.image_path, sizeof printd_job.image_path, "/img/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.tif");
    char named[RAS_CAPTION_SIZE];
    ras_expand_caption("[$n]", 4, 0, named, sizeof named);
    // The two UTF-8 bytes C3 A9 become the single Latin-1 byte E9.
    EXPECT_STREQ(named, "[Ros\xE9 d'\xE9t\xE9]");
    // A template that fills its field without a terminator is read to the field's end only.
    char full[100];
    memset(full, 'x', sizeof full);
    char out[8];
    ras_expand_caption(full, sizeof full, 0, out, sizeof out);
    // Output is cut to the buffer: seven characters and the terminator in eight bytes.
    EXPECT_STREQ(out, "xxxxxxx");
    // Clock and time zone are shared by the whole process and would otherwise stay fixed for later
    // tests.
    ras_clock = [] { return time(nullptr); };
    unsetenv("TZ");
    tzset();
}

// A synthetic font: glyph 'A' 3 x 2 bits "101" "010", 'B' 2 x 2 all ink, 'C' width 0.
std::vector<uint8_t> tiny_font(int height = 2)
{
    // 2052 bytes are a head of 4 and 256 entries of 8, one for each character code.
    std::vector<uint8_t> f(2052, 0);
    f[0] = uint8_t(height);
    f[1] = 9; // ignored in the file
    auto entry = [&](int c, int w, int len) {
        // An entry begins with the glyph's width and its length in bytes, both big-endian; the
        // other four bytes stay 0.
        put_u16be(&f[4 + size_t(c) * 8], uint16_t(w));
        put_u16be(&f[4 + size_t(c) * 8 + 2], uint16_t(len));
    };
    entry('A', 3, 1);
    entry('B', 2, 1);
    entry('C', 0, 0);
    // The rows of a glyph follow each other bit by bit without padding; only the end of the glyph
    // is filled up to a whole byte.
    f.push_back(0xA8); // 101 010 00
    f.push_back(0xF0); // 11 11 0000
    return f;
}

TEST(BitmapFont, SizesPickFilesAndScales)
{
    TempHome home;
    ras_font_folder = home.path;
    for (int n : {35, 40}) {
        char name[64];
        snprintf(name, sizeof name, "%s/HlvNB%02d.vtf", home.path.c_str(), n);
        // The two files differ in height, 2 and 3, so the height of the loaded font tells which
        // one was picked.
        std::vector<uint8_t> f = tiny_font(n == 35 ? 2 : 3);
        FILE *o = fopen(name, "wb");
        fwrite(f.data(), 1, f.size(), o);
        fclose(o);
    }
    BitmapFont font;
    EXPECT_EQ(ras_load_font(35, &font), 1);
    EXPECT_EQ(font.height, 2);
    EXPECT_EQ(font.scale, 1);
    EXPECT_EQ(ras_load_font(85, &font), 1) << "k = 17: file 40 at scale 2";
    EXPECT_EQ(font.height, 3);
    EXPECT_EQ(font.scale, 2);
    EXPECT_EQ(ras_load_font(25, &font), 0);
    // A failed load empties the font, so the glyphs of the load before are not left in it.
    EXPECT_EQ(font.height, 0);
    EXPECT_EQ(ras_load_font(50, &font), 0) << "missing file 50";
    ras_font_folder.clear();
}

TEST(BitmapFont, BitsAreDrawnMsbFirstWithScaleAndTransparency)
{
    std::vector<uint8_t> bytes = tiny_font();
    BitmapFont font;
    ASSERT_EQ(ras_parse_font(bytes.data(), bytes.size(), &font), 1);
    // Ink, background and a third value for pixels the text must not touch.
    const uint32_t I = 1, b = 7, o = 9;
    std::vector<uint32_t> px(8 * 2, o);
    // The text starts in column 1 and takes 3 + 0 + 2 columns, so columns 0, 6 and 7 keep their
    // value in both rows.
    ras_draw_text(&font, "ACB", I, b, 1, 0, 8, 2, px.data());
    const std::vector<uint32_t> expect = {o, I, b, I, I, I, o, o, //
                                          o, b, I, b, I, I, o, o};
    EXPECT_EQ(px, expect);
    std::fill(px.begin(), px.end(), o);
    ras_draw_text(&font, "A", I, -1, 0, 0, 8, 2, px.data());
    EXPECT_EQ(px[1], o) << "bg -1 leaves the raster";
    // Index 9 is column 1 of the second row, the middle bit of "010".
    EXPECT_EQ(px[9], I);
    font.scale = 2;
    std::vector<uint32_t> big(6 * 4, o);
    ras_draw_text(&font, "A", I, b, 0, 0, 6, 4, big.data());
    EXPECT_EQ(big[0], I);
    EXPECT_EQ(big[7], I);
    EXPECT_EQ(big[2], b);
    // At scale 2 each bit covers 2 x 2 pixels, so the middle bit of the second row starts at
    // column 2 of row 2.
    EXPECT_EQ(big[6 * 2 + 2], I);
    int w, h;
    ras_text_extent(&font, "ACB", &w, &h);
    // (3 + 0 + 2) x 2 = 10 wide and 2 x 2 = 4 high.
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 4);
    // Text past the raster's right edge and bottom is clipped, never written outside.
    std::vector<uint32_t> small(2 * 1, o);
    ras_draw_text(&font, "BBBB", I, b, 1, 0, 2, 1, small.data());
    EXPECT_EQ(small[1], I);
}

TEST(BitmapFont, DamagedFilesNeverReadPastTheirData)
{
    std::vector<uint8_t> bytes = tiny_font();
    BitmapFont font;
    EXPECT_EQ(ras_parse_font(bytes.data(), 100, &font), 0) << "shorter than the table";
    bytes.pop_back();
    // One short glyph does not spoil the font: it still loads, and only the glyph without data
    // gets width 0.
    ASSERT_EQ(ras_parse_font(bytes.data(), bytes.size(), &font), 1);
    EXPECT_EQ(font.width['A'], 3);
    EXPECT_EQ(font.width['B'], 0) << "glyph data cut off";
    // 3 x 40 bits need 15 bytes and the entry claims one.
    std::vector<uint8_t> lying = tiny_font(40); // 3 x 40 bits do not fit in one byte
    ASSERT_EQ(ras_parse_font(lying.data(), lying.size(), &font), 1);
    EXPECT_EQ(font.width['A'], 0);
    std::vector<uint32_t> px(4 * 40);
    ras_draw_text(&font, "AB", 1, 0, 0, 0, 4, 40, px.data());
}

TEST_F(LayoutTest, ChipTextLinesAndOutOfGamutMark)
{
    // Font of 3 mm at 254 dpi: 30 pixels, file 30.
    std::string fonts = home.path + "/fonts";
    mkdir(fonts.c_str(), 0755);
    std::vector<uint8_t> f = tiny_font();
    FILE *o = fopen((fonts + "/HlvNB30.vtf").c_str(), "wb");
    fwrite(f.data(), 1, f.size(), o);
    fclose(o);
    ras_font_folder = fonts;
    TestImage t;
    t.palette = {0x000000, 0x000000};
    t.ways = {{"W", {0x204060, 0x000000}, {"AB|BA", "A"}}};
    t.pixel = [](int x, int) { return uint32_t(x & 1); };
    ASSERT_TRUE(write_image(image, t));
    printd_job.chip_width = 10; // 100 x 40 pixels
    printd_job.chip_height = 4;
    printd_job.chip_text = 1;
    ASSERT_EQ(lay_out(), 0);
    ASSERT_EQ(ras_font.height, 2);
    // Marked by hand after the layout, so the chip has to be made again for the mark to show.
    ras_slots[1].out_of_gamut[0] = 1;
    ras_make_chip(0, 0, 0);
    const MarkRaster *chip = ras_chip_raster(0);
    ASSERT_NE(chip, nullptr);
    MarkRaster *expect = mark_new(0, 0, 100, 40);
    const uint32_t white = pack(0xFFFFFF), black = pack(0);
    mark_fill(expect, white);
    // The colour leaves 5 pixels of white on the left, on the right and below.
    mark_fill_rect(expect, 5, 0, 95, 35, pack(0x204060));
    // The bar in "AB|BA" splits the text into lines. The second sits 2 pixels lower, the height of
    // this font, and the mark for an out-of-gamut colour follows the first line only.
    mark_draw_text(expect, " AB ! ", 10, 10, black, white);
    mark_draw_text(expect, " BA ", 10, 12, black, white);
    EXPECT_EQ(chip->pixels, expect->pixels);
    // Only the expected raster belongs to the test; the chip was merely borrowed.
    mark_free(expect);
}

} // namespace
