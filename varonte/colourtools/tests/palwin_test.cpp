// The colour and layer list panel and the colour selection list, driven headless.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/mem.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/shell/prefs.h"

#include <gtest/gtest.h>

namespace {

ClibHome *home;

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
        palwin_proc(4);
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

void open_floating(int height)
{
    palwin_proc(4);
    uint8_t *pp = main_prefs + int(MP_PANELS) + 10 * int(PANEL_SIZE);
    memset(pp, 0, PANEL_SIZE);
    pp[6] = uint8_t(height), pp[7] = uint8_t(height >> 8);
    palwin_proc(3);
}

} // namespace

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
    palwin.mode = 0;
}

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
        cur_doc.image_mode = uint8_t(c.mode);
        EXPECT_EQ(palwin_wanted_width(), c.width) << c.mode << " " << c.colours;
    }
    EXPECT_EQ(palwin_dock_needs_layout(165 + 10), 0);
    EXPECT_EQ(palwin_dock_needs_layout(165 - 10), 0);
    EXPECT_EQ(palwin_dock_needs_layout(165 + 11), 1);
    int xs[][2] = {{0, 0}, {66, 0}, {67, 1}, {90, 1}, {91, 2}, {115, 3}, {160, 3}, {161, 4}, {310, 4}, {311, -1}};
    for (auto &x : xs)
        EXPECT_EQ(palwin_column_at(x[0]), x[1]) << x[0];
}

TEST(Palwin, RowsDrawnAreCappedAndTheTopRowClamped)
{
    make_doc(16, 1, 500);
    EXPECT_EQ(palwin_visible_rows(401), 16);
    EXPECT_EQ(palwin_visible_rows(5000), PALWIN_MAX_ROWS); // a tall docked panel
    open_floating(401);
    ASSERT_NE(palwin.win, nullptr);
    EXPECT_EQ(palwin.height, 401);
    palwin.top_row = 10000;
    palwin_proc(5);
    EXPECT_EQ(palwin.top_row, 500 - 16 + 1);
    EXPECT_EQ(palwin.row_colours[0], colsel_item_rgb(uint32_t(palwin.top_row)));
    EXPECT_EQ(palwin_row_at(17), -1);
    EXPECT_EQ(palwin_row_at(18 + 24 * 2), palwin.top_row + 2);
    make_doc(16, 1, 5);
    palwin_proc(5);
    EXPECT_EQ(palwin.top_row, 0);
}

TEST(Palwin, FrozenPanelDrawsNothingUntilThaw)
{
    make_doc(16, 1, 20);
    open_floating(401);
    int before = palwin.refreshes;
    palwin_proc(0);
    palwin_proc(5);
    palwin_proc(5);
    EXPECT_EQ(palwin.refreshes, before);
    palwin_proc(1);
    EXPECT_EQ(palwin.refreshes, before + 1);
}

TEST(Palwin, FlagDragsMarkEveryRowPassedAndKeepThem)
{
    make_doc(16, 1, 30);
    uint8_t *sel = cur_doc.selection->selection;
    memset(sel, 0, 30);
    palwin_drag(1, 3, 7, 1);
    palwin_drag(1, 7, 5, 1); // moving back leaves them marked
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(sel[i], i >= 3 && i <= 7) << i;
    palwin_sel_flag(4, 7);
    EXPECT_EQ(sel[4], 0);
    palwin_sel_flag(4 + (1 << 20), 1); // masked to the index width
    EXPECT_EQ(sel[4], 1);
    std::mt19937 rng(5);
    make_layered(rng, 4);
    memset(layer_sel.excluded, 0, sizeof layer_sel.excluded);
    palwin_drag(2, 1, 3, 1);
    EXPECT_EQ((std::vector<int>{layer_sel.excluded[0], layer_sel.excluded[1], layer_sel.excluded[3]}),
              (std::vector<int>{0, 1, 1}));
    palwin_drag(1, 2, 2, 1);
    EXPECT_EQ(cur_doc.selection->layer_marks[2][0], 1);
    EXPECT_EQ(cur_doc.selection->layer_marks[2][200], 1);
}

TEST(Palwin, LayerColourEditRemixesOnlyItsCombinations)
{
    std::mt19937 rng(9);
    make_layered(rng, 5, 64, 4, 8);
    // More combinations than one job holds.
    int target = 70000;
    pal_set_index_bits(seg_bits_for_colors(uint32_t(target)), 1);
    Document &d = cur_doc;
    for (int i = 1; i < target; i++) {
        auto row = random_row(rng);
        memcpy(d.combo_table + size_t(i) * 5, row.data(), 5);
        d.palette[i] = {0, 1, 2, 3};
    }
    d.colours = target;
    palwin.edited = 2;
    ColorEntry c{};
    c.r = 10, c.g = 200, c.b = 30;
    palwin_apply_color(&c);
    EXPECT_EQ(d.layers[2].r, 10);
    for (int i = 1; i < target; i++) {
        const uint8_t *row = d.combo_table + size_t(i) * 5;
        if (row[2] == 0) {
            ASSERT_EQ(palette_rgb(i), 0x010203u) << i;
        } else {
            int r, g, b;
            layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
            ASSERT_EQ(palette_rgb(i), uint32_t(r << 16 | g << 8 | b)) << i;
        }
    }
}

TEST(Colsel, CapacityDuplicatesAndMasking)
{
    make_doc(16, 1, 40);
    colsel_begin(3, 100, 0);
    for (uint32_t i : {1u, 2u, 3u, 4u})
        colsel_add(i);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{1, 2, 3}));
    colsel_begin(0, 5, COLSEL_NO_DUPLICATES);
    colsel_add(7);
    EXPECT_EQ(colsel_add(7), -1);
    colsel_add(7 + (1u << 20)); // masked: the same colour
    EXPECT_EQ(colsel.items.size(), 1u);
    for (uint32_t i = 10; i < 20; i++)
        colsel_add(i);
    EXPECT_EQ(colsel.items.size(), 5u); // the caller's room
    colsel_begin(0, 0, 0);
    colsel_add(9);
    colsel_add_separator();
    colsel_remove_last();
    colsel_remove_last();
    EXPECT_TRUE(colsel.items.empty());
    EXPECT_EQ(colsel.marks[9], 0);
}

TEST(Colsel, RowSpansClipOrWrapAroundTheRepeat)
{
    make_doc(10, 2, 16);
    std::vector<uint32_t> row(SEG_PIXELS);
    for (int x = 0; x < 10; x++)
        row[size_t(x)] = uint32_t(x);
    for (int r = 0; r < 2; r++) {
        free_i(cur_doc.rows[r][0]);
        seg_store_row(r, -1, row.data());
    }
    colsel_begin(0, 0, 0);
    colsel_row_cb(0, 7, 12);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{7, 8, 9}));
    colsel_begin(0, 0, 0);
    colsel_row_cb(0, 10, 12);
    colsel_row_cb(5, 0, 3);
    EXPECT_TRUE(colsel.items.empty());
    cur_doc.repeat_mode = 1;
    colsel_row_cb(1, 8, 12);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{8, 9, 0, 1, 2}));
    cur_doc.repeat_mode = 0;
}

TEST(Colsel, StripShowsSwatchesOrBands)
{
    std::vector<uint32_t> few = {1, 2, COLSEL_SEPARATOR, 3};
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
    for (auto &r : s.rects)
        total += r.w;
    EXPECT_EQ(total, 600 - 38);
    std::vector<uint32_t> lots(1000, 5);
    s = colsel_strip_layout(0, 300, 33, lots);
    EXPECT_EQ(s.rects.size(), size_t(300 - 38)); // one column a band
}

#include "varonte/colourtools/seltools.h"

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
    EXPECT_EQ(palwin_levels_at(l, 3), 0);
    EXPECT_EQ(palwin_levels_at(l, 7 + 63), 1);
    EXPECT_EQ(palwin_levels_at(l, 2000), 3); // clamped to the last tone
    std::mt19937 rng(4);
    make_layered(rng, 3);
    layer_set_tone_count(1, 4);
    uint8_t *m = cur_doc.selection->layer_marks[1] + 1;
    memset(m, 0, 256);
    palwin_levels_set(1, 3, 1, 1);
    palwin_levels_set(1, 2, 900, 1); // never beyond the layer's tones
    EXPECT_EQ((std::vector<int>{m[0], m[1], m[2], m[3], m[4]}), (std::vector<int>{0, 1, 1, 1, 0}));
    palwin_levels_invert(1);
    EXPECT_EQ((std::vector<int>{m[0], m[1], m[4]}), (std::vector<int>{1, 0, 0}));
    palwin_levels_clear(1);
    EXPECT_EQ(m[0], 0);
}

TEST(SelTools, LevelHighlight)
{
    EXPECT_EQ(palwin_level_rgb(0, true), 0x280000u);
    EXPECT_EQ(palwin_level_rgb(128, true), 0xE86060u); // 232, 96, 96
    EXPECT_EQ(palwin_level_rgb(255, true), 0xFFBFBFu);
    EXPECT_EQ(palwin_level_rgb(128, false), 0xE8AEAEu); // G = 0.75 x 232
}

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
    palwin_hue_select(115, 10);
    EXPECT_EQ((std::vector<int>(sel, sel + 6)), (std::vector<int>{0, 0, 0, 1, 0, 0}));
    palwin_hue_select(115, 0);
    EXPECT_EQ((std::vector<int>(sel, sel + 6)), (std::vector<int>(6, 0)));
    // Angles as the wheel places hue: up is 90 degrees.
    EXPECT_EQ(palwin_hue_angle(207, 107), 0);
    EXPECT_EQ(palwin_hue_angle(107, 7), 90);
    EXPECT_EQ(palwin_hue_angle(107, 207), 270);
}

TEST(SelTools, PickingTwoGroups)
{
    make_doc(16, 1, 40);
    PickState s;
    palwin_pick_begin(&s, 0, PICK_TWO_GROUPS, 100);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 3), 0);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 3), 0); // refused duplicate
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 5), 0);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_SELECTION_DONE, 0), 0);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{3, 5, COLSEL_SEPARATOR}));
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_SELECTION_DONE, 0), 0); // last is the separator
    EXPECT_EQ(palwin_pick_event(&s, KEY_BACKSPACE, 0), 0);         // back to group one
    EXPECT_EQ(s.group_two, 0);
    EXPECT_EQ(colsel.capacity, 0u);
    palwin_pick_event(&s, EV_APP_SELECTION_DONE, 0);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 3), 1); // group two may repeat; capacity reached
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{3, 5, COLSEL_SEPARATOR, 3}));

    palwin_pick_begin(&s, 0, PICK_SEPARATORS, 100);
    palwin_pick_event(&s, ' ', 0); // nothing to separate yet
    palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 1);
    palwin_pick_event(&s, ' ', 0);
    palwin_pick_event(&s, ' ', 0);
    EXPECT_EQ(colsel.items, (std::vector<uint32_t>{1, COLSEL_SEPARATOR}));
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_COMMAND, 0), 1);
    EXPECT_TRUE(colsel.items.empty());
    palwin_pick_begin(&s, 2, 0, 100);
    palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 1);
    EXPECT_EQ(palwin_pick_event(&s, EV_APP_CURRENT_COLOR, 2), 1);
}
