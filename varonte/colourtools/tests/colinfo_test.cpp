// The colour information panel: sources by image mode, the texts of both halves, the
// hovered patch, bitmap coverage and the floating panel's size.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/editing/engine.h"
#include "varonte/shell/input.h"
#include "varonte/shell/prefs.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        mem_init();
        XwInit("colinfotest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
    }
    void TearDown() override
    {
        colinfo_proc(4, 0);
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// A w x h design of `mode` whose pixels all hold index `fill`.
void make_design(int mode, int colours, const std::vector<PaletteEntry> &palette, uint32_t fill, int w = 40,
                 int h = 30)
{
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = colours;
    d.image_mode = uint8_t(mode);
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    for (int i = 0; i < colours; i++)
        d.palette[i] = palette[size_t(i)];
    ASSERT_EQ(doc_new_raster(nullptr, 0), 0);
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(size_t(w), fill);
    for (int y = 0; y < h; y++)
        line_put(row.data(), y, 0, w);
    d.state = DOC_SAVED;
}

} // namespace

TEST(ColourInfo, SourceFollowsTheImageMode)
{
    colinfo_proc(2, 0);
    const int want[7] = {0, 5, 6, 3, 7, 7, 7};
    for (int mode = 1; mode <= 6; mode++) {
        cur_doc.image_mode = uint8_t(mode);
        EXPECT_EQ(colinfo_source(), want[mode]) << mode;
    }
    colinfo_proc(2, 4);
    EXPECT_EQ(colinfo_source(), 4);
    colinfo_proc(2, 0);
}

TEST(ColourInfo, IndexedTextsAndHoveredPatch)
{
    make_design(MODE_INDEXED, 3, {{0, 200, 10, 10}, {0, 10, 200, 10}, {0, 10, 10, 200}}, 0);
    ui_state.current_colour = 2;
    pointer_index = 0;
    ColinfoHalf l, r;
    colinfo_content(&l, &r);
    EXPECT_STREQ(l.main, "3");
    EXPECT_EQ(l.rgb, 0x0A0AC8u);
    EXPECT_STREQ(r.main, "1");
    EXPECT_EQ(r.rgb, 0xC80A0Au);

    ColorEntry patch{};
    patch.r = 1, patch.g = 2, patch.b = 3;
    patch.flags = CE_PRESENT;
    snprintf(patch.name, sizeof patch.name, "Moss 12");
    colinfo_set_second(&patch);
    colinfo_content(&l, &r);
    EXPECT_STREQ(r.main, "Moss 12");
    EXPECT_EQ(r.rgb, 0x010203u);
    // Back over the image: the image colour again.
    colinfo_proc(6, 0);
    colinfo_content(&l, &r);
    EXPECT_STREQ(r.main, "1");
    // Outside the image the right half is cleared.
    pointer_index = -1;
    colinfo_content(&l, &r);
    EXPECT_FALSE(r.shown);
}

TEST(ColourInfo, BitmapCoverageWhicheverIndexIsBlack)
{
    brush_settings.size = 10;
    struct Case {
        PaletteEntry c0, c1;
        uint32_t fill;
        const char *text;
    };
    const PaletteEntry black{0, 0, 0, 0}, white{0, 255, 255, 255};
    const Case cases[] = {
        {black, white, 0, "100.00 %"},
        {white, black, 1, "100.00 %"},
        {black, white, 1, "0.00 %"},
        {white, black, 0, "0.00 %"},
        {black, black, 1, "100.00 %"}, // equal: colour 1 counts as the darker
        {black, black, 0, "0.00 %"},
    };
    for (const Case &c : cases) {
        make_design(MODE_BITMAP, 2, {c.c0, c.c1}, c.fill);
        pointer_index = int(c.fill);
        pointer_image_x = 20, pointer_image_y = 15;
        ColinfoHalf l, r;
        colinfo_content(&l, &r);
        EXPECT_STREQ(r.main, c.text);
        // Near the edge the rows wrap: the same answer.
        EXPECT_NEAR(color_coverage_at(0, 0), color_coverage_at(20, 15), 1e-9);
    }
}

TEST(ColourInfo, GreyTexts)
{
    std::vector<PaletteEntry> greys(256);
    for (int i = 0; i < 256; i++)
        greys[size_t(i)] = {0, uint8_t(i), uint8_t(i), uint8_t(i)};
    make_design(MODE_GREY, 256, greys, 0);
    ui_state.current_colour = 255;
    pointer_index = 0;
    ColinfoHalf l, r;
    colinfo_content(&l, &r);
    EXPECT_STREQ(l.main, "0.00");
    EXPECT_STREQ(r.main, "100.00");
}

TEST(ColourInfo, FloatingPanelSize)
{
    uint8_t *p = main_prefs + int(MP_PANELS) + 7 * int(PANEL_SIZE);
    memset(p, 0, PANEL_SIZE);
    colinfo_proc(3, 0);
    XwWin *w = ui_state.colour_info_panel;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->w, 220);
    EXPECT_EQ(w->h, 50);
    EXPECT_EQ(p[PANEL_OPEN], 1);
    colinfo_proc(7, 0);
    EXPECT_EQ(ui_state.colour_info_panel, nullptr);
    EXPECT_EQ(p[PANEL_OPEN], 0);
    // A stored size beyond the limits is brought within them.
    p[4] = 0xE8, p[5] = 0x03; // 1000 wide
    p[6] = 20;
    colinfo_proc(3, 0);
    w = ui_state.colour_info_panel;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->w, 400);
    EXPECT_EQ(w->h, 50);
    colinfo_proc(4, 0);
}

// A colourway colour shows a main text and three lines: at every panel height the lines
// lie under the main text and apart, so none is drawn over another.
TEST(ColourInfo, ColourwayTextsNeverOverlap)
{
    for (int h : {50, 60, 80, 81, 140, 200}) {
        SCOPED_TRACE(h);
        int top = 10 + 16;
        for (int k = 0; k < COLINFO_LINES; k++) {
            EXPECT_GE(colinfo_line_y(h, k), top);
            top = colinfo_line_y(h, k) + 16;
        }
        if (h >= 81) {
            EXPECT_LE(top, h - 5) << "the lines reach past the half";
        }
    }
    // The floating panel at its default 50 pixels: nothing is drawn above the main text.
    make_design(MODE_INDEXED, 2, {{0, 255, 255, 255}, {0, 0, 0, 0}}, 0);
    ASSERT_GE(cw_add(), 0);
    cw_current = 0, cw_current_entry = 0;
    uint8_t *p = main_prefs + int(MP_PANELS) + 7 * int(PANEL_SIZE);
    memset(p, 0, PANEL_SIZE);
    colinfo_proc(3, 0);
    colinfo_proc(2, 2);
    XwWin *w = ui_state.colour_info_panel;
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->h, 50);
    ColinfoHalf l, r;
    colinfo_content(&l, &r);
    ASSERT_TRUE(l.shown);
    ASSERT_NE(l.lines[0][0], 0);
    colinfo_proc(5, 0);
    xw_drain();
    int ink = 0, below = 0;
    for (int x = 5; x < w->w / 2; x++) {
        for (int y = 5; y < 10; y++)
            ink += dpy_read_pixel(w->native, x, y) == 0;
        for (int y = 26; y < 42; y++)
            below += dpy_read_pixel(w->native, x, y) == 0;
    }
    EXPECT_EQ(ink, 0) << "a line is drawn over the main text";
    EXPECT_GT(below, 0) << "no line under the main text";
    colinfo_proc(2, 0);
    colinfo_proc(4, 0);
    doc_free();
}
