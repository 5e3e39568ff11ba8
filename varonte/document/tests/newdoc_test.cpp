/*
 * Builds new documents from a DocNewSettings without opening a window and checks what lands in
 * cur_doc: mode, palette, layers, size and the tones of the starting colour. A test fills the
 * settings with doc_new_defaults, may change the type, adjusts single fields and passes the result
 * to doc_new_create. The order matters, because defaults overwrite earlier fields and a change of
 * type can replace the background. Preferences such as the grey curve and the length unit come
 * from the variables in observe, so a test sets them before the call that reads them.
 */
#include "doc_fixture.h"
#include "observe.h"
#include "varonte/document/layer.h"
#include "varonte/document/newdoc.h"
#include "varonte/document/undo.h"
#include <gtest/gtest.h>

namespace {

// Resets on both sides of a test, so a bent grey curve or a drop-watcher flag cannot reach the
// next one.
class NewDoc : public ::testing::Test {
  protected:
    void SetUp() override { observe::reset(); }
    void TearDown() override { observe::reset(); }
};

// Copies the first layer_count bytes of the combo table: the row of colour 0, one tone per layer.
std::vector<uint8_t> combo_row()
{
    const Document &d = cur_doc;
    return std::vector<uint8_t>(d.combo_table, d.combo_table + d.layer_count);
}

// Packs the channels as 0xRRGGBB, so 0x12, 0x34, 0x56 compares equal to 0x123456.
uint32_t rgb(const PaletteEntry &p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }
uint32_t layer_rgb(int i) { return uint32_t(cur_doc.layers[i].r) << 16 | uint32_t(cur_doc.layers[i].g) << 8 | cur_doc.layers[i].b; }

TEST_F(NewDoc, EachTypeWithItsPaletteAndLayers)
{
    struct Case {
        int type;
        uint32_t background;
        int mode, colours, layers;
        std::vector<uint8_t> combo;
    };
    // The combos start with the tone of the white layer 0. For CMY 0xFF8000 the inks are 255 minus
    // each channel: 0, 127, 255. For CMYK 0x40C080 they are 191, 63, 127; black takes the
    // smallest, 63, and the rest is rescaled by 255 / (255 - 63): 128 gives 170, 0 gives 0 and 64
    // gives 85.
    const Case cases[] = {
        {NEWDOC_BITMAP, 0x123456, MODE_BITMAP, 2, 0, {}},
        {NEWDOC_GREY, 0x123456, MODE_GREY, 256, 0, {}},
        {NEWDOC_INDEXED, 0x123456, MODE_INDEXED, 1, 0, {}},
        {NEWDOC_CMY, 0xFF8000, MODE_CMY, 1, 4, {0, 0, 127, 255}},
        {NEWDOC_CMYK, 0x000000, MODE_FABRIC_CMYK, 1, 5, {0, 0, 0, 0, 255}},
        {NEWDOC_CMYK, 0x40C080, MODE_FABRIC_CMYK, 1, 5, {0, 170, 0, 85, 63}},
        {NEWDOC_LAYERS, 0x00FF00, MODE_LAYERS, 1, 2, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        DocNewSettings s;
        doc_new_defaults(&s);
        s.unit = UNIT_PIXELS;
        s.width = 1500;
        s.height = 3;
        doc_new_set_type(&s, c.type);
        s.background = c.background;
        // Set after the type, since choosing a type replaces a background that is not marked as
        // picked.
        s.background_picked = 1;
        ASSERT_EQ(doc_new_create(&s), 0);
        const Document &d = cur_doc;
        EXPECT_EQ(d.image_mode, c.mode);
        EXPECT_EQ(d.colours, c.colours);
        EXPECT_EQ(d.layer_count, c.layers);
        EXPECT_EQ(d.width, 1500);
        EXPECT_EQ(d.height, 3);
        EXPECT_EQ(decode_all(), std::vector<uint32_t>(4500, 0));
        EXPECT_EQ(undo_counts[0], 0);
        if (c.layers) {
            EXPECT_EQ(combo_row(), c.combo);
            EXPECT_EQ(layer_rgb(0), 0xFFFFFFu);
            EXPECT_EQ(layer_find_combo(c.combo.data()), 0); // painting it finds the one colour
        }
        switch (c.type) {
        case NEWDOC_BITMAP:
            EXPECT_EQ(rgb(d.palette[0]), 0xFFFFFFu);
            EXPECT_EQ(rgb(d.palette[1]), 0u);
            break;
        case NEWDOC_GREY:
            // The ramp runs from white at index 0 to black at 255; the factor 0x010101 repeats one
            // byte in all three channels, so index 1 is 0xFEFEFE.
            for (int i = 0; i < 256; i++)
                EXPECT_EQ(rgb(d.palette[i]), uint32_t(255 - i) * 0x010101u);
            break;
        case NEWDOC_INDEXED: EXPECT_EQ(rgb(d.palette[0]), c.background); break;
        case NEWDOC_CMY:
        case NEWDOC_CMYK:
            EXPECT_EQ(layer_rgb(1), 0x00FFFFu);
            EXPECT_EQ(layer_rgb(2), 0xFF00FFu);
            EXPECT_EQ(layer_rgb(3), 0xFFFF00u);
            for (int i = 1; i < c.layers; i++)
                EXPECT_EQ(d.layers[i].tones, 256);
            if (c.type == NEWDOC_CMYK) {
                EXPECT_EQ(layer_rgb(4), 0u);
            }
            break;
        // Reached by NEWDOC_LAYERS alone. The background becomes the ink of layer 1, while the one
        // palette colour stays white because its combo is 0 in both layers.
        default:
            EXPECT_EQ(rgb(d.palette[0]), 0xFFFFFFu);
            EXPECT_EQ(layer_rgb(1), c.background);
            EXPECT_EQ(d.layers[1].tones, 256);
            break;
        }
    }
}

TEST_F(NewDoc, BlackGenerationFollowsTheGreyCurve)
{
    // A curve above the diagonal: k exceeds some tones, which then stay 0.
    for (int i = 0; i < 256; i++)
        observe::grey_curve[i] = uint8_t(std::min(255, i + 100));
    DocNewSettings s;
    doc_new_defaults(&s);
    doc_new_set_type(&s, NEWDOC_CMYK);
    s.background = 0xFFC0FF; // c 0, m 63, y 0: k = curve[0] = 100
    s.background_picked = 1;
    // Magenta 63 is below k = 100, so it must end at 0 and not wrap round to a large byte.
    ASSERT_EQ(doc_new_create(&s), 0);
    EXPECT_EQ(combo_row(), (std::vector<uint8_t>{0, 0, 0, 0, 100}));
    observe::grey_curve[255] = 255;
    // Black gives three inks of 255 and k = 255. Nothing is left to rescale by, as 255 - k is 0,
    // and the inks are expected to be 0.
    s.background = 0;
    ASSERT_EQ(doc_new_create(&s), 0);
    EXPECT_EQ(combo_row(), (std::vector<uint8_t>{0, 0, 0, 0, 255}));
}

TEST_F(NewDoc, DefaultsTypesAndTheDropWatcher)
{
    DocNewSettings s;
    // Set before the defaults are filled in, which take the unit from it; the numbers 1000 and 640
    // are not converted to inches.
    observe::length_unit = UNIT_INCHES;
    doc_new_defaults(&s);
    EXPECT_EQ(s.unit, UNIT_INCHES);
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(s.height, 640);
    EXPECT_EQ(s.resolution, 10);
    EXPECT_EQ(s.type, NEWDOC_CMY);
    EXPECT_EQ(s.background, 0xFFFFFFu);
    const std::pair<int, uint32_t> backgrounds[] = {{NEWDOC_INDEXED, 0xB0B0B0}, {NEWDOC_LAYERS, 0xFF0000},
                                                    {NEWDOC_GREY, 0xFFFFFF}, {NEWDOC_CMYK, 0xFFFFFF}};
    // With background_picked still 0, each change of type brings its own background and replaces
    // the one before.
    for (auto [type, bg] : backgrounds) {
        doc_new_set_type(&s, type);
        EXPECT_EQ(s.background, bg) << type;
    }
    s.background = 0x010203;
    s.background_picked = 1;
    doc_new_set_type(&s, NEWDOC_LAYERS);
    EXPECT_EQ(s.background, 0x010203u);

    // The settings still hold the picked 0x010203 here, so the defaults must overwrite it as well
    // as switch unit, size and type.
    observe::drop_watcher = 1;
    doc_new_defaults(&s);
    EXPECT_EQ(s.unit, UNIT_PIXELS);
    EXPECT_EQ(s.height, 2558);
    EXPECT_EQ(s.type, NEWDOC_LAYERS);
    EXPECT_EQ(s.background, 0u);
    EXPECT_DOUBLE_EQ(s.resolution, 23.62204724409449);
    doc_new_set_type(&s, NEWDOC_GREY); // the list is disabled
    EXPECT_EQ(s.type, NEWDOC_LAYERS);
    ASSERT_EQ(doc_new_create(&s), 0);
    EXPECT_EQ(cur_doc.height, 2558);
    EXPECT_EQ(cur_doc.layers[1].tones, 4);
    EXPECT_EQ(layer_rgb(1), 0u);
}

TEST_F(NewDoc, SizesFieldsAndTheOkButton)
{
    DocNewSettings s;
    doc_new_defaults(&s);
    // A pw of 0 marks a size that doc_new_pixel_size must refuse. The OK state is separate: 1 mm
    // at 10 gives 10 pixels, yet OK stays disabled.
    struct Case { int unit; double w, h, res; bool ok; int pw, ph; };
    // Fractions are cut, not rounded: 12.34 x 10 = 123.4 gives 123. In pixels the resolution plays
    // no part, so 640.9 gives 640 at any of them.
    const Case cases[] = {
        {UNIT_MM, 12.34, 10, 10, true, 123, 100},
        {UNIT_INCHES, 1.5, 2, 11.811, true, 449, 599},      // 1.5 x 25.4 x 11.811 = 449.99
        {UNIT_PIXELS, 640.9, 2, 3, true, 640, 2},
        {UNIT_MM, 1, 10, 10, false, 10, 100},              // exactly 1 unit
        {UNIT_MM, 10, 10, 0.99, false, 9, 9},              // below 1 pixel per mm
        {UNIT_INCHES, 1000, 10, 100, false, 0, 0},         // 2,540,000 pixels: too wide
        {UNIT_PIXELS, 261120, 2, 10, true, 261120, 2},
        {UNIT_PIXELS, 261121, 2, 10, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.unit << " " << c.w << " x " << c.h << " at " << c.res);
        s.unit = c.unit;
        s.width = c.w;
        s.height = c.h;
        s.resolution = c.res;
        EXPECT_EQ(doc_new_ok_enabled(&s) != 0, c.ok);
        int w = 0, h = 0;
        if (c.pw) {
            ASSERT_EQ(doc_new_pixel_size(&s, &w, &h), 0);
            EXPECT_EQ(w, c.pw);
            EXPECT_EQ(h, c.ph);
        } else {
            EXPECT_EQ(doc_new_pixel_size(&s, &w, &h), -1);
        }
    }
    // The settings still hold the last case, 261121 pixels wide, which creation must refuse too.
    EXPECT_EQ(doc_new_create(&s), -1);

    const std::pair<const char *, int> fields[] = {{"12.5", 1}, {" 7 ", 1}, {"abc", 0}, {"-3", 0}, {"1e400", 0},
                                                   {"nan", 0},  {"", 0},    {"5x", 0}};
    for (auto [text, ok] : fields) {
        // A known value, to show that refused text leaves the field as it was.
        s.width = 99;
        EXPECT_EQ(doc_new_set_field(&s, NEWDOC_WIDTH, text), ok) << text;
        if (!ok) {
            EXPECT_EQ(s.width, 99);
        }
    }
    // With res_dpi set the text counts per inch and is stored per millimetre: 254 / 25.4 = 10.
    s.res_dpi = 1;
    ASSERT_EQ(doc_new_set_field(&s, NEWDOC_RESOLUTION, "254"), 1);
    EXPECT_DOUBLE_EQ(s.resolution, 10.0);
}

} // namespace
