// The selection bar, the colour-code dialog and the modal selection tools, driven
// headless by events the script injects while each loop waits.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/colourtools/seltools.h"
#include "varonte/document/layer.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/tests/canvas_fixture.h"

#include "libs/colour/convert.h"
#include "libs/base/prru_records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasDocEnv);

// Looked up at the moment of the call. Inside a step this gives the modal window then running,
// which did not exist when the step was queued.
XwWin *front() { return XwFindWindow(dpy_get_foreground()); }
void step(std::function<void()> f) { xw_script().push_back(std::move(f)); }
void post(int type, int value = 0) { step([=] { XwPostEvent(nullptr, type, 0, value, 0); }); }
void pick_row(int row)
{
    // The row is stored when the step runs, together with its event. Set at queueing time, several
    // queued picks would all read the last row.
    step([=] {
        ui_state.current_colour = row;
        XwPostEvent(nullptr, EV_APP_CURRENT_COLOR, 0, 0, 0);
    });
}
// Takes a function instead of a window, so the target is resolved when the step runs and may be
// opened after queueing.
void notify(XwWin *(*win)(), int id) { step([=] { XwPostEvent(win(), EV_NOTIFY, id, 1, 0); }); }
// Types text into the field of the window in front and reports it as Return does.
void type_into(int field, const char *text)
{
    // The assertion returns from this lambda only: with no window in front the step ends before
    // the null pointer is used, and the test itself goes on.
    step([=] {
        XwWin *w = front();
        ASSERT_NE(w, nullptr);
        XwSetText(XwFindChild(w, field), text);
        XwPostEvent(w, EV_TEXTCHANGED, field, 0, 0);
    });
}

// An indexed design of w x h pixels whose pixel (x, y) holds index (x + y) % colours,
// shown 1:1 on the canvas.
class SelTest : public CanvasTest {
  protected:
    void SetUp() override
    {
        canvas(200, 150);
        xw_script().clear();
    }
    void TearDown() override
    {
        // Closes the bar even if a failed assertion left it open. Tests that never opened one come
        // through here too, so code 4 has to accept a closed bar.
        colsel_bar_proc(4);
        xw_script().clear();
        xw_drain();
        CanvasTest::TearDown();
    }
    void design(int w, int h, int colours)
    {
        make_doc(w, h, colours);
        // Sized in whole segments, not w, because seg_store_row is handed SEG_PIXELS values per
        // segment. The entries past w stay 0.
        std::vector<uint32_t> row(size_t(SEG_PIXELS) * size_t(cur_doc.segs_per_row));
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                row[size_t(x)] = uint32_t((x + y) % colours);
            for (int c = 0; c < cur_doc.segs_per_row; c++) {
                // The segment already in this slot is released first, then the slot is filled with
                // the new pixels.
                free_i(cur_doc.rows[y][c]);
                seg_store_row(y, c, row.data() + size_t(c) * SEG_PIXELS);
            }
        }
        // Red rises and blue falls by 20 per index, both wrapping at 256. Index 18 gets red 360 -
        // 256 = 104, green 100 and blue 151. The wrap repeats only after 64 indices, so smaller
        // designs have distinct colours.
        for (int i = 0; i < colours; i++)
            cur_doc.palette[i] = {0, uint8_t(i * 20), uint8_t(100), uint8_t(255 - i * 20)};
        cur_doc.state = DOC_SAVED;
        ui_state.origin_x = ui_state.origin_y = 0;
        ui_state.zoom_in = ui_state.zoom_out = 1;
    }
    void canvas_click(int x, int y, int button = 1)
    {
        // The screen position is worked out when the step runs, from the canvas as it then stands.
        // The captured fixture must still exist at that point; TearDown empties the script before
        // it goes.
        step([=, this] {
            int sx, sy;
            screen_of(x, y, &sx, &sy);
            xw_click(sx, sy, button);
        });
    }
};

} // namespace

// Each round opens the bar with code 3, answers it through EV_NOTIFY and closes it with code 4.
// The toolbar and the palette mode must come back after each close, or the second round would
// start from a different state.
TEST_F(SelTest, BarReplacesTheToolbarAndAnswersItsButtons)
{
    static const XwToolbarItem tools[] = {{XwToolbarDesc(TB_TEXT, 40), "Tool", 7, nullptr}, {0, nullptr, 0, nullptr}};
    XwSetToolbar(main_win, tools);
    design(16, 4, 8);
    palwin_set_mode(PALWIN_NORMAL);
    // Measured before the bar opens; the bar must span this width, and its buttons are placed from
    // the right edge.
    const int w = dpy_get_client_rect(main_win->native).w;
    struct {
        int options;
        bool ok;
    } cases[] = {{0, false}, {COLSEL_BAR_OK, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.options);
        // Filled beforehand so that the check after opening can tell an emptied list from one that
        // was empty already.
        colsel.items = {1, 2};
        ASSERT_EQ(colsel_bar_proc(3, "Choose the colours", c.options), 0);
        XwWin *bar = colsel_bar_window();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(colsel.items.empty()); // opening empties the list
        EXPECT_FALSE(dpy_is_visible(main_win->toolbar->native));
        DpyRect r = dpy_get_client_rect(bar->native);
        EXPECT_EQ(r.w, w);
        EXPECT_EQ(r.h, COLSEL_BAR_H);
        EXPECT_EQ(palwin_get_mode(), PALWIN_SELECTING);
        XwWin *cancel = XwFindChild(bar, COLSEL_CANCEL_ID);
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->x, w - 90);
        XwWin *ok = XwFindChild(bar, COLSEL_OK_ID);
        EXPECT_EQ(ok != nullptr, c.ok);
        if (ok) {
            EXPECT_EQ(ok->x, w - 190);
        }
        // OK gives the selection-done event; Cancel clears the command and posts.
        XwCurrentEvent.id = COLSEL_OK_ID;
        EXPECT_EQ(colsel_bar_proc(EV_NOTIFY), EV_APP_SELECTION_DONE);
        pending_command = 55;
        XwCurrentEvent.id = COLSEL_CANCEL_ID;
        EXPECT_EQ(colsel_bar_proc(EV_NOTIFY), 0);
        EXPECT_EQ(pending_command, 0);
        // Takes the event posted by Cancel out of the queue, which also keeps it from reaching the
        // next round.
        EXPECT_EQ(XwNextEvent(0), EV_APP_COMMAND);
        colsel_bar_proc(4);
        EXPECT_EQ(colsel_bar_window(), nullptr);
        EXPECT_TRUE(dpy_is_visible(main_win->toolbar->native));
        EXPECT_EQ(palwin_get_mode(), PALWIN_NORMAL);
    }
    XwSetToolbar(main_win, nullptr);
}

TEST_F(SelTest, ColourCodeDialogAcceptsACodeAndKeepsNonsense)
{
    // Three different start values, none of them 255, show that all three components are written.
    int r = 1, g = 2, b = 3;
    type_into(COLOR_CODE_FIELD_ID, "W87G7");
    EXPECT_EQ(color_code_dialog(&r, &g, &b), 1);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));

    // The dialog call blocks, so the bad text, the check and the closing event are queued before
    // it. Unreadable text must leave the dialog up; without the closing event the loop would have
    // nothing to end it.
    type_into(COLOR_CODE_FIELD_ID, "not a colour");
    step([] { EXPECT_NE(XwFindChild(front(), COLOR_CODE_FIELD_ID), nullptr); }); // still open
    step([] { XwPostEvent(front(), EV_KILLWIN, 0, 0, 0); }); // closed
    r = g = b = 7;
    EXPECT_EQ(color_code_dialog(&r, &g, &b), 0);
    EXPECT_EQ(r, 7);
    // An empty script shows that the queued steps ran, including the check that the dialog stayed
    // open.
    EXPECT_TRUE(xw_script().empty());
}

// The list goes {2}, {2} with a beep, {2, 10}, {2} after the backspace, {2, 10} again and {2, 10,
// 5}. The design has colours 0 to 9, so a typed colour lands in palette entry 10, and taking it
// back frees that entry for the next one.
TEST_F(SelTest, PickingListsRowsAndTypedColoursUpToTheCapacity)
{
    design(16, 4, 10);
    colsel_bar_proc(3, "Pick", COLSEL_BAR_OK);
    // The beep count runs on between tests, so the check compares the difference.
    const int beeps = dpy_headless_beeps();
    pick_row(2);
    pick_row(2); // already listed: refused with a beep
    post(KEY_RETURN);
    type_into(COLOR_CODE_FIELD_ID, "W87G7"); // the spare entry after the last colour
    post(KEY_BACKSPACE);                     // takes it back
    post(KEY_RETURN);
    type_into(COLOR_CODE_FIELD_ID, "W87G7");
    pick_row(5); // the third: the capacity ends the loop
    pick_row(6);
    uint32_t items[8] = {};
    EXPECT_EQ(palwin_pick_colors(3, PICK_TYPED, items, 8), 3);
    EXPECT_EQ((std::vector<uint32_t>(items, items + 3)), (std::vector<uint32_t>{2, 10, 5}));
    EXPECT_EQ(cur_doc.palette[10].r + cur_doc.palette[10].g + cur_doc.palette[10].b, 3 * 255);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    // The pick of row 6 comes after the capacity has ended the loop, so its step or event is left
    // over and must not reach another test.
    xw_script().clear();
    xw_drain();
}

TEST_F(SelTest, PickingEndsOnTheBarsButtons)
{
    design(16, 4, 10);
    struct Case {
        const char *what;
        int capacity, flags, room;
        std::vector<int> rows;
        std::vector<int> presses; // bar buttons pressed after the rows
        std::vector<uint32_t> items;
    };
    // Capacity 0 sets no limit. Room differs from capacity: with room 2 the third row is dropped
    // but the loop keeps waiting for OK, which the empty script at the end confirms.
    const Case cases[] = {
        {"OK ends", 0, 0, 8, {1, 3}, {COLSEL_OK_ID}, {1, 3}},
        {"Cancel gives nothing", 0, 0, 8, {1, 3}, {COLSEL_CANCEL_ID}, {}},
        {"the caller's room bounds the list", 0, 0, 2, {1, 3, 4}, {COLSEL_OK_ID}, {1, 3}},
        {"two groups: OK separates, then ends", 0, PICK_TWO_GROUPS, 8, {1, 3}, {COLSEL_OK_ID}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        colsel_bar_proc(3, "Pick", COLSEL_BAR_OK);
        for (int r : c.rows)
            pick_row(r);
        for (int id : c.presses)
            notify(colsel_bar_window, id);
        std::vector<uint32_t> want = c.items;
        // OK does not end this mode at once but puts COLSEL_SEPARATOR into the list. Row 1 may
        // then appear a second time because it belongs to the other group.
        if (c.flags & PICK_TWO_GROUPS) {
            // after the end mark one more colour (a listed one too) completes the list
            pick_row(1);
            want = {1, 3, COLSEL_SEPARATOR, 1};
        }
        // Exactly room entries are allocated, filled with a value that no case expects, then cut
        // to the returned count. Cancel returns 0 and leaves an empty vector.
        std::vector<uint32_t> items(size_t(c.room), 77);
        int n = palwin_pick_colors(c.capacity, c.flags, items.data(), c.room);
        items.resize(size_t(n));
        EXPECT_EQ(items, want);
        EXPECT_TRUE(xw_script().empty());
        // Closed and reopened in each round, since opening is what empties the list.
        colsel_bar_proc(4);
        xw_script().clear();
    }
}

TEST_F(SelTest, EyedropperPicksThePixelAndAPolygonsColours)
{
    design(100, 100, 32); // below the bar's 33 pixels
    colsel_bar_proc(3, "Pick", COLSEL_BAR_OK);
    // A click picks the pixel under the pointer: (7, 43) holds 50 % 32.
    canvas_click(7, 43);
    notify(colsel_bar_window, COLSEL_OK_ID);
    uint32_t items[64];
    ASSERT_EQ(palwin_pick_colors(0, 0, items, 64), 1);
    EXPECT_EQ(items[0], 18u);

    // Polygon mode: an outline given up before three points adds only the pointer's colour.
    canvas_click(7, 43);
    // Pixel (20, 43) holds 63 % 32 = 31. The result of one colour, 18, shows that the abandoned
    // outline did not add it.
    canvas_click(20, 43);
    canvas_click(20, 43, 2);
    canvas_click(20, 43, 2);
    notify(colsel_bar_window, COLSEL_OK_ID);
    ASSERT_EQ(palwin_pick_colors(0, PICK_POLYGON, items, 64), 1);
    EXPECT_EQ(items[0], 18u);

    // A triangle (10, 50), (30, 50), (10, 70) holds x + y = 60..80: 21 colours, each once.
    canvas_click(10, 50);
    // The pixel of the first click heads the list: 60 % 32 = 28. The sums 60 to 80 then give 28 to
    // 31 and 0 to 16, which is 4 + 17 = 21 different indices.
    canvas_click(10, 50);
    canvas_click(30, 50);
    canvas_click(10, 70);
    // The space is typed after the third corner and finishes the outline, before OK ends the
    // picking.
    step([] { dpy_headless_char(' '); });
    notify(colsel_bar_window, COLSEL_OK_ID);
    int n = palwin_pick_colors(0, PICK_POLYGON, items, 64);
    ASSERT_EQ(n, 21);
    EXPECT_EQ(items[0], 60u % 32);
    std::vector<uint32_t> got(items, items + n);
    // Sorting brings equal indices together, so std::unique finds nothing to remove only if no
    // colour was listed twice.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
    // The outline drawn while picking must leave no overlay level behind.
    EXPECT_EQ(ui_state.overlay_level, 0);
    EXPECT_TRUE(xw_script().empty());
}

TEST_F(SelTest, PickOneColourTakesCanvasColoursUntilOK)
{
    design(100, 100, 32);
    dpy_headless_mouse_move(900, 700); // the picker opens at the pointer, away from the canvas
    xw_drain();
    // Static, so that the steps and the callback can use them without captures. They outlive a
    // run, which is why seen is emptied first.
    static XwWin *picker_win;
    static std::vector<uint32_t> seen;
    seen.clear();
    // Remembered before the canvas click, so the later answer reaches the picker whichever window
    // is in front by then.
    step([] { picker_win = front(); });
    canvas_click(7, 43); // index 18
    step([] { XwPostEvent(picker_win, EV_NOTIFY, 185, 1, 0); });
    ColorEntry rec = {};
    rec.r = 1, rec.flags = CE_PRESENT;
    auto cb = [](const ColorEntry *c) { seen.push_back(uint32_t(c->r) << 16 | uint32_t(c->g) << 8 | c->b); };
    EXPECT_EQ(palwin_pick_one_color(cb, &rec), 1);
    const PaletteEntry &p = cur_doc.palette[18];
    // The picker shows it through its model's values: within a unit.
    EXPECT_NEAR(rec.r, p.r, 1);
    EXPECT_NEAR(rec.g, p.g, 1);
    EXPECT_NEAR(rec.b, p.b, 1);
    ASSERT_FALSE(seen.empty()); // the live callback saw it
    EXPECT_NEAR(int(seen.back() >> 16), p.r, 1);

    // A cancelled pick returns 0 and leaves the caller's record as it was, here all zero.
    post(EV_CANCEL);
    rec = {};
    EXPECT_EQ(palwin_pick_one_color(cb, &rec), 0);
    EXPECT_EQ(rec.r, 0);
}

TEST_F(SelTest, LevelsWindowMarksDraggedRangesInvertsAndCloses)
{
    design(16, 2, 256);
    cur_doc.image_mode = MODE_GREY;
    uint8_t *sel = cur_doc.selection->selection;
    std::fill(sel, sel + 256, 0);
    static DpyRect c;
    // A level is 3 pixels wide, the strip starts 7 pixels in, and the extra 1 aims at the middle:
    // level 20 is at c.x + 68.
    auto at = [](int level, int y) { dpy_headless_mouse_move(c.x + 7 + 3 * level + 1, c.y + y); };
    step([] { c = dpy_get_screen_client(front()->native); });
    // Upper strip marks every level passed: 5..20, dragged right to left and back.
    step([=] {
        // The pointer moves first, so the press starts the drag at level 20. The next step jumps
        // straight to 5, and the levels between must still be marked.
        at(20, 10);
        dpy_headless_button(1, 1);
    });
    step([=] { at(5, 10); });
    step([=] { at(10, 10); });
    step([] { dpy_headless_button(1, 0); });
    // Lower strip unmarks 12..13.
    step([=] {
        at(12, 30);
        dpy_headless_button(1, 1);
    });
    step([=] { at(13, 30); });
    step([] { dpy_headless_button(1, 0); });
    // Checked while the window is still open: the display table has to show the marks live, not
    // just after closing.
    step([] { EXPECT_EQ(cur_doc.display_table[15], palwin_level_rgb(cur_doc.palette[15].r, true)); });
    step([] { XwPostEvent(front(), EV_NOTIFY, 126, 1, 0); });
    EXPECT_EQ(palwin_levels_select_proc(3, -1), EV_APP_SELECTION_CHANGED);
    std::vector<int> marked;
    for (int i = 0; i < 256; i++)
        if (sel[i])
            marked.push_back(i);
    EXPECT_EQ(marked, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20}));

    // The second run starts from the marks of the first. The inversion survives EV_CANCEL, so
    // cancelling here closes the window without undoing: 0 and 12 become marked, 10 unmarked.
    step([] { XwPostEvent(front(), EV_NOTIFY, 271, 1, 0); }); // invert
    post(EV_CANCEL);
    palwin_levels_select_proc(3, -1);
    EXPECT_EQ(sel[0], 1);
    EXPECT_EQ(sel[10], 0);
    EXPECT_EQ(sel[12], 1);
    EXPECT_TRUE(xw_script().empty());
}

TEST_F(SelTest, HueWheelWidthDragSelectsOpenRangeKeptOrRestored)
{
    design(16, 2, 12);
    for (int i = 0; i < 12; i++) { // hues 0, 30, ... 330
        float r, g, b;
        color_hsv_to_rgb(float(i) / 12, 1, 1, r, g, b);
        cur_doc.palette[i] = {0, uint8_t(std::lround(r * 255)), uint8_t(std::lround(g * 255)),
                              uint8_t(std::lround(b * 255))};
    }
    uint8_t *sel = cur_doc.selection->selection;
    // Index 3, at 90 degrees, is selected beforehand. OK replaces it with 1 and 11, at 30 and 330
    // degrees, both within 45 of 0; index 0 is expected to stay out. Cancel brings index 3 back.
    struct {
        int button;
        std::vector<int> selected;
    } cases[] = {{185, {1, 11}}, {186, {3}}};
    for (auto &cs : cases) {
        std::fill(sel, sel + 12, 0);
        sel[3] = 1;
        static DpyRect c;
        step([] { c = dpy_get_screen_client(front()->native); });
        // A press on the (zero-width) edge at 0 degrees grabs the width; up-right is 45.
        step([] {
            dpy_headless_mouse_move(c.x + 157, c.y + 107);
            dpy_headless_button(1, 1);
        });
        // With the wheel's centre at (107, 107), this point is 35 right and 35 up, hence 45
        // degrees. The press was 50 to the right, at 0.
        step([] { dpy_headless_mouse_move(c.x + 142, c.y + 72); });
        step([] { dpy_headless_button(1, 0); });
        const int button = cs.button;
        step([=] { XwPostEvent(front(), EV_NOTIFY, button, 1, 0); });
        EXPECT_EQ(palwin_hue_select_proc(3), EV_APP_SELECTION_CHANGED);
        std::vector<int> got;
        for (int i = 0; i < 12; i++)
            if (sel[i])
                got.push_back(i);
        EXPECT_EQ(got, cs.selected) << cs.button;
        EXPECT_TRUE(xw_script().empty());
    }
}

TEST_F(SelTest, BitmapPanelClampsThresholdsAndConverts)
{
    const uint8_t greys[6] = {0, 127, 128, 200, 255, 60};
    struct {
        const char *what;
        int button;
        int mode;
    } cases[] = {{"OK converts", 185, MODE_BITMAP}, {"Cancel keeps the design", 186, MODE_INDEXED}};
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        design(6, 1, 6);
        for (int i = 0; i < 6; i++)
            cur_doc.palette[i] = {0, greys[i], greys[i], greys[i]};
        // The typed 300 must be clamped to 255 and passed on to the slider, and the preview must
        // follow: grey 200 is then below the threshold and black.
        type_into(17732, "300");
        step([] {
            EXPECT_EQ(XwGetValue(XwFindChild(front(), 21324)), 255);
            EXPECT_EQ(cur_doc.display_table[3], 0x000000u); // luma 200 < 255
            XwPostEvent(front(), EV_VALUECHANGED, 21324, 128, 0);
        });
        // A separate step, because the slider event posted above is handled only after that step
        // has returned. The field must then follow the slider, and grey 200 turns white.
        step([] {
            char t[XW_TEXT_SIZE];
            EXPECT_STREQ(XwGetText(XwFindChild(front(), 17732), t), "128");
            EXPECT_EQ(cur_doc.display_table[3], 0xFFFFFFu);
        });
        const int button = cs.button;
        step([=] { XwPostEvent(front(), EV_NOTIFY, button, 1, 0); });
        doc_to_bitmap();
        EXPECT_EQ(cur_doc.image_mode, cs.mode);
        if (cs.mode == MODE_BITMAP) {
            // luma 127 and below black (1), 128 and above white (0)
            const uint32_t want[6] = {1, 1, 0, 0, 0, 1};
            // The design is one row in which pixel x holds index x, so want follows the order of
            // greys. Only the lowest bit carries black or white.
            for (int x = 0; x < 6; x++)
                EXPECT_EQ(seg_get_pixel(&cur_doc, 0, x) & 1, want[x]) << x;
        }
        EXPECT_TRUE(xw_script().empty());
    }
}

// While the threshold panel waits for its answer the whole menu bar is greyed, the windows,
// view and programs menus too; afterwards the bar is as it was.
TEST_F(SelTest, BitmapPanelGreysTheWholeMenuBar)
{
    ui_lock(1);
    design(6, 1, 6);
    const int n = 14; // the bar's titles
    std::vector<int> inside;
    // Captures by reference, which works because doc_to_bitmap runs the step before it returns. If
    // the step never ran, inside would stay empty and the comparison below would fail.
    step([&] {
        for (int e = 0; e < n; e++)
            inside.push_back((main_menu_bar[e].flags & MI_GREY) != 0);
        XwPostEvent(front(), EV_NOTIFY, 186, 1, 0);
    });
    doc_to_bitmap();
    EXPECT_EQ(inside, std::vector<int>(n, 1));
    for (int e = 0; e < n; e++)
        EXPECT_FALSE(main_menu_bar[e].flags & MI_GREY) << e;
    EXPECT_EQ(menu_bar_locked(), 0);
    EXPECT_TRUE(xw_script().empty());
}
