// The colour list panel's window: header commands, scrolling, drags driven through the
// headless display, the picker edit loop, the light refresh and the isolate fade.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/shell/input.h"
#include "varonte/shell/prefs.h"
#include "libs/base/msg.h"

#include <gtest/gtest.h>

extern int32_t pointer_index;

namespace {

ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        msg_load_from(VT_MSGS_DIR); // the header's menus need their texts
        mem_init();
        XwInit("palwinpanel", "Test", 0);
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

uint8_t *panel_prefs() { return main_prefs + int(MP_PANELS) + 10 * int(PANEL_SIZE); }

void open_floating(int width, int height, int flags = 0)
{
    palwin_proc(4);
    uint8_t *pp = panel_prefs();
    memset(pp, 0, PANEL_SIZE);
    put_u16le(pp, 40), put_u16le(pp + 2, 30);
    put_u16le(pp + 4, uint16_t(width)), put_u16le(pp + 6, uint16_t(height));
    pp[PANEL_FLAGS] = uint8_t(flags);
    palwin.mode = 0;
    palwin.top_row = 0;
    palwin_proc(3);
    ASSERT_NE(palwin.win, nullptr);
    xw_drain();
}

// A notification from the panel's header, as the toolkit hands it over.
int notify(int id, int value = 1)
{
    XwCurrentEvent.window = palwin.win;
    XwCurrentEvent.id = id;
    XwCurrentEvent.value = value;
    return palwin_proc(EV_NOTIFY);
}

// Screen point of column x in visible row k of the panel.
void pointer_at(int x, int k)
{
    DpyRect c = dpy_get_screen_client(palwin.win->native);
    dpy_headless_mouse_move(c.x + x, c.y + PALWIN_HEADER + PALWIN_ROW_H * k + 10);
}

// Presses at (x, row a), moves over the rows given and releases; the event type the
// panel produced.
int drag(int x, int a, std::vector<int> rows)
{
    dpy_headless_advance(2000); // never a double click with an earlier press
    xw_drain();
    pointer_at(x, a);
    dpy_headless_button(1, 1);
    for (int r : rows)
        xw_script().push_back([x, r] { pointer_at(x, r); });
    xw_script().push_back([] { dpy_headless_button(1, 0); });
    int result = 0;
    for (int i = 0; i < 100 && !result; i++) {
        int t = XwNextEvent(0);
        if (t == EV_APP_CURRENT_COLOR || t == EV_APP_SELECTION_CHANGED)
            result = t;
    }
    xw_script().clear();
    xw_drain();
    return result;
}

std::vector<int> bytes(const uint8_t *p, int n) { return std::vector<int>(p, p + n); }

} // namespace

TEST(PalwinPanel, HeaderWidgetsAndCommands)
{
    std::mt19937 rng(3);
    make_layered(rng, 5);
    open_floating(200, 401);
    for (int id : {PALWIN_ID_LAYERS, PALWIN_ID_MARKS, PALWIN_ID_EXCLUSIONS, PALWIN_ID_LABEL_KIND, PALWIN_ID_SCROLL})
        EXPECT_NE(XwFindChild(palwin.win, id), nullptr) << id;
    char text[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(XwFindChild(palwin.win, PALWIN_ID_LAYERS), text), msg_text(197));

    // Layer flags: the selection commands recount and make the single selection current.
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_sel.selected[1] = 1;
    EXPECT_EQ(notify(PALWIN_INVERT_LAYERS), 0);
    EXPECT_EQ(bytes(layer_sel.selected, 6), (std::vector<int>{1, 0, 1, 1, 1, 0}));
    EXPECT_EQ(layer_sel.count, 4);
    notify(PALWIN_ALL_BUT_FIRST);
    EXPECT_EQ(bytes(layer_sel.selected, 6), (std::vector<int>{0, 1, 1, 1, 1, 0}));
    EXPECT_EQ(layer_sel.count, 4);

    // Marks and exclusions change the selection.
    SelectionRecord &s = *cur_doc.selection;
    for (int l = 0; l < 5; l++)
        memset(s.layer_marks[l], 0, 258);
    s.layer_marks[2][0] = 1;
    EXPECT_EQ(notify(PALWIN_INVERT_MARKS), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ((std::vector<int>{s.layer_marks[0][0], s.layer_marks[2][0], s.layer_marks[4][0], s.layer_marks[4][9]}),
              (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(notify(PALWIN_CLEAR_MARKS), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ(s.layer_marks[0][0] + s.layer_marks[4][9], 0);
    memset(layer_sel.excluded, 0, sizeof layer_sel.excluded);
    layer_sel.excluded[3] = 1;
    EXPECT_EQ(notify(PALWIN_INVERT_EXCLUSIONS), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ(bytes(layer_sel.excluded, 6), (std::vector<int>{1, 1, 1, 0, 1, 0}));
    notify(PALWIN_EXCLUDE_ALL);
    EXPECT_EQ(bytes(layer_sel.excluded, 6), (std::vector<int>{1, 1, 1, 1, 1, 0}));

    // The label kind cycles and is kept in the panel's option byte with the docked bit.
    panel_prefs()[PANEL_FLAGS] |= 4;
    const int slots[3] = {292, 497, 333};
    for (int k = 1; k <= 3; k++) {
        notify(PALWIN_ID_LABEL_KIND);
        EXPECT_EQ(palwin.label_kind, k % 3);
        EXPECT_EQ(panel_prefs()[PANEL_FLAGS], 4 | k % 3);
        EXPECT_STREQ(XwGetText(XwFindChild(palwin.win, PALWIN_ID_LABEL_KIND), text), msg_text(slots[k % 3]));
    }

    // A design without layers: the marks are the colours' selection bytes.
    make_doc(16, 1, 12);
    palwin_proc(5);
    EXPECT_STREQ(XwGetText(XwFindChild(palwin.win, PALWIN_ID_LAYERS), text), msg_text(352));
    uint8_t *sel = cur_doc.selection->selection;
    memset(sel, 0, 13);
    sel[3] = 1;
    notify(PALWIN_INVERT_MARKS);
    EXPECT_EQ(bytes(sel, 13), (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    notify(PALWIN_CLEAR_MARKS);
    EXPECT_EQ(bytes(sel, 13), std::vector<int>(13, 0));
    EXPECT_EQ(notify(PALWIN_INVERT_EXCLUSIONS), 0); // no layers: nothing to exclude
}

TEST(PalwinPanel, ScrollBarMovesTheTopRow)
{
    make_doc(16, 1, 40);
    for (int i = 0; i < 40; i++)
        cur_doc.palette[i] = {0, uint8_t(i), 0, 0};
    open_floating(165, 401); // 16 rows
    XwWin *sb = XwFindChild(palwin.win, PALWIN_ID_SCROLL);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->x, 165 - 16);
    XwCurrentEvent.window = palwin.win;
    XwCurrentEvent.id = PALWIN_ID_SCROLL;
    XwCurrentEvent.value = 7;
    palwin_proc(EV_VALUECHANGED);
    EXPECT_EQ(palwin.top_row, 7);
    EXPECT_EQ(palwin.row_colours[0], 0x070000u);
    EXPECT_EQ(XwGetValue(sb), 7);
    const XwRange *r = static_cast<const XwRange *>(sb->range);
    EXPECT_EQ(r->max, 39);
    EXPECT_EQ(r->page, 16);
    XwCurrentEvent.value = 1000; // past the end: the last rows fill the panel
    palwin_proc(EV_VALUECHANGING);
    EXPECT_EQ(palwin.top_row, 40 - 16 + 1);
}

TEST(PalwinPanel, FloatingSizeAndPlacement)
{
    struct {
        int asked, height;
    } cases[] = {{0, 401}, {50, 89}, {112, 89}, {113, 113}, {401, 401}, {420, 401}, {5000, 1217}};
    for (auto &c : cases)
        EXPECT_EQ(palwin_floating_height(c.asked), c.height) << c.asked;
    make_doc(16, 1, 40);
    open_floating(500, 300);
    EXPECT_EQ(palwin.width, PALWIN_MAX_W);
    EXPECT_EQ(palwin.height, 17 + 11 * 24);
    // A move or resize is stored and the scroll bar follows the right edge.
    XwMoveWindow(palwin.win, 70, 80, 200, 17 + 24 * 5);
    XwCurrentEvent.window = palwin.win;
    palwin_proc(EV_CONFIG);
    uint8_t *pp = panel_prefs();
    EXPECT_EQ((std::vector<int>{get_i16le(pp + 4), get_i16le(pp + 6)}), (std::vector<int>{200, 17 + 24 * 5}));
    palwin_proc(5);
    EXPECT_EQ(palwin.visible_rows, 5);
    EXPECT_EQ(XwFindChild(palwin.win, PALWIN_ID_SCROLL)->x, 200 - 16);
}

TEST(PalwinPanel, RowColoursFollowAPanelTallerThanEightyRows)
{
    make_doc(16, 1, 300);
    for (int i = 0; i < 300; i++)
        cur_doc.palette[i] = {0, 0, uint8_t(i), uint8_t(i >> 8)};
    open_floating(165, 401);
    // A docked panel takes the main window's height: far more rows than a floating one.
    palwin.height = 17 + 24 * 120;
    palwin_proc(5);
    ASSERT_EQ(palwin.visible_rows, 120);
    ASSERT_EQ(palwin.row_colours.size(), 120u);
    EXPECT_EQ(palwin.row_colours[119], 0x007700u);
    EXPECT_EQ(palwin.row_colours[100], 0x006400u);
}

TEST(PalwinPanel, DragsCopyTheFlagOverTheRowsPassed)
{
    make_doc(16, 1, 30);
    open_floating(165, 401);
    uint8_t *sel = cur_doc.selection->selection;
    memset(sel, 0, 30);
    // Column 1: rows 2-6 passed, then back to 4: all stay marked.
    EXPECT_EQ(drag(75, 2, {4, 6, 4}), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ(bytes(sel, 9), (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 0, 0}));
    // Starting on a marked row unmarks.
    drag(75, 5, {7});
    EXPECT_EQ(bytes(sel, 9), (std::vector<int>{0, 0, 1, 1, 1, 0, 0, 0, 0}));
    // Past the last visible row the drag stops at it.
    drag(75, 14, {40});
    EXPECT_EQ(bytes(sel + 14, 4), (std::vector<int>{1, 1, 0, 0}));

    std::mt19937 rng(5);
    make_layered(rng, 6);
    palwin_proc(5);
    memset(layer_sel.excluded, 0, sizeof layer_sel.excluded);
    EXPECT_EQ(drag(100, 1, {3}), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ(bytes(layer_sel.excluded, 6), (std::vector<int>{0, 1, 1, 1, 0, 0}));
    // Whole-layer marks set every tone mark of the rows passed.
    for (int l = 0; l < 6; l++)
        memset(cur_doc.selection->layer_marks[l], 0, 258);
    drag(75, 4, {2});
    EXPECT_EQ((std::vector<int>{cur_doc.selection->layer_marks[1][0], cur_doc.selection->layer_marks[2][0],
                                cur_doc.selection->layer_marks[3][100], cur_doc.selection->layer_marks[4][1]}),
              (std::vector<int>{0, 1, 1, 1}));
    // Column 0: the clicked layer's selection is copied and the pointer's row is current.
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_brush_level = 200;
    EXPECT_EQ(drag(10, 1, {2, 4}), EV_APP_CURRENT_COLOR);
    EXPECT_EQ(bytes(layer_sel.selected, 6), (std::vector<int>{0, 1, 1, 1, 1, 0}));
    EXPECT_EQ(layer_sel.count, 4);
    EXPECT_EQ(palwin.current_layer, 4);
    EXPECT_EQ(bytes(layer_sel.paint_level, 6), (std::vector<int>{0, 200, 200, 200, 200, 0}));
}

TEST(PalwinPanel, LayerNamesAreCutToTheirField)
{
    std::mt19937 rng(8);
    make_layered(rng, 3);
    std::string long_name(100, 'x');
    palwin_rename_layer(1, long_name.c_str());
    EXPECT_EQ(std::string(cur_doc.layers[1].name, strnlen(cur_doc.layers[1].name, 40)), std::string(39, 'x'));
    EXPECT_EQ(cur_doc.layers[1].name[39], 0);
    palwin_rename_layer(1, "Blue");
    EXPECT_STREQ(cur_doc.layers[1].name, "Blue");
    EXPECT_EQ(cur_doc.layers[1].name[10], 0); // no tail of the longer name left
    palwin_rename_layer(7, "beyond"); // no such layer: nothing happens
}

TEST(PalwinPanel, LightRefreshWritesTheLevelsUnderThePointer)
{
    struct {
        int level;
        const char *text;
    } cases[] = {{0, ""}, {1, "0.39"}, {2, "1"}, {127, "50"}, {128, "50"}, {254, "100"}, {255, "100"}};
    for (auto &c : cases) {
        char t[16];
        palwin_level_text(c.level, t);
        EXPECT_STREQ(t, c.text) << c.level;
    }
    std::mt19937 rng(6);
    make_layered(rng, 4);
    open_floating(165, 401);
    int before = palwin.light_refreshes;
    pointer_index = 0;
    palwin_proc(6);
    EXPECT_EQ(palwin.light_refreshes, before + 3); // every layer but the first
    pointer_index = 1 << 30; // beyond the palette: swatches only
    palwin_proc(6);
    EXPECT_EQ(palwin.light_refreshes, before + 6);
    pointer_index = -1;
    make_doc(16, 1, 10);
    before = palwin.light_refreshes;
    palwin_proc(6);
    EXPECT_EQ(palwin.light_refreshes, before); // nothing without layers
}

TEST(PalwinPanel, EditLoopAppliesStepsAndEnds)
{
    make_doc(16, 1, 10);
    for (int i = 0; i < 10; i++)
        cur_doc.palette[i] = {0, uint8_t(10 * i), 0, 0};
    open_floating(165, 401);
    int reentered_edit = -2;
    xw_script().push_back([] {
        ColorEntry e{};
        e.r = 1, e.g = 2, e.b = 3;
        ASSERT_NE(picker.callback, nullptr);
        picker.callback(&e); // the picker's live change
    });
    xw_script().push_back([&] {
        palwin_edit_color(5); // busy: ignored
        reentered_edit = palwin.edited;
        XwPostEvent(nullptr, EV_APP_COLOR_PICKED, 0, 0, 0); // next row
    });
    xw_script().push_back([] { XwPostEvent(nullptr, EV_APP_COLOR_PICKED, 0, 1, 0); });
    palwin_edit_color(9);
    xw_script().clear();
    EXPECT_EQ(palette_rgb(9), 0x010203u);
    EXPECT_EQ(reentered_edit, 9);
    EXPECT_EQ(palwin.edited, 0); // stepped round to the first row
    EXPECT_EQ(ui_current_colour(), 0);
    EXPECT_EQ(palwin.mode, PALWIN_NORMAL);
    EXPECT_EQ(palwin.busy, 0);
    EXPECT_EQ(picker.working.r, 0); // the picker was loaded with row 0
}

TEST(PalwinPanel, IsolateIntensityKeepsOrRestoresTheFade)
{
    main_prefs[MP_FADE] = 40;
    auto post = [](int type, int id, int value) {
        xw_script().push_back([=] { XwPostEvent(input_slider_window(), type, id, value, 0); });
    };
    post(EV_VALUECHANGED, SLIDER_ID, 70);
    post(EV_NOTIFY, 185, 1);
    palwin_isolate_intensity();
    EXPECT_EQ(main_prefs[MP_FADE], 70);
    EXPECT_EQ(lut_fade[0], 255 - 70 * 255 / 100);
    post(EV_VALUECHANGING, SLIDER_ID, 10);
    post(EV_NOTIFY, 186, 1);
    palwin_isolate_intensity();
    xw_script().clear();
    EXPECT_EQ(main_prefs[MP_FADE], 70);
    EXPECT_EQ(lut_fade[0], 255 - 70 * 255 / 100);

    // Isolate toggles only outside the plain view and CMY designs.
    make_doc(16, 1, 10);
    int saved = lut_view_mode;
    lut_isolate = 0;
    lut_view_mode = LUT_VIEW_ALL;
    palwin_toggle_isolate();
    EXPECT_EQ(lut_isolate, 0);
    lut_view_mode = LUT_VIEW_SINGLE_LAYER;
    palwin_toggle_isolate();
    EXPECT_EQ(lut_isolate, 1);
    palwin_toggle_isolate();
    EXPECT_EQ(lut_isolate, 0);
    lut_view_mode = saved;
}

TEST(PalwinPanel, LabelColumnEditsTheLayerNameInPlace)
{
    std::mt19937 rng(12);
    make_layered(rng, 3);
    open_floating(310, 401);
    palwin.label_kind = 0;
    dpy_headless_advance(2000);
    xw_drain();
    pointer_at(200, 2);
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    xw_script().push_back([] {
        for (int i = 0; i < 4; i++)
            dpy_headless_key(DPY_VK_BACK, 1), dpy_headless_key(DPY_VK_BACK, 0);
        for (char c : std::string("Blue"))
            dpy_headless_char(c);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    for (int i = 0; i < 20 && !xw_script().empty(); i++)
        XwNextEvent(0);
    xw_drain();
    xw_script().clear();
    EXPECT_STREQ(cur_doc.layers[2].name, "Blue");
    EXPECT_STREQ(cur_doc.layers[1].name, "L1");
}

TEST(PalwinPanel, HeaderMenuAndContextMenuAreChosenFrom)
{
    make_doc(16, 1, 8);
    open_floating(165, 401);
    uint8_t *sel = cur_doc.selection->selection;
    memset(sel, 0, 8);
    // Presses a button where the pointer is and answers the menu it opens with keys.
    auto choose = [](int button, std::vector<int> keys) {
        xw_script().push_back([keys] {
            for (int k : keys)
                dpy_headless_key(k, 1), dpy_headless_key(k, 0);
        });
        dpy_headless_advance(2000);
        dpy_headless_button(button, 1);
        dpy_headless_button(button, 0);
        int result = 0;
        for (int i = 0; i < 50 && !result; i++) {
            int t = XwNextEvent(0);
            if (t == EV_APP_SELECTION_CHANGED || t == EV_SENTINEL)
                result = t;
        }
        xw_script().clear();
        xw_drain();
        return result;
    };
    // The marks button's menu: its first entry inverts the marks.
    DpyRect b = dpy_get_screen_client(XwFindChild(palwin.win, PALWIN_ID_MARKS)->native);
    dpy_headless_mouse_move(b.x + b.w / 2, b.y + b.h / 2);
    EXPECT_EQ(choose(1, {DPY_VK_DOWN, DPY_VK_RETURN}), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ(bytes(sel, 8), std::vector<int>(8, 1));
    // The context menu's last entry closes the panel.
    pointer_at(120, 3);
    choose(2, {DPY_VK_UP, DPY_VK_RETURN});
    EXPECT_EQ(palwin.win, nullptr);
    EXPECT_EQ(panel_prefs()[PANEL_OPEN], 0);
}

// A layer's count of tones shows whole left of the scroll bar at the panel's narrowest:
// "256", not "25".
TEST(PalwinPanel, ToneCountsShowWholeBesideTheScrollBar)
{
    std::mt19937 rng(9);
    make_layered(rng, 3);
    cur_doc.layers[1].tones = 256;
    open_floating(PALWIN_MIN_W, 401);
    palwin_proc(5);
    xw_drain();
    const int bar = palwin.width - 16, y0 = PALWIN_HEADER + PALWIN_ROW_H + 3;
    int inked = 0; // columns of the tone count's field holding ink, up to the scroll bar
    for (int x = 115; x < bar; x++) {
        bool ink = false;
        for (int y = y0; y < y0 + 18 && !ink; y++)
            ink = (dpy_read_pixel(palwin.win->native, x, y) & 0xFFFFFF) != 0xFFFFFF;
        inked += ink;
    }
    EXPECT_GE(inked, XwGetTextWidth(XwFontNormal, "256") - 1);
    palwin_proc(4);
}
