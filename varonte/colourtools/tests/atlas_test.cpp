// The colour atlas: generated pages and their names, the page field, the go-to search,
// locating a colour, the window on the headless display and the printing of a page.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/printer_list.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include "libs/colour/convert.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Made in Env::SetUp before XwInit runs and deleted in TearDown, so it lasts for the whole run.
ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        XwInit("atlastest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        canvas_font_override("");
    }
    void TearDown() override { delete home; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// Generates a page and owns its array until the end of the scope. When the generator refuses the
// model or page, e stays null, so a test that expects a page must not index it then. Pages are
// built in place and not copied, since each destructor frees e.
struct Page {
    ColorEntry *e = nullptr;
    int columns = 0, rows = 0;
    Page(int model, int kind, int page, int sub = 0, double gamma = 1.0)
    {
        e = atlas_page_generate(&columns, &rows, model, kind, page, sub, gamma, 0);
    }
    ~Page() { free(e); }
    const ColorEntry &operator[](int i) const { return e[i]; }
};

// Packs the patch as 0xRRGGBB, the form color_hue_page_rgb returns, so the two compare directly.
// Flags, names and Lab values play no part.
uint32_t rgb(const ColorEntry &e) { return uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b; }

} // namespace

TEST(AtlasPages, GridsAndNames)
{
    struct Case {
        int model, page, columns, rows;
    };
    // Page 0 is 16 x 16 in all three models, one slot for each of the 256 greys. The other pages
    // take their grid from the model.
    for (Case c : {Case{ATLAS_HLS, 1, 15, 16}, Case{ATLAS_LCH, 1, 34, 34}, Case{ATLAS_RGB, 1, 11, 20},
                   Case{ATLAS_HLS, 0, 16, 16}, Case{ATLAS_LCH, 0, 16, 16}, Case{ATLAS_RGB, 0, 16, 16}}) {
        Page p(c.model, LABEL_ATLAS, c.page);
        ASSERT_NE(p.e, nullptr);
        EXPECT_EQ(p.columns, c.columns) << c.model << " " << c.page;
        EXPECT_EQ(p.rows, c.rows) << c.model << " " << c.page;
    }
    // Page 72 is the last one and 2 the last model, so page 73 and model 3 both give no array.
    EXPECT_EQ(Page(ATLAS_HLS, 2, 73).e, nullptr);
    EXPECT_EQ(Page(3, 2, 1).e, nullptr);

    // On an HLS page slots 0 to 134 are the triangle, labelled slot + 1. Slot 135 is the page
    // colour, labelled 0, and slot 136 is a nameless grey. The rest of the 15 x 16 grid is unused
    // and has flags 0.
    Page hls(ATLAS_HLS, LABEL_ATLAS, 12);
    EXPECT_STREQ(hls[0].name, "12-1");
    EXPECT_STREQ(hls[134].name, "12-135");
    EXPECT_STREQ(hls[135].name, "12-0");
    EXPECT_EQ(rgb(hls[135]), color_hue_page_rgb(12, 72));
    EXPECT_EQ(rgb(hls[136]), 0x808080u);
    EXPECT_STREQ(hls[136].name, "");
    EXPECT_EQ(hls[137].flags, 0);
    EXPECT_EQ(hls[239].flags, 0);

    // A sub-page label carries the sub-index, and the triangle labels also the gamma in percent.
    // Slot 135 now holds the sub-page's own base colour, and slot 136 the page colour, labelled as
    // on the main page.
    Page sub(ATLAS_HLS, LABEL_ATLAS, 12, 3, 1.5);
    EXPECT_STREQ(sub[0].name, "12.3/150-1");
    EXPECT_STREQ(sub[135].name, "12.3-0");
    EXPECT_STREQ(sub[136].name, "12-0");
    // Sub-index 3 stands for slot 2 of the main page, as sub-indexes count from 1. The gamma has
    // to be the same on both pages, or that slot would have another colour.
    Page main15(ATLAS_HLS, LABEL_ATLAS, 12, 0, 1.5);
    EXPECT_EQ(rgb(sub[135]), rgb(main15[2]));
    EXPECT_EQ(rgb(sub[136]), color_hue_page_rgb(12, 72));

    // A gamma read back from the page text keeps its steps of 5.
    Page g115(ATLAS_HLS, LABEL_ATLAS, 3, 0, 1.15);
    // In binary floating point 1.15 * 100 falls just under 115, so cutting it to a whole number
    // would print 114.
    EXPECT_STREQ(g115[0].name, "3/115-1");

    Page hex(ATLAS_HLS, LABEL_HEX, 12);
    char want[8];
    snprintf(want, sizeof want, "%06X", rgb(hex[135]));
    EXPECT_STREQ(hex[135].name, want);
    EXPECT_STREQ(hex[136].name, "");
    EXPECT_STREQ(Page(ATLAS_HLS, LABEL_NONE, 12)[135].name, "");

    // Slot i of the grey page has the value 255 - i, and its label gives the value, not the slot:
    // slot 0 is "0-255" and slot 255 is "0-0".
    Page grey(ATLAS_RGB, LABEL_ATLAS, 0);
    EXPECT_EQ(rgb(grey[0]), 0xFFFFFFu);
    EXPECT_STREQ(grey[0].name, "0-255");
    EXPECT_STREQ(grey[255].name, "0-0");
    EXPECT_STREQ(Page(ATLAS_RGB, LABEL_DECIMAL, 0)[1].name, "254 254 254");

    // The label holds row and column, both counted from 1 with two digits each. With 11 columns
    // slot 26 is row 2, column 4, which gives 0305.
    Page r(ATLAS_RGB, LABEL_ATLAS, 12);
    EXPECT_STREQ(r[26].name, "12*0305");
    // LCh patches are named by their values even with LABEL_NONE. Slot 452 is 13 * 34 + 10:
    // lightness falls by 3 a row from 99, so 99 - 39 = 60, and chroma grows by 3 a column, so 30.
    Page lch(ATLAS_LCH, LABEL_NONE, 13);
    EXPECT_STREQ(lch[452].name, "*60 30 90");
    EXPECT_EQ(lch[452].flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_NEAR(lch[452].values.f[0], 60, 0.01);
    // Through a gamut, saturated far corners lie outside it.
    ColorProfileHandle gamut = make_srgb_gamut();
    int columns, rows;
    ColorEntry *g = atlas_page_generate(&columns, &rows, ATLAS_LCH, LABEL_NONE, 13, 0, 1.0, gamut);
    ASSERT_NE(g, nullptr);
    // Slot 33 ends the top row, with lightness 99 and chroma 99. Slot 34 * 16 starts row 16, a
    // neutral of lightness 51, which the gamut holds.
    EXPECT_TRUE(g[33].flags & CE_OUT_OF_GAMUT);
    EXPECT_FALSE(g[34 * 16].flags & CE_OUT_OF_GAMUT);
    free(g);
    color_profile_close(gamut);
}

TEST(AtlasPages, PageFieldAndPageText)
{
    struct Case {
        const char *text;
        int page, sub, gamma, taken;
    };
    // Gamma is cut down to a step of 5, so 333 gives 330, and 10 is too small and gives 100.
    // Sub-index 136 is past the last patch and becomes 0, yet the page is still taken. A page out
    // of range or unreadable changes none of the three values, even when the digits would overflow
    // an int.
    const Case cases[] = {
        {"5.7/333", 5, 7, 330, 1}, {"5/10", 5, 0, 100, 1}, {"73", 1, 0, 100, 0},
        {"9.136", 9, 0, 100, 1},   {"x", 1, 0, 100, 0},   {"0/500", 0, 0, 500, 1},
        {"99999999999999", 1, 0, 100, 0},
    };
    for (const Case &c : cases) {
        int page = 1, sub = 0, gamma = 100;
        EXPECT_EQ(atlas_parse_page_field(c.text, &page, &sub, &gamma), c.taken) << c.text;
        EXPECT_EQ(page, c.page) << c.text;
        EXPECT_EQ(sub, c.sub) << c.text;
        EXPECT_EQ(gamma, c.gamma) << c.text;
    }
    char t[32];
    atlas_page_text(t, sizeof t, 12, 3, 150);
    EXPECT_STREQ(t, "12.3/150");
    // Without a sub-index and at gamma 100 the text is just the page number.
    atlas_page_text(t, sizeof t, 12, 0, 100);
    EXPECT_STREQ(t, "12");
}

TEST(AtlasGoTo, TableOfCodes)
{
    struct Case {
        const char *text;
        int found, model, page, sub, slot;
    };
    // The search starts from LCh, and the rows of page 0 keep that model, while a hue page code
    // sets its own. LCh values must lie exactly on the grid, so lightness 61 is refused, as are
    // hues of 360 and -360. Row 21 of "12*2111" is below the 20 rows of an RGB page. 808080 is
    // grey 128 and so slot 255 - 128 = 127.
    const Case cases[] = {
        {"*60 30 90", 1, ATLAS_LCH, 13, 0, 452},
        {"*99 0 355", 1, ATLAS_LCH, 66, 0, 0},
        {"*61 30 90", 0, 0, 0, 0, 0},
        {"*0 300 0", 0, 0, 0, 0, 0},
        {"*0 0 -360", 0, 0, 0, 0, 0},
        {"*0 0 360", 0, 0, 0, 0, 0},
        {"*60 30", 0, 0, 0, 0, 0},
        {"12*0305", 1, ATLAS_RGB, 12, 0, 26},
        {"12*2111", 0, 0, 0, 0, 0},
        {"73*0101", 0, 0, 0, 0, 0},
        {"0-0", 1, ATLAS_LCH, 0, 0, 255},
        {"0-255", 1, ATLAS_LCH, 0, 0, 0},
        {"0-256", 0, 0, 0, 0, 0},
        {"12-0", 1, ATLAS_HLS, 12, 0, 135},
        {"12-1", 1, ATLAS_HLS, 12, 0, 0},
        {"12.3-7", 1, ATLAS_HLS, 12, 3, 6},
        {"12-136", 0, 0, 0, 0, 0},
        {"73-1", 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
        {"nonsense", 0, 0, 0, 0, 0},
        {"808080", 1, ATLAS_LCH, 0, 0, 127},
    };
    for (const Case &c : cases) {
        AtlasPosition p{};
        ASSERT_EQ(atlas_goto_parse(c.text, ATLAS_LCH, &p), c.found) << c.text;
        // The zeros in a refused row are only fillers, so they are not compared.
        if (!c.found)
            continue;
        EXPECT_EQ(p.model, c.model) << c.text;
        EXPECT_EQ(p.page, c.page) << c.text;
        EXPECT_EQ(p.sub_index, c.sub) << c.text;
        EXPECT_EQ(p.slot, c.slot) << c.text;
    }
    AtlasPosition p{};
    ASSERT_TRUE(atlas_goto_parse("12.3/150-1", 0, &p));
    EXPECT_EQ(p.gamma_percent, 150);
    // p still holds 150 from the call before, so this shows that a label without a gamma sets 100
    // and does not leave the old value.
    ASSERT_TRUE(atlas_goto_parse("12-1", 0, &p));
    EXPECT_EQ(p.gamma_percent, 100);
}

TEST(AtlasGoTo, EveryLabelFindsItsPatch)
{
    // Each label of HLS, RGB and grey pages leads back to a slot of that colour, and the
    // colour parser reads the label as the patch colour.
    for (int model : {ATLAS_HLS, ATLAS_RGB}) {
        for (int page : {0, 1, 12, 37, 72}) {
            Page pg(model, LABEL_ATLAS, page);
            for (int i = 0; i < pg.columns * pg.rows; i++) {
                if (!pg[i].name[0])
                    continue;
                AtlasPosition p{};
                ASSERT_TRUE(atlas_goto_parse(pg[i].name, model, &p)) << pg[i].name;
                // Built from the position that was found, not from pg, since a label may lead to
                // another model. Colours are compared and not slots, because a colour can occur
                // more than once.
                Page back(p.model, LABEL_ATLAS, p.page, p.sub_index);
                EXPECT_EQ(rgb(back[p.slot]), rgb(pg[i])) << pg[i].name;
                int r, g, b;
                ASSERT_TRUE(color_code_parse(pg[i].name, &r, &g, &b)) << pg[i].name;
                EXPECT_EQ(uint32_t(r << 16 | g << 8 | b), rgb(pg[i])) << pg[i].name;
            }
        }
    }
    // Codes: the colour's first patch, from the main pages or a sub-page.
    Page sub(ATLAS_HLS, LABEL_CODE, 40, 100);
    // The first, a middle and the last patch of the triangle.
    for (int i : {0, 60, 134}) {
        AtlasPosition p{};
        ASSERT_TRUE(atlas_goto_parse(sub[i].name, ATLAS_HLS, &p)) << sub[i].name;
        Page back(p.model, LABEL_NONE, p.page, p.sub_index);
        EXPECT_EQ(rgb(back[p.slot]), rgb(sub[i])) << sub[i].name;
    }
}

TEST(AtlasLocate, GreysLabAndTies)
{
    ColorEntry e{};
    AtlasPosition p{};
    // Grey 200 belongs in slot 255 - 200 = 55 of page 0.
    e.r = e.g = e.b = 200;
    atlas_locate_position(&e, &p);
    EXPECT_EQ(p.page, 0);
    EXPECT_EQ(p.slot, 55);

    // Lab entries of an LCh page come back to their page and slot.
    Page lch(ATLAS_LCH, LABEL_NONE, 20);
    for (int i : {0, 35, 452, 700, 1155}) {
        // With a and b both 0 the hue angle is undefined, so the entry cannot tell which page it
        // came from.
        if (lch[i].values.f[1] == 0 && lch[i].values.f[2] == 0)
            continue; // no hue
        atlas_locate_position(&lch[i], &p);
        EXPECT_EQ(p.model, ATLAS_LCH);
        EXPECT_EQ(p.page, 20) << i;
        EXPECT_EQ(p.slot, i) << i;
    }
    // Chroma beyond the page and lightness beyond 0-99 stay on the page.
    struct Clamp {
        float L, C;
        int column, row;
    };
    // On the 34 x 34 grid chroma 150 stops at column 33. Lightness 50 gives (99 - 50) / 3, about
    // 16.3, and so row 16, while 130 and -20 stop at rows 0 and 33. Chroma 30 is column 10.
    for (Clamp c : {Clamp{50, 150, 33, 16}, Clamp{130, 30, 10, 0}, Clamp{-20, 30, 10, 33}}) {
        ColorEntry lab{};
        // The flag makes the search use the Lab values; r, g and b are still 0 here.
        lab.flags = COLOR_KIND_LAB;
        color_lch_to_lab(c.L, c.C, 90, lab.values.f[0], lab.values.f[1], lab.values.f[2]);
        atlas_locate_position(&lab, &p);
        EXPECT_EQ(p.slot % 34, c.column) << c.L << " " << c.C;
        EXPECT_EQ(p.slot / 34, c.row) << c.L << " " << c.C;
    }

    // The page colour is on HLS page 7 and first on RGB page 7: HLS wins.
    uint32_t c = color_hue_page_rgb(7, 72);
    // Makes sure that the tie exists, as the check of the model below would prove nothing without
    // it.
    EXPECT_EQ(rgb(Page(ATLAS_RGB, LABEL_NONE, 7)[0]), c);
    e.r = uint8_t(c >> 16), e.g = uint8_t(c >> 8), e.b = uint8_t(c);
    atlas_locate_position(&e, &p);
    EXPECT_EQ(p.model, ATLAS_HLS);
    EXPECT_EQ(p.page, 7);
    EXPECT_EQ(rgb(Page(ATLAS_HLS, LABEL_NONE, 7)[p.slot]), c);
    // A colour of an RGB page only is found there.
    Page r(ATLAS_RGB, LABEL_NONE, 30);
    ColorEntry only = r[5 * 11 + 7];
    AtlasPosition hit{};
    ASSERT_TRUE(atlas_find_rgb(only.r, only.g, only.b, &hit));
    atlas_locate_position(&only, &p);
    // The colour may also occur on an earlier page, so the position is checked by the colour found
    // there and not against page 30.
    Page back(p.model, LABEL_NONE, p.page);
    EXPECT_EQ(rgb(back[p.slot]), rgb(only));
}

TEST(AtlasPrint, PageOnTheCanvas)
{
    LabelCanvas *cv = canvas_new(600, 400);
    ASSERT_NE(cv, nullptr);
    PrinterRecord printer{};
    // atlas_print_page takes the model from the shared atlas state and not from its arguments, so
    // it has to be set before each kind of page.
    atlas.model = ATLAS_HLS;
    atlas.label_kind = LABEL_NONE;
    auto white = [&] { canvas_fill(cv, 0xFFFFFF); };
    auto at = [&](int x, int y) { return *canvas_pixel(cv, x, y) & 0xFFFFFF; };
    white();
    // Page 73 does not exist, so the call must leave the canvas white. The loop samples it in
    // steps of 41 by 37.
    atlas_print_page(&printer, cv, 0, 0, 0, 600, 400, 10, 73, 0, 1.0, 0);
    for (int y = 0; y < 400; y += 37)
        for (int x = 0; x < 600; x += 41)
            ASSERT_EQ(at(x, y), 0xFFFFFFu);
    // Triangle: cells of 600 / 15 by (400 - 40) / 16; column 1 starts half a cell lower.
    white();
    atlas_print_page(&printer, cv, 0, 0, 0, 600, 400, 10, 12, 0, 1.0, 0);
    Page hls(ATLAS_HLS, LABEL_NONE, 12);
    // The caption band is 40 high and a cell 40 x 22.5. Slot 16 is the top patch of column 1: it
    // starts about 11 below the band, so the point 5 below the band in that column is still white.
    EXPECT_EQ(at(5, 40 + 5), rgb(hls[0]));
    EXPECT_EQ(at(40 + 5, 40 + 11 + 5), rgb(hls[16]));
    EXPECT_EQ(at(40 + 5, 40 + 5), 0xFFFFFFu);
    EXPECT_EQ(at(13 * 40 + 60, 385), rgb(hls[ATLAS_BASE_SLOT]));
    EXPECT_EQ(at(5, 20), 0xFFFFFFu); // the caption band
    // Turned: the band runs down the right side and page rows run leftwards.
    white();
    atlas_print_page(&printer, cv, 0, 0, 0, 400, 600, 10, 12, 0, 1.0, 1);
    // The first patch now begins at the left edge of the band, at x = 360, and extends leftwards.
    // Columns of the page follow each other downwards, 600 / 15 = 40 apart.
    EXPECT_EQ(at(400 - 40 - 5, 5), rgb(hls[0]));
    EXPECT_EQ(at(400 - 40 - 11 - 5, 40 + 5), rgb(hls[16]));
    EXPECT_EQ(at(400 - 5, 5), 0xFFFFFFu);
    // Grid pages: RGB page 3, 11 x 20 cells.
    atlas.model = ATLAS_RGB;
    white();
    atlas_print_page(&printer, cv, 0, 0, 0, 550, 440, 10, 3, 0, 1.0, 0);
    Page r(ATLAS_RGB, LABEL_NONE, 3);
    // Cells are 550 / 11 = 50 wide and (440 - 40) / 20 = 20 high, so slot 26 in row 2, column 4
    // begins at x 200, y 80.
    EXPECT_EQ(at(50 * 4 + 10, 40 + 20 * 2 + 5), rgb(r[2 * 11 + 4]));
    EXPECT_EQ(at(50 * 5 - 2, 40 + 5), 0xFFFFFFu); // the gap between patches
    canvas_free(cv);
}

namespace {

// Runs the pending events after the window opens, before a test reads its toolbar or hot spots.
void pump() { XwFlushEvents(-1, 1); }

// Stands in for a user's entry: the handler gets its event from the global XwCurrentEvent, so
// window and id must be filled in before the call.
void toolbar_text(int id, const char *text)
{
    XwWin *w = ui_state.atlas_window;
    XwSetText(XwFindToolbarItem(w, id), text);
    XwCurrentEvent.window = w;
    XwCurrentEvent.id = id;
    atlas_window_proc(EV_TOOLBARSELECT);
}

// Clicks the middle of slot i's patch (found by its hot spot).
int click_slot(int i, int state = 0)
{
    XwWin *w = ui_state.atlas_window;
    // Hot spots are in slot order, so the slot number is the index. The window must already show
    // the page meant.
    XwHotspotRect r = w->hotspots->items[i];
    XwCurrentEvent.window = w;
    XwCurrentEvent.x = r.x + r.w / 2;
    XwCurrentEvent.y = r.y + r.h / 2;
    XwCurrentEvent.state = state;
    return atlas_window_proc(EV_SELECT);
}

uint32_t window_pixel(int x, int y) { return dpy_read_pixel(ui_state.atlas_window->native, x, y) & 0xFFFFFF; }

} // namespace

TEST(AtlasWindow, OpenGoToPickAndSubPages)
{
    uint8_t *panel = main_prefs + int(MP_PANELS) + 5 * int(PANEL_SIZE);
    // Zeros give a stored size of 0 x 0, which opening the window has to replace.
    memset(panel, 0, PANEL_SIZE);
    panel[PANEL_FLAGS] = 0xFF; // invalid: model and label kind fall back
    // The same message 3 opens the window here and closes it at the end of the test.
    atlas_window_proc(3);
    pump();
    XwWin *w = ui_state.atlas_window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(atlas.model, ATLAS_HLS);
    EXPECT_EQ(atlas.label_kind, LABEL_ATLAS);
    EXPECT_EQ(get_u16le(panel + 4), 350); // a size below 350 x 250 is replaced
    EXPECT_EQ(get_u16le(panel + 6), 250);

    toolbar_text(ATLAS_GOTO_FIELD, "12*0305");
    EXPECT_EQ(atlas.model, ATLAS_RGB);
    EXPECT_EQ(atlas.page, 12);
    EXPECT_EQ(atlas.selection, 26);
    // The panel byte keeps the model above the low three bits and the label kind in them, so the
    // new model is stored at once.
    EXPECT_EQ(panel[PANEL_FLAGS], ATLAS_RGB * 8 + LABEL_ATLAS);
    EXPECT_EQ(atlas.blink, 1);
    // The patch of slot 26 is drawn in its colour (or its contrast while blinking).
    Page r(ATLAS_RGB, LABEL_NONE, 12);
    XwHotspotRect hs = w->hotspots->items[26];
    uint32_t px = window_pixel(hs.x + hs.w / 2, hs.y + hs.h / 2);
    EXPECT_TRUE(px == rgb(r[26]) || px == 0 || px == 0xFFFFFF) << std::hex << px;

    // A click makes the patch the current colour.
    EXPECT_EQ(click_slot(40), EV_APP_COLOR_CHOSEN);
    EXPECT_EQ(atlas.selection, 40);
    EXPECT_EQ(rgb(color_current), rgb(r[40]));
    char buf[XW_TEXT_SIZE];
    // Slot 40 is 3 * 11 + 7, so row 4 and column 8 counted from 1.
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(w, ATLAS_GOTO_FIELD), buf), "12*0408");

    // Ctrl on an HLS patch opens its sub-page; on the sub-page the page colour returns.
    toolbar_text(ATLAS_PAGE_FIELD, "20");
    // The handler still finds the window in XwCurrentEvent from the call above. This event
    // switches the model to HLS and keeps page 20.
    XwCurrentEvent.id = 594;
    atlas_window_proc(EV_TOOLBARSELECT);
    EXPECT_EQ(atlas.model, ATLAS_HLS);
    EXPECT_EQ(atlas.page, 20);
    click_slot(9, ST_CTRL);
    // Slot 9 opens sub-index 10, since 0 means the main page.
    EXPECT_EQ(atlas.sub_index, 10);
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(w, ATLAS_PAGE_FIELD), buf), "20.10/100");
    click_slot(ATLAS_PAGE_SLOT, ST_CTRL);
    EXPECT_EQ(atlas.sub_index, 0);

    // Page keys stop at 0 and 72.
    atlas.page = 1;
    // The first key goes from page 1 to 0 and the second has to stay there. Below, the two keys do
    // the same at 71 and 72.
    atlas_window_proc(KEY_LEFT);
    atlas_window_proc(KEY_LEFT);
    EXPECT_EQ(atlas.page, 0);
    atlas.page = 71;
    atlas_window_proc(KEY_RIGHT);
    atlas_window_proc(KEY_PAGEDOWN);
    EXPECT_EQ(atlas.page, 72);
    // An unknown go-to text leaves the position.
    toolbar_text(ATLAS_GOTO_FIELD, "*61 30 90");
    EXPECT_EQ(atlas.page, 72);

    // Closing must clear both the window pointer and the panel's open mark.
    atlas_window_proc(3);
    EXPECT_EQ(ui_state.atlas_window, nullptr);
    EXPECT_EQ(panel[PANEL_OPEN], 0);
}
