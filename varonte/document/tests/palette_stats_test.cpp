// Palette statistics: the count parser and formats, reduction by pixel count, the reduce
// limit and the colour-correction tables.
#include "doc_fixture.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette_stats.h"

namespace {

uint32_t rgb_of(const PaletteEntry &p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

// 100 x 100 pixels: colour i covers the pixel counts below.
const uint32_t quad_rgb[4] = {0xC80000, 0x0000C8, 0xD21E00, 0x1E00D2};
const int quad_count[4] = {5000, 3000, 1500, 500};

void make_quad(int variant = 0)
{
    make_doc(100, 100, 4, 0, variant);
    Document &d = cur_doc;
    for (int i = 0; i < 4; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(quad_rgb[i] >> 16), uint8_t(quad_rgb[i] >> 8), uint8_t(quad_rgb[i])};
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    int at = 0;
    for (int r = 0; r < 100; r++) {
        for (int x = 0; x < 100; x++, at++)
            row[size_t(x)] = at < 5000 ? 0 : at < 8000 ? 1 : at < 9500 ? 2 : 3;
        seg_store_row(r, -1, row.data());
    }
    lut_update(LUT_BUILD);
    pal_stats_key = STATS_BY_NUMBER;
    pal_stats_descending = 0;
    pal_stats_compute();
}

} // namespace

TEST(PaletteStats, ParsesCountsAndFormatsThem)
{
    make_doc(1000, 1000, 2);
    struct {
        const char *text;
        int64_t count;
    } parse[] = {{"2k", 2000},      {"5%", 50000}, {"1.5M", 1500000}, {"-3", -3},
                 {"abc", 0},        {"", 0},       {"12", 12},        {"-2K", -2000},
                 {"1e300m", 9000000000000000000}};
    for (const auto &c : parse)
        EXPECT_EQ(pal_parse_pixel_count(c.text), c.count) << c.text;
    struct {
        uint64_t count;
        const char *text;
    } format[] = {{1000, "1000"}, {1001, "1 K"}, {1000000, "1000 K"}, {2500000, "2 M"}, {6000000000ull, "6000 M"}};
    for (const auto &c : format) {
        char out[32];
        pal_format_count(c.count, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(PaletteStats, CountsAndCoverage)
{
    make_quad();
    ASSERT_EQ(pal_stats.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(pal_stats[size_t(i)].count, uint64_t(quad_count[i]));
        EXPECT_FLOAT_EQ(pal_stats[size_t(i)].coverage, quad_count[i] / 100.0f);
    }
    pal_stats_key = STATS_BY_COVERAGE;
    pal_stats_descending = 1;
    pal_stats_sort();
    EXPECT_EQ(pal_stats[0].number, 0u);
    EXPECT_EQ(pal_stats[3].number, 3u);
}

// "-3" replaces the three least used colours, "-10" on four colours three; "2k" those of
// at most 2000 pixels by the nearest of the rest; a count above all gives index 0's colour.
TEST(PaletteStats, ReductionByPixelCount)
{
    make_quad();
    EXPECT_EQ(pal_reduce_to("-10", 0), 3);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(cur_doc.display_table[i], quad_rgb[0]) << i;
    EXPECT_EQ(rgb_of(cur_doc.palette[3]), quad_rgb[3]); // a preview only

    make_quad();
    EXPECT_EQ(pal_reduce_to("2k", 0), 2);
    EXPECT_EQ(cur_doc.display_table[2], quad_rgb[0]); // red-ish goes to red
    EXPECT_EQ(cur_doc.display_table[3], quad_rgb[1]); // blue-ish to blue
    EXPECT_EQ(cur_doc.display_table[1], quad_rgb[1]);

    make_quad();
    EXPECT_EQ(pal_reduce_to("6000", 0), 1);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(cur_doc.display_table[i], quad_rgb[0]) << i;

    make_quad();
    EXPECT_EQ(pal_reduce_to("-3", 1), 3);
    EXPECT_EQ(cur_doc.colours, 1);
    EXPECT_EQ(rgb_of(cur_doc.palette[0]), quad_rgb[0]);
}

// The reduction's and the quantiser's previews show marked pixels in their preview
// colours too.
TEST(PaletteStats, PreviewsRecolourMarkedPixels)
{
    for (int variant : {1, 2}) {
        SCOPED_TRACE(variant);
        make_quad(variant);
        EXPECT_EQ(pal_reduce_to("-10", 0), 3);
        EXPECT_EQ(cur_doc.display_table[3], quad_rgb[0]);
        expect_marked_colours_follow("reduction");

        // 64 greys quantised to 32.
        make_doc(64, 2, 64, 0, variant);
        Document &d = cur_doc;
        std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
        for (int i = 0; i < 64; i++) {
            d.palette[i] = PaletteEntry{0, uint8_t(i * 4), uint8_t(i * 4), uint8_t(i * 4)};
            row[size_t(i)] = uint32_t(i);
        }
        for (int r = 0; r < 2; r++)
            seg_store_row(r, -1, row.data());
        lut_update(LUT_BUILD);
        EXPECT_LE(pal_quantise_preview(nullptr, 32), 32);
        int changed = 0;
        for (int i = 0; i < 64; i++)
            changed += d.display_table[i] != rgb_of(d.palette[i]);
        EXPECT_GT(changed, 0);
        expect_marked_colours_follow("quantiser");
    }
}

TEST(PaletteStats, ReduceLimitAndLightness)
{
    make_doc(10, 10, 300);
    EXPECT_EQ(pal_reduce_limit(5000), 300);
    EXPECT_EQ(pal_reduce_limit(10), 32);
    EXPECT_EQ(pal_reduce_limit(100), 100);
    make_doc(10, 10, 20);
    EXPECT_EQ(pal_reduce_limit(100), 32);

    // Half the pixels white (G 255), half black: lightness 50.
    make_doc(10, 10, 2);
    cur_doc.palette[0] = PaletteEntry{0, 255, 255, 255};
    cur_doc.palette[1] = PaletteEntry{0, 0, 0, 0};
    std::vector<uint32_t> row(size_t(cur_doc.segs_per_row) * SEG_PIXELS, 0);
    for (int x = 5; x < 10; x++)
        row[size_t(x)] = 1;
    for (int r = 0; r < 10; r++)
        seg_store_row(r, -1, row.data());
    EXPECT_DOUBLE_EQ(pal_lightness(), 50.0);
}

// The slider table: identity at rest, v = 10 squares the lower half, w shifts and clamps.
TEST(PaletteCorrection, SliderTableAndCurves)
{
    uint8_t t[256];
    pal_correction_table(0, 0, 0, t);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(t[i], i);
    pal_correction_table(0, 10, 0, t);
    EXPECT_EQ(t[64], 32);
    EXPECT_EQ(t[255 - 64], 255 - 32);
    pal_correction_table(0, 0, 10, t);
    EXPECT_EQ(t[100], 200);
    EXPECT_EQ(t[200], 255);
    pal_correction_table(0, 0, -10, t);
    EXPECT_EQ(t[50], 0);
    pal_correction_table(5, 0, 0, t); // gamma 1/2: brighter
    EXPECT_GT(t[64], 64);

    CorrectionState s{};
    pal_correction_table(0, 0, 0, s.table);
    const float hsv[4] = {0, 0, 0.5f, 0};
    EXPECT_EQ(pal_correct_colour(s, 10, 20, 30, hsv), 0x0A141Eu);
    // Slot 3 inverts red; slot 7 (inverted form) with an identity curve leaves green.
    s.slots[3][0] = 1;
    s.slots[7][0] = 1;
    for (int i = 0; i < 256; i++) {
        s.slots[3][1 + i] = uint8_t(255 - i);
        s.slots[7][1 + i] = uint8_t(i);
    }
    EXPECT_EQ(pal_correct_colour(s, 10, 20, 30, hsv), 0xF5141Eu);
    // Slot 9 on the inverted value with an identity curve keeps the value; a negative hue
    // stays within the curve.
    CorrectionState v{};
    pal_correction_table(0, 0, 0, v.table);
    v.slots[9][0] = v.slots[0][0] = 1;
    for (int i = 0; i < 256; i++)
        v.slots[9][1 + i] = v.slots[0][1 + i] = uint8_t(i);
    const float grey[4] = {-0.25f, 0, 0.6f, 0};
    uint32_t c = pal_correct_colour(v, 153, 153, 153, grey);
    EXPECT_NEAR(int(c & 255), 153, 1);
}
