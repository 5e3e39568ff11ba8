// The colour and layer list panel and the colour selection list, driven headless.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/mem.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"

#include <gtest/gtest.h>

namespace {

// Drives the colour and layer panel, the colour selection list, the selection tools, typed colour
// entries and the colourway tables without a real display, and checks them against literal values
// or a second computation. Everything works on shared globals such as cur_doc, palwin and colsel,
// so a test that needs a document builds it first, and modes it changes are put back for the tests
// that follow. Layout and mapping functions are called directly. Drawing goes through
// open_floating and numbered palwin_proc codes, where 3 opens the panel, 5 redraws it and 4 closes
// it.
ClibHome *home;

// Runs once for the whole program and not once per test, so whatever one test leaves in the
// globals is what the next one finds.
struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        mem_init();
        XwInit("palwintest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
    }
    void TearDown() override
    {
        // The panel is closed while the document it draws from still exists, and the home
        // directory goes last.
        palwin_proc(4);
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// Opens the panel afresh at a given height by writing the height into its saved record before the
// opening code is sent. The height is split into a low and a high byte: 401 is stored as 145 and
// 1, since 145 + 256 = 401.
void open_floating(int height)
{
    // Closing first makes the opening below start from the new record and not from a panel an
    // earlier test left open.
    palwin_proc(4);
    uint8_t *pp = main_prefs + int(MP_PANELS) + 10 * int(PANEL_SIZE);
    memset(pp, 0, PANEL_SIZE);
    pp[6] = uint8_t(height), pp[7] = uint8_t(height >> 8);
    palwin_proc(3);
}

} // namespace

// Row text is one-based for a palette, so row 98 reads "99", and row 99 gives dots in place of a
// three-digit number. In a layered document row 0 reads "S" and the later rows show their own
// index, so row 2 reads "2".
TEST(Palwin, RowNumbersCountFromOneAndStopAtAHundred)
{
    make_doc(16, 2, 100);
    palwin.mode = 0;
    struct {
        int row;
        const char *text;
    } cases[] = {{0, "1"}, {98, "99"}, {99, "..."}};
    for (auto &c : cases) {
        char t[8];
        palwin_row_text(c.row, t);
        EXPECT_STREQ(t, c.text) << c.row;
    }
    // A fixed seed makes the layered document the same on every run.
    std::mt19937 rng(1);
    make_layered(rng, 3);
    char t[8];
    palwin_row_text(0, t);
    EXPECT_STREQ(t, "S");
    palwin_row_text(2, t);
    EXPECT_STREQ(t, "2");
    EXPECT_EQ(palwin_row_count(), 3);
    palwin.mode = PALWIN_PALETTE_VIEW; // rows are palette colours
    EXPECT_EQ(palwin_row_count(), cur_doc.colours);
    // The view mode is global and would change the row meaning in later tests.
    palwin.mode = 0;
}

// A wanted width of 0 stands for no width at all, as for grey, bitmap and a palette of 65001
// colours. The small palette asks for 104 pixels and the layered document for 165.
TEST(Palwin, WantedWidthAndHitTest)
{
    struct {
        int mode, colours, layers, width;
    } cases[] = {
        {MODE_INDEXED, 10, 0, 104},   {MODE_INDEXED, 65001, 0, 0}, {MODE_GREY, 256, 0, 0},
        {MODE_BITMAP, 2, 0, 0},       {MODE_LAYERS, 1, 3, 165},
    };
    std::mt19937 rng(2);
    for (auto &c : cases) {
        if (c.layers)
            make_layered(rng, c.layers);
        else
            make_doc(16, 1, c.colours);
        // The mode is overwritten after the fixture has built the document, so the same fixture
        // serves the grey and bitmap cases.
        cur_doc.image_mode = uint8_t(c.mode);
        EXPECT_EQ(palwin_wanted_width(), c.width) << c.mode << " " << c.colours;
    }
    // The last case left a layered document that wants 165 pixels. A dock width up to 10 pixels
    // off is tolerated either way, and 11 asks for a new layout.
    EXPECT_EQ(palwin_dock_needs_layout(165 + 10), 0);
    EXPECT_EQ(palwin_dock_needs_layout(165 - 10), 0);
    EXPECT_EQ(palwin_dock_needs_layout(165 + 11), 1);
    // Pairs of x and expected column, placed on both sides of most boundaries: 66 is still column
    // 0 and 67 is column 1. Past x 310 there is no column and the answer is -1.
    int xs[][2] = {{0, 0}, {66, 0}, {67, 1}, {90, 1}, {91, 2}, {115, 3}, {160, 3}, {161, 4}, {310, 4}, {311, -1}};
    for (auto &x : xs)
        EXPECT_EQ(palwin_column_at(x[0]), x[1]) << x[0];
}

// The header takes 17 pixels and a row 24, so a height of 401 gives (401 - 17) / 24 = 16 rows.
// Scrolling is checked through the redraw, which is where an excessive top row gets corrected.
TEST(Palwin, RowsDrawnAreCappedAndTheTopRowClamped)
{
    make_doc(16, 1, 500);
    EXPECT_EQ(palwin_visible_rows(401), 16);
    EXPECT_EQ(palwin_visible_rows(5000), (5000 - 17) / 24); // a tall docked panel
    open_floating(401);
    ASSERT_NE(palwin.win, nullptr);
    EXPECT_EQ(palwin.height, 401);
    palwin.top_row = 10000;
    palwin_proc(5);
    // The limit lets the view run one row past the end: from 485 the 16 rows reach index 500,
    // while the last colour is 499.
    EXPECT_EQ(palwin.top_row, 500 - 16 + 1);
    EXPECT_EQ(palwin.row_colours[0], colsel_item_rgb(uint32_t(palwin.top_row)));
    // Row k below the top covers the 24 pixels from y = 18 + 24k, so 17 still belongs to the
    // header and 66 falls on the third row shown.
    EXPECT_EQ(palwin_row_at(17), -1);
    EXPECT_EQ(palwin_row_at(18 + 24 * 2), palwin.top_row + 2);
    // Five colours fit in the 16 rows, so the top row left over from the larger document must fall
    // back to 0.
    make_doc(16, 1, 5);
    palwin_proc(5);
    EXPECT_EQ(palwin.top_row, 0);
}

// Code 0 freezes the panel and code 1 thaws it. Redraws requested in between are remembered as
// one, so two requests add a single refresh at the thaw.
TEST(Palwin, FrozenPanelDrawsNothingUntilThaw)
{
    make_doc(16, 1, 20);
    open_floating(401);
    // The counter is a running total that already includes earlier drawing, so the checks compare
    // against this starting value.
    int before = palwin.refreshes;
    palwin_proc(0);
    palwin_proc(5);
    palwin_proc(5);
    EXPECT_EQ(palwin.refreshes, before);
    palwin_proc(1);
    EXPECT_EQ(palwin.refreshes, before + 1);
}

// A drag takes a column, the row it came from, the row it reached and the flag to set. Rows
// skipped by a fast mouse are filled in between the two ends. Column 1 sets selection flags and
// column 2 excludes layers.
TEST(Palwin, FlagDragsMarkEveryRowPassedAndKeepThem)
{
    make_doc(16, 1, 30);
    uint8_t *sel = cur_doc.selection->selection;
    memset(sel, 0, 30);
    palwin_drag(1, 3, 7, 1);
    palwin_drag(1, 7, 5, 1); // moving back leaves them marked
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(sel[i], i >= 3 && i <= 7) << i;
    // Colour 4 was marked by the first drag, and this call leaves it clear.
    palwin_sel_flag(4, 7);
    EXPECT_EQ(sel[4], 0);
    // Bit 20 lies above the index width and is dropped, so the call reaches colour 4 and cannot
    // write far outside the array.
    palwin_sel_flag(4 + (1 << 20), 1); // masked to the index width
    EXPECT_EQ(sel[4], 1);
    std::mt19937 rng(5);
    make_layered(rng, 4);
    memset(layer_sel.excluded, 0, sizeof layer_sel.excluded);
    // Layers 1 to 3 become excluded while layer 0, outside the drag, keeps its 0.
    palwin_drag(2, 1, 3, 1);
    EXPECT_EQ((std::vector<int>{layer_sel.excluded[0], layer_sel.excluded[1], layer_sel.excluded[3]}),
              (std::vector<int>{0, 1, 1}));
    // In a layered document the same column marks the whole layer: both the first byte and a byte
    // far along the tone marks must be set.
    palwin_drag(1, 2, 2, 1);
    EXPECT_EQ(cur_doc.selection->layer_marks[2][0], 1);
    EXPECT_EQ(cur_doc.selection->layer_marks[2][200], 1);
}

// Changing one layer's colour must recompute the palette entries whose combination uses that layer
// and leave the others untouched. Random combinations over a large palette also exercise the split
// into several jobs.
TEST(Palwin, LayerColourEditRemixesOnlyItsCombinations)
{
    std::mt19937 rng(9);
    make_layered(rng, 5, 64, 4, 8);
    // More combinations than one job holds.
    int target = 70000;
    // 70000 colours do not fit in 16 index bits, so the width is raised before the loop writes
    // entries up to 69999.
    pal_set_index_bits(seg_bits_for_colors(uint32_t(target)), 1);
    Document &d = cur_doc;
    for (int i = 1; i < target; i++) {
        auto row = random_row(rng);
        // A combination takes five bytes, one tone for each layer, so entry i starts at i * 5.
        memcpy(d.combo_table + size_t(i) * 5, row.data(), 5);
        // A recognisable colour, 0x010203, shows later whether the entry was rewritten.
        d.palette[i] = {0, 1, 2, 3};
    }
    d.colours = target;
    // The edit applies to the layer named here, so this must be set before palwin_apply_color.
    palwin.edited = 2;
    ColorEntry c{};
    c.r = 10, c.g = 200, c.b = 30;
    palwin_apply_color(&c);
    EXPECT_EQ(d.layers[2].r, 10);
    for (int i = 1; i < target; i++) {
        const uint8_t *row = d.combo_table + size_t(i) * 5;
        // Tone 0 in column 2 means the edited layer takes no part in this combination, so the
        // marker colour must survive.
        if (row[2] == 0) {
            ASSERT_EQ(palette_rgb(i), 0x010203u) << i;
        } else {
            int r, g, b;
            // The expected colour is mixed anew from the same row, after the edit has changed the
            // layer's colours.
            layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
            ASSERT_EQ(palette_rgb(i), uint32_t(r << 16 | g << 8 | b)) << i;
        }
    }
}

// The list is bounded both by the count asked for and by the room the caller has, and the smaller
// one wins. Zero for the count sets no limit of its own.
TEST(Colsel, CapacityDuplicatesAndMasking)
{
    make_doc(16, 1, 40);
    colsel_begin(3, 100, 0);
    for (uint32_t i : {1u, 2u, 3u, 4u})
        colsel_add(i);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{1, 2, 3}));
    colsel_begin(0, 5, COLSEL_NO_DUPLICATES);
    colsel_add(7);
    // A refused colour is reported as -1 and the list stays as it was.
    EXPECT_EQ(colsel_add(7), -1);
    colsel_add(7 + (1u << 20)); // masked: the same colour
    EXPECT_EQ(colsel.items.size(), 1u);
    // Ten more colours are offered to a list that holds 7 and has room for 5, so it ends as 7, 10,
    // 11, 12, 13.
    for (uint32_t i = 10; i < 20; i++)
        colsel_add(i);
    EXPECT_EQ(colsel.items.size(), 5u); // the caller's room
    colsel_begin(0, 0, 0);
    colsel_add(9);
    colsel_add_separator();
    // The separator is an item like the colours: the first removal takes it, the second takes
    // colour 9 and must also clear its mark.
    colsel_remove_last();
    colsel_remove_last();
    EXPECT_TRUE(colsel.items.empty());
    EXPECT_EQ(colsel.marks[9], 0);
}

// Each pixel holds its own x as its colour, so the collected list directly shows which columns
// were visited and in what order.
TEST(Colsel, RowSpansClipOrWrapAroundTheRepeat)
{
    make_doc(10, 2, 16);
    // The buffer has the length of a full segment although the document is only 10 pixels wide.
    std::vector<uint32_t> row(SEG_PIXELS);
    for (int x = 0; x < 10; x++)
        row[size_t(x)] = uint32_t(x);
    for (int r = 0; r < 2; r++) {
        // The fixture's segment is released before another is stored for that row, or it would
        // leak.
        free_i(cur_doc.rows[r][0]);
        seg_store_row(r, -1, row.data());
    }
    colsel_begin(0, 0, 0);
    colsel_row_cb(0, 7, 12);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{7, 8, 9}));
    colsel_begin(0, 0, 0);
    // The first span starts beyond the right edge and the second names row 5 of a two-row
    // document, so both add nothing.
    colsel_row_cb(0, 10, 12);
    colsel_row_cb(5, 0, 3);
    EXPECT_TRUE(colsel.items.empty());
    cur_doc.repeat_mode = 1;
    // The end column is included and x is taken modulo the width, so 8 to 12 reads columns 8, 9,
    // 0, 1, 2.
    colsel_row_cb(1, 8, 12);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{8, 9, 0, 1, 2}));
    cur_doc.repeat_mode = 0;
}

// Swatches are used while they fit at 16 pixels each, and otherwise the strip falls back to
// touching bands.
TEST(Colsel, StripShowsSwatchesOrBands)
{
    std::vector<uint32_t> few = {1, 2, COLSEL_SEPARATOR, 3};
    // The strip is 300 pixels wide and has places for (300 - 36) / 16 = 16 swatches, far more than
    // four. The separator takes a place of its own, and the second swatch starts at 100 + 16 =
    // 116, its 14 pixels leaving a gap of 2.
    ColselStrip s = colsel_strip_layout(100, 400, 33, few);
    ASSERT_FALSE(s.bands);
    ASSERT_EQ(s.rects.size(), 4u);
    EXPECT_EQ(s.rects[1].x, 116);
    EXPECT_EQ(s.rects[1].w, 14);
    EXPECT_EQ(s.rects[1].h, 25);
    std::vector<uint32_t> many(60);
    for (uint32_t i = 0; i < 60; i++)
        many[i] = i;
    s = colsel_strip_layout(200, 800, 33, many); // 600 px: (600 - 36) / 16 = 35 < 60
    ASSERT_TRUE(s.bands);
    EXPECT_EQ(s.rects.size(), 60u);
    int total = 0;
    // 562 pixels do not divide evenly by 60, so widths must differ, yet their sum has to fill the
    // strip exactly.
    for (auto &r : s.rects)
        total += r.w;
    EXPECT_EQ(total, 600 - 38);
    std::vector<uint32_t> lots(1000, 5);
    // With 1000 items for 262 usable pixels a band cannot get narrower than one pixel, so the
    // number of bands is cut to the number of columns.
    s = colsel_strip_layout(0, 300, 33, lots);
    EXPECT_EQ(s.rects.size(), size_t(300 - 38)); // one column a band
}

#include "varonte/colourtools/seltools.h"

// k is the width of one tone and W that of the strip, so W = k * n, as in 4 * 63 = 252. A count of
// 0 is laid out as a single tone.
TEST(SelTools, LevelsStripLayoutAndDrags)
{
    struct {
        int n, k, W;
    } cases[] = {{4, 63, 252}, {256, 3, 768}, {100, 3, 300}, {0, 251, 251}};
    for (auto &c : cases) {
        LevelsLayout l = palwin_levels_layout(c.n);
        EXPECT_EQ(l.k, c.k) << c.n;
        EXPECT_EQ(l.W, c.W) << c.n;
    }
    LevelsLayout l = palwin_levels_layout(4);
    // The strip begins 7 pixels in. An x of 3 lies left of it and counts as tone 0, while 70 gives
    // (70 - 7) / 63 = 1.
    EXPECT_EQ(palwin_levels_at(l, 3), 0);
    EXPECT_EQ(palwin_levels_at(l, 7 + 63), 1);
    EXPECT_EQ(palwin_levels_at(l, 2000), 3); // clamped to the last tone
    std::mt19937 rng(4);
    make_layered(rng, 3);
    layer_set_tone_count(1, 4);
    // Tone marks start one byte into the layer's marks, so m[0] is tone 0.
    uint8_t *m = cur_doc.selection->layer_marks[1] + 1;
    memset(m, 0, 256);
    // The ends may come in either order: 3 to 1 marks tones 1, 2 and 3.
    palwin_levels_set(1, 3, 1, 1);
    palwin_levels_set(1, 2, 900, 1); // never beyond the layer's tones
    EXPECT_EQ((std::vector<int>{m[0], m[1], m[2], m[3], m[4]}), (std::vector<int>{0, 1, 1, 1, 0}));
    // Inverting stops at the layer's four tones, which is why m[4] stays 0.
    palwin_levels_invert(1);
    EXPECT_EQ((std::vector<int>{m[0], m[1], m[4]}), (std::vector<int>{1, 0, 0}));
    palwin_levels_clear(1);
    EXPECT_EQ(m[0], 0);
}

// Red runs from 40 for level 0 up to 255, and the flag decides how strong the tint is: at level
// 128 green and blue drop to 96 with it and to 174 without.
TEST(SelTools, LevelHighlight)
{
    EXPECT_EQ(palwin_level_rgb(0, true), 0x280000u);
    EXPECT_EQ(palwin_level_rgb(128, true), 0xE86060u); // 232, 96, 96
    EXPECT_EQ(palwin_level_rgb(255, true), 0xFFBFBFu);
    EXPECT_EQ(palwin_level_rgb(128, false), 0xE8AEAEu); // G = 0.75 x 232
}

// The arguments are a centre and a half width in degrees, and each call replaces the previous
// selection. The second and third colours have hues near 7.5 and 352.5, so a range around 0 finds
// both only if it wraps.
TEST(SelTools, HueRangesAreOpenAndWrap)
{
    make_doc(16, 1, 6);
    const uint32_t cols[6] = {0xFF0000, 0xFF2000, 0xFF0020, 0x00FF00, 0x0000FF, 0xFFFF00};
    for (int i = 0; i < 6; i++)
        cur_doc.palette[i] = {0, uint8_t(cols[i] >> 16), uint8_t(cols[i] >> 8), uint8_t(cols[i])};
    uint8_t *sel = cur_doc.selection->selection;
    palwin_hue_select(0, 30); // across 360; hue exactly 0 is not inside
    EXPECT_EQ((std::vector<int>(sel, sel + 6)), (std::vector<int>{0, 1, 1, 0, 0, 0}));
    palwin_hue_select(110, 10);
    EXPECT_EQ((std::vector<int>(sel, sel + 6)), (std::vector<int>{0, 0, 0, 0, 0, 0})); // open bounds: green is 120
    // The range is now 105 to 125, which holds green's 120 strictly inside.
    palwin_hue_select(115, 10);
    EXPECT_EQ((std::vector<int>(sel, sel + 6)), (std::vector<int>{0, 0, 0, 1, 0, 0}));
    palwin_hue_select(115, 0);
    EXPECT_EQ((std::vector<int>(sel, sel + 6)), (std::vector<int>(6, 0)));
    // Angles as the wheel places hue: up is 90 degrees.
    EXPECT_EQ(palwin_hue_angle(207, 107), 0);
    // The wheel's centre is at (107, 107). Screen y grows downwards, so a smaller y means an angle
    // above the horizontal.
    EXPECT_EQ(palwin_hue_angle(107, 7), 90);
    EXPECT_EQ(palwin_hue_angle(107, 207), 270);
}

// An event returns 0 while picking goes on and 1 once it is over. Duplicates are refused within a
// group but allowed across the two groups.
TEST(SelTools, PickingTwoGroups)
{
    make_doc(16, 1, 40);
    PickState s;
    palwin_pick_begin(&s, 0, PICK_TWO_GROUPS, 100);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 3), 0);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 3), 0); // refused duplicate
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 5), 0);
    // Ending group one appends the separator and opens group two.
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_SELECTION_DONE, 0), 0);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{3, 5, COLSEL_SEPARATOR}));
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_SELECTION_DONE, 0), 0); // last is the separator
    EXPECT_EQ(palwin_pick_event(&s, KEY_BACKSPACE, 0), 0);         // back to group one
    EXPECT_EQ(s.group_two, 0);
    // Group two had put a limit on the list, and going back lifts it again.
    EXPECT_EQ(colsel.capacity, 0u);
    palwin_pick_event(&s, EV_APP_SELECTION_DONE, 0);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 3), 1); // group two may repeat; capacity reached
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{3, 5, COLSEL_SEPARATOR, 3}));

    // A separator is accepted only after a colour, so a leading one and a repeated one are both
    // dropped.
    palwin_pick_begin(&s, 0, PICK_SEPARATORS, 100);
    palwin_pick_event(&s, ' ', 0); // nothing to separate yet
    palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 1);
    palwin_pick_event(&s, ' ', 0);
    palwin_pick_event(&s, ' ', 0);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{1, COLSEL_SEPARATOR}));
    // A command ends the picking and throws the list away.
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_COMMAND, 0), 1);
    EXPECT_TRUE(colsel.items.empty());
    // With a count of 2 the second colour finishes the picking by itself.
    palwin_pick_begin(&s, 2, 0, 100);
    palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 1);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 2), 1);
}

// The x picks the action: column 0 makes the row the current colour, column 1 flips its selection
// mark. The return value is the event that the click gives rise to.
TEST(Palwin, ClicksSetTheCurrentColourMarkAndBeepWithColourways)
{
    make_doc(16, 1, 30);
    memset(cur_doc.selection->selection, 0, 30);
    palwin.top_row = 0;
    palwin.mode = 0;
    // The click code reads the current event to recognise double clicks, so id and time are set by
    // hand. Times far apart keep the single clicks below from pairing up.
    XwCurrentEvent.id = 1;
    XwCurrentEvent.time = 1000;
    // y is 71, five pixels into the row that starts at 18 + 24 * 2, hence colour 2.
    EXPECT_EQ(palwin_click(10, 18 + 24 * 2 + 5), EV_APP_CURRENT_COLOR);
    EXPECT_EQ(ui_current_colour(), 2);
    XwCurrentEvent.time = 5000;
    EXPECT_EQ(palwin_click(70, 18 + 24 * 4 + 5), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ(cur_doc.selection->selection[4], 1);
    EXPECT_EQ(palwin_click(70, 5), 0); // the header
    // A double click on a colour of a design with colourways only beeps.
    cur_doc.colourway_count = 1;
    XwCurrentEvent.time = 9000;
    palwin_click(10, 18 + 5);
    // 100 after the previous click on the same row makes this the second half of a double click.
    XwCurrentEvent.time = 9100;
    EXPECT_EQ(palwin_click(10, 18 + 5), 0);
    cur_doc.colourway_count = 0;
}

#include "libs/base/cfd.h"
#include "varonte/colourtools/cwentry.h"

// The form of the text decides the kind: a plus starts a spot colour, a decimal point in the first
// number means Lab, and three whole numbers mean RGB. A star also yields a Lab entry, with its own
// range for the second number.
TEST(ColourEntry, TypedValues)
{
    struct Case {
        const char *text;
        int ok, kind;
        const char *name;
    } cases[] = {
        {"+A50B100", 1, COLOR_KIND_SPOT, "A50B100"},
        {"+a50", 1, COLOR_KIND_SPOT, "a50"},
        {"+A150", 0, 0, ""},
        {"+Ax", 0, 0, ""},
        {"+", 0, 0, ""},
        {"50.0 20 -10", 1, COLOR_KIND_LAB, "50.0 20 -10"},
        {"50 20 10", 1, COLOR_KIND_RGB, "50 20 10"},
        {"*50 30 120", 1, COLOR_KIND_LAB, "*50 30 120"},
        {"*50 130 120", 0, 0, ""},
        {"300 0 0", 0, 0, ""},
        {"50.0 200 0", 0, 0, ""},
        {"W87G7", 1, COLOR_KIND_RGB, ""},
        {"nonsense", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        ColorEntry e;
        EXPECT_EQ(cw_parse_entry_value(c.text, &e, 0), c.ok) << c.text;
        // A refused text leaves nothing in the entry worth checking.
        if (!c.ok)
            continue;
        EXPECT_EQ(e.flags & COLOR_KIND_MASK, c.kind) << c.text;
        EXPECT_STREQ(e.name, c.name) << c.text;
    }
    ColorEntry e;
    cw_parse_entry_value("+A50B100", &e, 0);
    // Spot amounts are kept as bytes in the value area, with percent scaled to 255 and cut off: 50
    // becomes 127 and 100 becomes 255.
    auto *bytes = reinterpret_cast<const uint8_t *>(e.values.i);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 255);
    cw_parse_entry_value("50 20 10", &e, 0);
    EXPECT_EQ((std::vector<int>{e.r, e.g, e.b}), (std::vector<int>{50, 20, 10}));
    cw_parse_entry_value("100.0 0 0", &e, 0);
    EXPECT_GE(e.r, 250); // Lab white through the display profile
}

// Matching is case-sensitive and each library contributes at most one hit here, so "Blue" finds
// "Blue 1" but not "blue low".
TEST(ColourEntry, NameSearchTakesTheCurrentLibraryFirstAndSkipsBadFiles)
{
    std::string folder = home->dir + "/search";
    sys_mkdir(folder.c_str());
    auto write_lib = [&](const char *file, std::vector<const char *> names) {
        // The library header and its entries share one zeroed block, with one entry to spare
        // beyond the names.
        std::vector<uint8_t> block(sizeof(ColorLibrary) + (names.size() + 1) * sizeof(ColorEntry));
        auto *lib = reinterpret_cast<ColorLibrary *>(block.data());
        lib->count = uint16_t(names.size());
        lib->columns = 4, lib->rows = 4;
        for (size_t i = 0; i < names.size(); i++) {
            ColorEntry &ce = clib_entries(lib)[i];
            snprintf(ce.name, sizeof ce.name, "%s", names[i]);
            ce.flags = CE_PRESENT;
        }
        // A failed assertion leaves only the lambda, so the test itself would carry on.
        ASSERT_EQ(cfd_write((folder + "/" + file).c_str(), lib), 0);
    };
    // A.cfd comes first by name, so finding Mine.cfd at the front later proves that the current
    // library is preferred.
    write_lib("A.cfd", {"Blue Sky", "Red"});
    write_lib("Mine.cfd", {"Blue 1", "blue low"});
    FILE *f = fopen((folder + "/Broken.cfd").c_str(), "wb");
    fputs("not a colour folder", f);
    fclose(f);
    auto r = cw_cfd_search(folder.c_str(), "Blue", "Mine");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].file, "Mine.cfd");
    EXPECT_STREQ(r[0].entry.name, "Blue 1");
    EXPECT_EQ(r[1].file, "A.cfd");
    EXPECT_TRUE(cw_cfd_search(folder.c_str(), "Green", "Mine").empty());
    EXPECT_EQ(cw_cfd_search(folder.c_str(), "blue", "").size(), 1u);
    // Steps stop at both ends of the list and do not wrap: position 2 of 3 stays at 2.
    EXPECT_EQ(cw_search_step(0, 3, KEY_DOWN), 1);
    EXPECT_EQ(cw_search_step(2, 3, '+'), 2);
    EXPECT_EQ(cw_search_step(0, 3, KEY_UP), 0);
}

#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/shell/worker.h"

// With isolation on, the entries other than the current one pass through the fade table, channel
// by channel.
TEST(ColourwayTables, EntriesShowTheirColoursAndIsolateFades)
{
    make_doc(16, 1, 3);
    // A black palette keeps the channels not set below at 0.
    for (int i = 0; i < 3; i++)
        cur_doc.palette[i] = {0, 0, 0, 0};
    int cw = cw_add();
    ASSERT_EQ(cw, 0);
    Colorway &w = cur_doc.colourways[0];
    w.entries[0].r = 200, w.entries[1].g = 100, w.entries[2].b = 50;
    // The fade maps v to 128 + v / 2, so 200 becomes 228 (0xE4), 50 becomes 153 (0x99) and 0
    // becomes 128 (0x80).
    for (int i = 0; i < 256; i++)
        ui_state.fade_table[i] = uint8_t(128 + i / 2);
    cw_isolate = 0;
    cw_build_rgb_table(0, nullptr);
    EXPECT_EQ(cw_tables[0], (std::vector<uint32_t>{0xC80000, 0x006400, 0x000032}));
    cw_isolate = 1;
    cw_current_entry = 1;
    cw_build_rgb_table(0, nullptr);
    EXPECT_EQ(cw_tables[0], (std::vector<uint32_t>{0xE48080, 0x000000, 0x808099}));
    cw_isolate = 0;
    cw_current_entry = 0;
    cw_delete_all(0);
}

// The same table is built inline and then on worker threads, and both must match exactly, so how
// the work is divided cannot show in the result.
TEST(ColourwayTables, LayeredTablesOnThePoolEqualOneThread)
{
    std::mt19937 rng(21);
    make_layered(rng, 4, 64, 4, 8);
    Document &d = cur_doc;
    int target = 300000; // more than one job
    pal_set_index_bits(seg_bits_for_colors(uint32_t(target)), 1);
    for (int i = 1; i < target; i++) {
        auto row = random_row(rng);
        memcpy(d.combo_table + size_t(i) * 4, row.data(), 4);
    }
    d.colours = target;
    ASSERT_EQ(cw_add(), 0);
    for (int l = 0; l < 4; l++)
        d.colourways[0].entries[l].r = uint8_t(40 * l), d.colourways[0].entries[l].g = 90;
    // Building a layered table works on the shared tone ramps with the colourway's colours, so one
    // ramp value is kept for comparison.
    uint32_t ramp_before = layer_ramp[2][3];
    std::vector<uint32_t> one(static_cast<size_t>(target)), pool(static_cast<size_t>(target));
    // This runs before the workers are started and serves as the reference.
    cw_build_rgb_table(0, one.data());
    EXPECT_EQ(layer_ramp[2][3], ramp_before); // ramps restored afterwards
    worker_start_count(4);
    cw_build_rgb_table(0, pool.data());
    EXPECT_TRUE(one == pool);
    // The panel's colour edit on the pool equals the inline one too.
    std::vector<PaletteEntry> saved(d.palette, d.palette + target);
    palwin.edited = 1;
    ColorEntry c{};
    c.r = 10, c.g = 20, c.b = 30;
    palwin_apply_color(&c);
    std::vector<PaletteEntry> pooled(d.palette, d.palette + target);
    // Stopping the workers makes the next edit run inline.
    worker_stop_all();
    std::copy(saved.begin(), saved.end(), d.palette);
    palwin_apply_color(&c);
    // The comparison covers red, green and blue and leaves the entry's first field out.
    EXPECT_TRUE(std::equal(pooled.begin(), pooled.end(), d.palette, [](const PaletteEntry &a, const PaletteEntry &b) {
        return a.r == b.r && a.g == b.g && a.b == b.b;
    }));
    cw_delete_all(0);
}
