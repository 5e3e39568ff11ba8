// The alert box and the small tools on the headless display: the box's answers, the
// dialogs' value handling, and the arithmetic of the measure, the grid, the navigator,
// the resolution change and the marker-bit operations on designs made here.
#include "libs/xw/tests/xw_fixture.h"

#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/picker.h"
#include "varonte/shell/input.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/alert.h"
#include "platform/registry/registry.h"
#include "libs/colour/spectro.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include "varonte/shell/units.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette_stats.h"
#include "varonte/shell/command.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/file.h"
#include "platform/ufx/ufx_dialog.h"
#include "libs/xw/xw_modal.h"
#include "varonte/colourtools/seltools.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "libs/colour/screen.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

// Observers of the calls the tools make.
namespace {
// Each entry is (height, width), in the order imgop_resample takes them, so a change to 200 x 100
// is recorded as (100, 200). The vector outlives a test, so a test clears it before it counts
// entries.
std::vector<std::pair<int, int>> resamples;
} // namespace

// What imgop_resample reports back. At 0 the resolution dialog goes on to store the new
// resolution; at 1 it has to leave the design as it was. The test that sets it puts it back to 0,
// since the variable is shared by the whole program.
int resample_result;
// Takes the resolution dialog's call without touching pixels, so a test can check that the call
// came, with which sizes, and what the dialog does with either result.
int imgop_resample(int h, int w)
{
    resamples.push_back({h, w});
    return resample_result;
}
// The colour picker: shows two colours live, then chooses the last (or is cancelled).
namespace {
// The first colour is only ever shown live; the second is shown live and is also the final choice
// when picker_accepts is set.
uint32_t picker_offer[2];
int picker_accepts;
} // namespace
namespace {
// On a cancel *rgb is left unwritten, so what the caller's word holds afterwards can only come
// from the live callback. That lets a test tell the two ways of writing apart.
int scripted_pick(uint32_t *rgb)
{
    pick_color_live_cb(picker_offer[0]);
    pick_color_live_cb(picker_offer[1]);
    if (picker_accepts)
        *rgb = picker_offer[1];
    return picker_accepts;
}
// The comma expression assigns the function pointer while the program's static objects are
// initialised, before main runs a test. The bool is there only because a bare assignment cannot
// stand at namespace scope.
const bool picker_scripted = (tools_pick_colour = scripted_pick, true);
} // namespace

namespace {

// Built once before the first test and torn down after the last, so the window system, the main
// window and the global state are shared. A test that changes a global must restore it or set what
// it needs itself, and must leave no script steps or events behind.
struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(VT_MSGS_DIR);
        XwInit("toolstest", "Test", XW_INIT_NOREG);
        dpy_headless_set_idle(xw_idle_sentinel);
        mem_init();
        app_init_globals();
        ui_state.main_window = XwCreateWindow(-7, 50, 50, 600, 400, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        menu_update_bar();
        ui_lock(1); // the menus exist: the locks act on them
        dpy_headless_mouse_move(400, 300);
        xw_drain();
    }
    void TearDown() override
    {
        // The design goes before the home is deleted, the reverse of the order in SetUp.
        doc_free();
        delete home;
    }
};
// The test framework takes ownership of the environment and deletes it, so nothing here may. The
// pointer serves only to make the registration run during static initialisation.
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

// Inside a script step this is the dialog whose loop runs the step. Steps that may run while a box
// or a popup lies in front use a pointer kept from an earlier step instead.
XwWin *front() { return XwFindWindow(dpy_get_foreground()); }

std::string text_of(XwWin *dlg, int id)
{
    char buf[XW_TEXT_SIZE] = "";
    XwWin *w = XwFindChild(dlg, id);
    return w ? XwGetText(w, buf) : "<none>";
}

// Types text into a dialog's field and reports it changed, as Return would.
void enter(XwWin *dlg, int id, const char *text)
{
    // The text is in place at once, but the change event is only posted: the dialog handles it
    // after the running step returns. A step that wants to see the effect of an entry must
    // therefore be a later one.
    XwSetText(XwFindChild(dlg, id), text);
    XwPostEvent(dlg, EV_TEXTCHANGED, id, 0, 0);
}

// A design of w x h pixels whose value at (x, y) is value(x, y); colours decide the
// index width, variant 1 a design with the marker in use.
template <class F> void make_design(int w, int h, int colours, int variant, F value)
{
    // Frees the design of the test before, so each call starts from a new one. Operations on
    // marker bits change the storage format, which is why tests call this again between two
    // operations.
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = colours;
    d.marker_variant = uint8_t(variant);
    // 10 pixels per millimetre, which the unit conversions of the tests rely on: 1 mm is 10
    // pixels, and 20 pixels show as 2.000.
    d.x_res = d.y_res = 10;
    std::vector<PaletteEntry> pal(static_cast<size_t>(colours));
    // The components differ per index but wrap at 256: entry 1 is (40, 254, 3), while entry 7 has
    // 7 * 40 = 280, stored as 24. Designs with many colours therefore have no unique colours;
    // tests on them compare indices.
    for (int i = 0; i < colours; i++)
        pal[size_t(i)] = PaletteEntry{0, uint8_t(i * 40), uint8_t(255 - i), uint8_t(i * 3)};
    pal_alloc(pal.data());
    // A failed ASSERT returns from this helper only, not from the calling test, which goes on and
    // reports its own failures too.
    ASSERT_EQ(doc_new_raster("t.dzn", 0), 0);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = value(x, y);
        // The segments the new raster holds for this row are released before seg_store_row puts
        // others in their place; afterwards their pointers would be lost.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    // Set last, after all rows are stored, so that a later DOC_MODIFIED can only come from the
    // operation under test.
    d.state = DOC_SAVED;
}

// ---- alert box ---------------------------------------------------------------------

TEST(AlertBox, AnswersCountFromTheLastButton)
{
    // With n buttons, pressing number p from the left answers n - 1 - p: the first of three gives
    // 2, the last gives 0. Without button texts the box has two buttons, so press 0 gives 1. Of
    // five texts four become buttons, so press 0 gives 3 and press 3 gives 0.
    struct Case { int press, buttons; int want; };
    const Case cases[] = {{0, 3, 2}, {1, 3, 1}, {2, 3, 0}, {0, 0, 1}, {1, 0, 0}, {3, 5, 0}, {0, 5, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.press * 10 + c.buttons);
        // The -1 stays if the step never runs, so the check for a depth of 1 fails instead of
        // passing by accident.
        int depth_inside = -1, shown = 0;
        // alert_box does not return until it is answered, so the answer has to be queued before
        // the call. The box's own event loop then runs the step.
        xw_script().push_back([&] {
            XwWin *box = front();
            ASSERT_NE(box, nullptr);
            depth_inside = menu_bar_locked();
            // Button ids count up from 10001. Looking for six, two more than the box can hold,
            // would reveal a button too many.
            for (int j = 0; j < 6; j++)
                shown += XwFindChild(box, 10001 + j) != nullptr;
            xw_press_box_button(c.press);
        });
        int r;
        if (c.buttons == 3)
            r = alert_box('?', "Go on?", "A", "B", "C", nullptr);
        else if (c.buttons == 5) // the fifth text finds no room
            r = alert_box('!', "Five", "1", "2", "3", "4", "5", nullptr);
        else
            r = alert_box('e', "Failed", nullptr);
        EXPECT_EQ(r, c.want);
        // No texts give the two default buttons, and more than four are held to four, so the
        // five-text case expects 4.
        EXPECT_EQ(shown, c.buttons == 0 ? 2 : std::min(c.buttons, 4));
        EXPECT_EQ(depth_inside, 1); // the menus are locked while it asks
        EXPECT_EQ(menu_bar_locked(), 0);
    }
    xw_drain();
}

TEST(AlertBox, TitlesByKindAndDiscardQuestion)
{
    char buf[64];
    EXPECT_STREQ(alert_title('!', buf, sizeof buf), "Varonte III Warning");
    EXPECT_STREQ(alert_title('?', buf, sizeof buf), "Varonte III Request");
    EXPECT_STREQ(alert_title('e', buf, sizeof buf), "Varonte III Error");
    EXPECT_STREQ(alert_title('i', buf, sizeof buf), "Varonte III Info");
    EXPECT_STREQ(alert_title('x', buf, sizeof buf), "");
    // A size of 8 leaves seven characters and the terminating zero, which is exactly the first
    // word.
    EXPECT_STREQ(alert_title('!', buf, 8), "Varonte"); // cut to the buffer

    std::string title;
    // Step and call run in the same thread, the step inside alert_confirm_discard, so the local
    // title can be captured by reference and read after the call.
    xw_script().push_back([&] {
        title = front()->name;
        xw_press_box_button(0);
    });
    cur_doc.state = DOC_MODIFIED;
    EXPECT_EQ(alert_confirm_discard(), 1); // Yes
    EXPECT_EQ(title, "Varonte III Warning");
    xw_script().push_back([] { xw_press_box_button(1); });
    EXPECT_EQ(alert_confirm_discard(), 0); // Cancel
    cur_doc.state = DOC_SAVED;
    EXPECT_EQ(alert_confirm_discard(), 1); // nothing to lose: no question
    // Both queued answers were used up by the two calls with a modified design, and the third call
    // had none to wait for.
    EXPECT_TRUE(xw_script().empty());
    cur_doc.state = DOC_EMPTY;

    // A very long text is shown cut, not copied past a buffer.
    std::string longtext(5000, 'x');
    // A single button is both first and last, so pressing number 0 answers 1 - 1 - 0 = 0.
    xw_script().push_back([] { xw_press_box_button(0); });
    EXPECT_EQ(alert_box('i', longtext.c_str(), "OK", nullptr), 0);
    xw_drain();
}

// ---- measure ---------------------------------------------------------------------------

TEST(Measure, ValuesAndAngles)
{
    // Both end pixels count, so from 0 to 10 is 11 pixels and a single point is 1 x 1. Screen y
    // grows downwards while angles grow upwards: a move of (10, -10) is 45 degrees and (-10, 10)
    // is -135.
    struct Case { int x0, y0, x1, y1; int w, h; const char *angle; };
    const Case cases[] = {
        {0, 0, 10, -10, 11, 11, "45.00"}, {0, 0, 10, 10, 11, 11, "-45.00"}, {0, 0, -10, 0, 11, 1, "180.00"},
        {0, 0, 0, 0, 1, 1, "0.00"},       {5, 5, 5, -5, 1, 11, "90.00"},    {5, 5, -5, 15, 11, 11, "-135.00"},
    };
    for (const Case &c : cases) {
        MeasureValues v = measure_values(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(v.w, c.w);
        EXPECT_EQ(v.h, c.h);
        // The length is the diagonal of the counted sizes, not the distance between the points.
        // For 11 x 11 it is sqrt(242), about 15.56, and a single point still has sqrt(2).
        EXPECT_DOUBLE_EQ(v.length, std::sqrt(double(c.w * c.w + c.h * c.h)));
        char buf[32];
        // 0xB0 is the degree sign in the one-byte Latin-1 encoding; in UTF-8 it would be two
        // bytes.
        EXPECT_EQ(std::string(measure_angle_text(buf, v.angle)), std::string(c.angle) + "\xB0");
    }
    // Far-apart points neither overflow nor go negative.
    MeasureValues far = measure_values(INT32_MIN, 0, INT32_MAX, 0);
    // The true width would be 2^32 pixels, which does not fit 32 bits, so it is held at INT32_MAX.
    EXPECT_EQ(far.w, INT32_MAX);
}

TEST(Measure, RelativeEntriesCountTheStartPixel)
{
    // A sign makes the entry relative, with the start pixel counted as the first: +10 from 100
    // ends at 109, -10 at 91, and +0 stays at 100. Without a sign the number is the position
    // itself. A leading blank does not hide the sign, and a sign followed by no number keeps the
    // start.
    struct Case { const char *text; int unit, start, want; };
    const Case cases[] = {{"+10", UNIT_PIXELS, 100, 109}, {"-10", UNIT_PIXELS, 100, 91}, {"+0", UNIT_PIXELS, 100, 100},
                          {"25", UNIT_PIXELS, 100, 25},    {" +3", UNIT_PIXELS, 100, 102}, {"+1", UNIT_MM, 100, 109},
                          {"-1", UNIT_MM, 100, 91},        {"+abc", UNIT_PIXELS, 7, 7}};
    // The unit cases need a design with a resolution: +1 mm is 10 pixels here, so it gives 109
    // like +10 pixels.
    make_design(20, 2, 4, 0, [](int, int) { return 0u; }); // 10 pixels per mm
    for (const Case &c : cases)
        EXPECT_EQ(measure_parse_point(c.text, c.unit, c.start), c.want) << c.text;
    // The sum is near 4000000000, above the 32-bit range, so it stops at the largest value instead
    // of wrapping to a negative position.
    EXPECT_EQ(measure_parse_point("+2000000000", UNIT_PIXELS, 2000000000), INT32_MAX);
}

TEST(Measure, PanelRowsAndPointsDialog)
{
    make_design(200, 100, 4, 0, [](int, int) { return 0u; });
    main_prefs[MP_PHYSICAL] = 0; // lengths in pixels
    // Panel 4's stored record is cleared so that nothing left in the preferences decides how it
    // opens; opening sets PANEL_OPEN in it and closing clears it again.
    memset(main_prefs + MP_PANELS + 4 * PANEL_SIZE, 0, PANEL_SIZE); // floating
    int *m = ui_state.measure;
    // The four numbers are the start x and y, then the end x and y. From (0, 0) to (10, -10) this
    // must give 11 pixels, a length of 15.56 and 45 degrees.
    m[0] = 0, m[1] = 0, m[2] = 10, m[3] = -10;
    pointer_index = 3;
    // Code 3 opens the panel, 6 follows a pointer move, 5 refreshes all rows and 4 closes it.
    measure_proc(3, 0);
    XwWin *panel = ui_state.measure_panel;
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->w, 250);
    EXPECT_EQ(main_prefs[MP_PANELS + 4 * PANEL_SIZE + PANEL_OPEN], 1);
    EXPECT_EQ(text_of(panel, 2002), "10");
    EXPECT_EQ(text_of(panel, 2003), "-10");
    EXPECT_EQ(text_of(panel, 2004), "11");
    EXPECT_EQ(text_of(panel, 2006), "15.56");
    EXPECT_EQ(text_of(panel, 2007), "45.00\xB0");
    // A pointer move leaves the start row alone; no index under the pointer empties the rest.
    m[0] = 5;
    pointer_index = -1;
    // The start is now 5, yet row 2000 must still show 0 after code 6; only the full refresh below
    // brings it up to date.
    measure_proc(6, 0);
    EXPECT_EQ(text_of(panel, 2000), "0");
    EXPECT_EQ(text_of(panel, 2007), "");
    measure_proc(5, 0);
    EXPECT_EQ(text_of(panel, 2000), "5");

    // Points dialog: relative x, then y ends it; the start follows.
    m[0] = 100, m[1] = 50;
    // Both entries are relative to the start (100, 50): x becomes 100 + 10 - 1 = 109 and y becomes
    // 50 - 10 + 1 = 41. The y entry closes the dialog, so no OK is posted.
    xw_script().push_back([] {
        XwWin *dlg = front();
        enter(dlg, 73, "+10");
        enter(dlg, 74, "-10");
    });
    EXPECT_EQ(measure_points_dialog(), 1);
    EXPECT_EQ(ui_state.last_x, 109);
    EXPECT_EQ(ui_state.last_y, 41);
    EXPECT_EQ(m[0], 109);
    EXPECT_EQ(m[1], 41);
    // The choices: half the width, the height - 1; then OK.
    xw_script().push_back([] {
        XwWin *dlg = front();
        // Item 1 of the x choices is half the width, 200 / 2 = 100, and item 2 of the y choices is
        // the last row, 100 - 1 = 99. The posted events are handled in order, so OK comes after
        // both values.
        XwPostEvent(dlg, EV_NOTIFY, 73, 1, 0);
        XwPostEvent(dlg, EV_NOTIFY, 74, 2, 0);
        XwPostEvent(dlg, EV_NOTIFY, 185, 1, 0);
    });
    EXPECT_EQ(measure_points_dialog(), 1);
    EXPECT_EQ(ui_state.last_x, 100);
    EXPECT_EQ(ui_state.last_y, 99);
    // Cancel keeps the last point.
    xw_script().push_back([] { XwPostEvent(front(), EV_NOTIFY, 126, 1, 0); });
    EXPECT_EQ(measure_points_dialog(), 0);
    EXPECT_EQ(ui_state.last_x, 100);
    measure_proc(4, 0);
    // The shared pointer must be cleared with the window, or later calls would use a window that
    // is gone.
    EXPECT_EQ(ui_state.measure_panel, nullptr);
    EXPECT_EQ(main_prefs[MP_PANELS + 4 * PANEL_SIZE + PANEL_OPEN], 0);
    xw_drain();
}

// ---- grid -----------------------------------------------------------------------------

TEST(Grid, DrawnOnlyWhenPointsAreTenPixelsApart)
{
    make_design(400, 400, 4, 0, [](int, int) { return 0u; });
    SelectionRecord *sel = cur_doc.selection;
    ASSERT_NE(sel, nullptr);
    ui_state.zoom_in = 1;
    ui_state.origin_x = ui_state.origin_y = 0;
    ui_state.view_w = ui_state.view_h = 400;
    const int S = 100;
    std::vector<uint32_t> store(S * S);
    // The distance on screen is step / zout and must reach 10: 20 at zoom-out 2 is drawn, 19 at 2
    // is only 9.5 and is not. With origin -5 and step 10 the points lie at -5, 5, 15, so the first
    // visible one is 5. Steps of zero or below must draw nothing, without a division by zero or an
    // endless loop.
    struct Case { int step, zout, origin; int px, py; bool drawn; };
    const Case cases[] = {
        {10, 1, 0, 10, 10, true}, {20, 2, 0, 10, 10, true}, {9, 1, 0, 9, 9, false}, {19, 2, 0, 19 / 2, 19 / 2, false},
        {10, 1, -5, 5, 5, true},  // an origin left of the design: floor modulo
        {0, 1, 0, 0, 0, false},   {-10, 1, 0, 10, 10, false}, // steps from a damaged file
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step * 100 + c.zout);
        // The grid is XORed into the store, so drawing again over an old one would remove it.
        // Every case has to start from an even background.
        std::fill(store.begin(), store.end(), 0x101010);
        sel->grid_flags = 2;
        sel->grid_step_x = sel->grid_step_y = c.step;
        sel->grid_origin_x = sel->grid_origin_y = c.origin;
        ui_state.zoom_out = uint8_t(c.zout);
        grid_draw_into(store.data(), S, S, 0, 0, S, S);
        // The background 0x10 XOR 0x85 is 0x95 in each component.
        uint32_t want = c.drawn ? 0x959595 : 0x101010;
        EXPECT_EQ(store[size_t(c.py) * S + c.px], want);
        if (c.drawn) {
            // Each grid point is a small cross with arms of 3 pixels: the pixel 3 to the left is
            // changed, the one 4 to the left is not, and neither is the diagonal neighbour checked
            // below.
            EXPECT_EQ(store[size_t(c.py) * S + c.px - 3], want); // the bar's left end
            EXPECT_EQ(store[size_t(c.py - 3) * S + c.px], want); // the upright's top
            EXPECT_EQ(store[size_t(c.py) * S + c.px - 4], 0x101010u);
        }
        EXPECT_EQ(store[size_t(c.py + 1) * S + c.px + 1], 0x101010u);
    }
    // Bars at the store's edges are cut; a rectangle takes only its own points; not shown: nothing.
    std::fill(store.begin(), store.end(), 0x101010);
    sel->grid_step_x = sel->grid_step_y = 50;
    sel->grid_origin_x = sel->grid_origin_y = 0;
    ui_state.zoom_out = 1;
    // With a step of 50 the rectangle holds the points 0 and 50 in each direction. At (0, 0) the
    // left and upper arms fall outside the store and are cut, while the right arm still reaches x
    // = 3. The point (100, 50) is outside, so x = 99 on row 50 stays as it was.
    grid_draw_into(store.data(), S, S, 0, 0, 60, 60);
    EXPECT_EQ(store[0], 0x959595u);
    EXPECT_EQ(store[3], 0x959595u);
    EXPECT_EQ(store[50 * S + 50], 0x959595u);
    EXPECT_EQ(store[50 * S + 99], 0x101010u);
    grid_draw_into(store.data(), S, S, 60, 60, 40, 40);
    EXPECT_EQ(store[size_t(99) * S + 99], 0x101010u); // (100, 100) lies outside
    sel->grid_flags = 1;
    std::fill(store.begin(), store.end(), 0x101010);
    grid_draw_into(store.data(), S, S, 0, 0, S, S);
    EXPECT_EQ(store[0], 0x101010u);
    // The colour is the pixel's own under the point, XORed.
    sel->grid_flags = 2;
    sel->grid_step_x = sel->grid_step_y = 10;
    // 0x85 XOR 0x85 is 0, which shows that the result depends on the pixel already there; a fixed
    // grid colour could not give it.
    store[10 * S + 10] = 0x858585;
    grid_draw_into(store.data(), S, S, 0, 0, 20, 20);
    EXPECT_EQ(store[10 * S + 10], 0u);
}

TEST(Grid, ValuesFromFilesAndTheDialog)
{
    make_design(400, 400, 4, 0, [](int, int) { return 0u; });
    SelectionRecord *sel = cur_doc.selection;
    // A step below 0 becomes 0, and a grid with one step of 0 is no grid, so all flags go even
    // though the other step of 30 is good.
    sel->grid_flags = 0xFF;
    sel->grid_step_x = -4;
    sel->grid_step_y = 30;
    grid_validate(sel);
    EXPECT_EQ(sel->grid_step_x, 0);
    EXPECT_EQ(sel->grid_flags, 0);

    sel->grid_step_x = 10;
    sel->grid_step_y = 10;
    sel->grid_origin_x = sel->grid_origin_y = 0;
    sel->grid_flags = 0;
    main_prefs[MP_INCH] = 0;
    main_prefs[MP_PHYSICAL] = 0;
    std::string mm_step;
    // Values are entered in pixels and both grid flags are switched on, then the unit changes to
    // millimetres. The result is read in the next step, because the posted events have to be
    // handled first: 20 pixels at 10 per mm must show as 2.000.
    xw_script().push_back([&] {
        XwWin *dlg = front();
        EXPECT_EQ(dlg->w, 270);
        EXPECT_EQ(text_of(dlg, 368), "10");
        enter(dlg, 368, "20");
        enter(dlg, 429, "-7");
        XwPostEvent(dlg, EV_NOTIFY, 431, 1, 0);
        XwPostEvent(dlg, EV_NOTIFY, 430, 1, 0);
        XwPostEvent(dlg, EV_NOTIFY, 306, 1, 0); // millimetres at 10 per mm
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        mm_step = text_of(dlg, 368);
        enter(dlg, 369, "-3"); // no step below 0
        // Closing the window keeps what was entered; this dialog works on the selection record
        // directly and has no cancel in this path.
        XwPostEvent(dlg, EV_KILLWIN, 0, 0, 0);
    });
    grid_settings_dialog();
    EXPECT_EQ(sel->grid_step_x, 20);
    EXPECT_EQ(sel->grid_origin_y, -7);
    EXPECT_EQ(mm_step, "2.000");
    EXPECT_EQ(sel->grid_step_y, 0);
    EXPECT_EQ(sel->grid_flags, 0); // a step of 0 leaves no grid
    EXPECT_EQ(menu_bar_locked(), 0);

    // 139 flips the snap bit of a grid with steps; a grid without steps opens the dialog.
    sel->grid_step_y = 20;
    grid_toggle();
    EXPECT_EQ(sel->grid_flags, 1);
    grid_toggle();
    EXPECT_EQ(sel->grid_flags, 0);
    xw_drain();
}

// ---- units ---------------------------------------------------------------------------

TEST(UnitsCombo, PlacesAndSelections)
{
    XwWin *p = xw_popup(100, 100, 400, 100);
    main_prefs[MP_INCH] = 0;
    // The arguments are the place (10, 20) and the widths of label, length combo and resolution
    // combo: 100, 80 and 60. The parts follow one another, so the combos start at 10 + 100 = 110
    // and 110 + 80 = 190. The function returns the last control it made.
    XwWin *last = units_combo(p, 10, 20, 100, 80, 60, UNIT_MM, -UNIT_DPI);
    XwWin *label = XwFindChild(p, 527), *len = XwFindChild(p, 306), *res = XwFindChild(p, 401);
    ASSERT_TRUE(label && len && res);
    EXPECT_EQ(last, res);
    EXPECT_EQ(label->x, 10);
    EXPECT_EQ(label->w, 100);
    EXPECT_EQ(len->x, 110);
    EXPECT_EQ(len->w, 79);
    EXPECT_EQ(XwGetValue(len), 1);
    EXPECT_EQ(res->x, 190);
    EXPECT_EQ(res->w, 59);
    EXPECT_EQ(XwGetValue(res), 1); // the signed dpi code selects dpi, not an item below 0
    XwDestroyWindow(p);
    p = xw_popup(100, 100, 400, 100);
    // A width of 0 leaves that control out and takes no room, so the resolution combo starts at x
    // = 0 and gets its full width of 60.
    last = units_combo(p, 0, 0, 0, 0, 60, UNIT_PIXELS, UNIT_PPM);
    EXPECT_EQ(XwFindChild(p, 527), nullptr);
    EXPECT_EQ(XwFindChild(p, 306), nullptr);
    EXPECT_EQ(last->x, 0);
    EXPECT_EQ(last->w, 60);
    EXPECT_EQ(XwGetValue(last), 0);
    EXPECT_EQ(units_resolution_item(-UNIT_PPM), 0);
    XwDestroyWindow(p);
    xw_drain();
}

// ---- resolution ---------------------------------------------------------------------

TEST(Resolution, NewSizesAndWhenOkIsOffered)
{
    // Sizes scale by new_res / old_res and are whole numbers: 3 * 1.5 = 4.5 gives 4. Without
    // resampling they stay. An old resolution of 0 gives no ratio, so the sizes are 0 and OK is
    // off, unless only the number changes. An unchanged resolution or a size of 0 turns OK off
    // too. 200000 * 20000 exceeds 32 bits and is held at the largest value, also without OK.
    struct Case { int w, h; double old_res, new_res; int resample; int want_w, want_h; int ok; };
    const Case cases[] = {
        {1000, 500, 10, 20, 1, 2000, 1000, 1}, {3, 3, 10, 15, 1, 4, 4, 1},   {1000, 500, 10, 20, 0, 1000, 500, 1},
        {1000, 500, 10, 10, 1, 1000, 500, 0},  {1000, 500, 10, 0.5, 1, 50, 25, 0}, {1000, 500, 0, 20, 1, 0, 0, 0},
        {1000, 500, 0, 20, 0, 1000, 500, 1},   {1, 1, 10, 1, 1, 0, 0, 0},    {200000, 10, 1, 20000, 1, 2147483647, 200000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.new_res);
        int w, h;
        resolution_new_size(c.w, c.h, c.old_res, c.new_res, c.resample, &w, &h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        EXPECT_EQ(resolution_ok_enabled(c.old_res, c.new_res, w, h, c.resample), c.ok);
    }
}

TEST(Resolution, DialogTakesTypedValuesInEitherUnit)
{
    make_design(100, 50, 4, 0, [](int, int) { return 0u; });
    main_prefs[MP_INCH] = 0;
    main_prefs[MP_PHYSICAL] = 1; // lengths in millimetres
    resamples.clear();
    // Each step writes down what the dialog shows as a result of the entry the step before it
    // made; the comparison comes after the dialog has closed.
    std::vector<std::string> seen;
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(text_of(dlg, 435) + " " + text_of(dlg, 390) + " " +
                       std::to_string(dpy_is_enabled(XwFindChild(dlg, 185)->native)));
        enter(dlg, 390, "20");
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(text_of(dlg, 435) + "x" + text_of(dlg, 436) + " " + text_of(dlg, 368) + " " +
                       std::to_string(dpy_is_enabled(XwFindChild(dlg, 185)->native)));
        // A text that is no number turns OK off, and the OK posted in the next step must then do
        // nothing. If it were taken, the dialog would close before the later steps could run.
        enter(dlg, 390, "abc");
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(std::to_string(dpy_is_enabled(XwFindChild(dlg, 185)->native)));
        XwPostEvent(dlg, EV_NOTIFY, 185, 1, 0); // not taken while it is off
        XwPostEvent(dlg, EV_NOTIFY, 401, 1, 0); // dpi
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        // 508 dpi divided by 25.4 is 20 pixels per mm, the same value typed before in the other
        // unit, so the width must come to 200 again.
        enter(dlg, 390, "508");
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(text_of(dlg, 435) + " " + text_of(dlg, 390));
        XwPostEvent(dlg, EV_NOTIFY, 185, 1, 0);
    });
    resolution_dialog();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "100 10 0");
    EXPECT_EQ(seen[1], "200x100 10.000 1");
    EXPECT_EQ(seen[2], "0");
    EXPECT_EQ(seen[3], "200 508");
    EXPECT_DOUBLE_EQ(cur_doc.x_res, 20.0);
    ASSERT_EQ(resamples.size(), 1u);
    // Exactly one call, height first: 50 * 2 = 100 and 100 * 2 = 200. Since imgop_resample changes
    // nothing here, the design itself is still 100 x 50 in the cases below.
    EXPECT_EQ(resamples[0], std::make_pair(100, 200));
    EXPECT_EQ(menu_bar_locked(), 0);

    // A design without a resolution: only a change without resampling is offered.
    cur_doc.x_res = 0;
    resamples.clear();
    seen.clear();
    xw_script().push_back([&] {
        XwWin *dlg = front();
        enter(dlg, 390, "12");
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(std::to_string(dpy_is_enabled(XwFindChild(dlg, 185)->native)));
        // Switching resampling off makes the change possible: the width stays 100, OK comes on,
        // and only the resolution is stored.
        XwPostEvent(dlg, EV_NOTIFY, 434, 0, 0);
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(text_of(dlg, 435) + " " + std::to_string(dpy_is_enabled(XwFindChild(dlg, 185)->native)));
        XwPostEvent(dlg, EV_NOTIFY, 185, 1, 0);
    });
    resolution_dialog();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "0");
    EXPECT_EQ(seen[1], "100 1");
    EXPECT_DOUBLE_EQ(cur_doc.x_res, 12.0);
    EXPECT_TRUE(resamples.empty());
    // Cancel changes nothing.
    xw_script().push_back([] {
        XwWin *dlg = front();
        enter(dlg, 390, "30");
        XwPostEvent(dlg, EV_KILLWIN, 0, 0, 0);
    });
    resolution_dialog();
    EXPECT_DOUBLE_EQ(cur_doc.x_res, 12.0);
    // A resample that fails changes nothing, the resolution neither.
    cur_doc.state = DOC_SAVED;
    resample_result = 1;
    resamples.clear();
    xw_script().push_back([] { enter(front(), 390, "24"); });
    xw_script().push_back([] { XwPostEvent(front(), EV_NOTIFY, 185, 1, 0); });
    resolution_dialog();
    resample_result = 0;
    // One recorded call proves the dialog got as far as resampling, so the unchanged resolution is
    // due to the failure and not to OK being off.
    EXPECT_EQ(resamples.size(), 1u);
    EXPECT_DOUBLE_EQ(cur_doc.x_res, 12.0);
    EXPECT_EQ(cur_doc.state, DOC_SAVED);
    xw_drain();
}

// ---- preferences ---------------------------------------------------------------------------

// The instrument of the preferences: one that answers on no port says so and stores
// nothing; the first entry stores none.
TEST(Prefs, InstrumentChoice)
{
    spectro_set_config("Gretag SPM", 3);
    reg_set_string("EyeOneSimulation", "");
    // Item 0 of the popup stands for no instrument, so the named ones start at 1. The loop also
    // ends at the null pointer that closes the list.
    int eyeone = 1;
    for (const char *const *n = spectro_list_names(); *n && strcmp(*n, "Gretag Eye-One"); n++)
        eyeone++;
    // The height of one popup line, from which pick() works out where to click; it has to match
    // the popup's own layout.
    const int line = XwFontNormal->ascent + XwFontNormal->descent + 6;
    std::vector<std::string> seen;
    XwWin *dlg = nullptr;
    // The dialog is remembered at the first call, as later steps may run with something else in
    // front. The pointer is moved to (300, 300) before the popup opens because it opens there.
    auto popup = [&] {
        if (!dlg)
            dlg = front();
        seen.push_back(text_of(dlg, 426));
        dpy_headless_mouse_move(300, 300);
        XwPostEvent(dlg, EV_NOTIFY, 426, 0, 0);
    };
    // Clicks in the middle of line k: 3 pixels below the popup's top edge, k whole lines and half
    // a line more. Item 0 is thus hit at y = 303 + line / 2.
    auto pick = [line](int k) { return [line, k] { xw_click(310, 300 + 3 + k * line + line / 2); }; };
    xw_script().push_back(popup);
    const XwStep box = xw_box_step(); // a box in front of the dialog (a main window exists)
    // The steps depend on their order: popup, choice, the box that reports the failure, popup
    // again, the empty choice, then reading and closing. A box that failed to appear would shift
    // every later step.
    xw_script().push_back(pick(eyeone)); // not connected
    xw_script().push_back(box);
    xw_script().push_back(popup);
    xw_script().push_back(pick(0));
    xw_script().push_back([&] {
        seen.push_back(text_of(dlg, 426));
        XwPostEvent(dlg, EV_KILLWIN, 0, 0, 0);
    });
    xw_script().push_back(box); // a failed save's
    prefs_dialog(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "Gretag SPM");
    EXPECT_EQ(seen[1], "Gretag SPM"); // the failed choice stored nothing
    EXPECT_EQ(seen[2], msg_text(744));
    char name[SPECTRO_NAME_MAX + 1];
    int port;
    // The result 0 means that no instrument is stored any more, after the first entry was chosen.
    EXPECT_EQ(spectro_get_config(name, &port), 0);
    // If the save worked, no box appeared and its step is still queued; left there, it would run
    // in the next test's dialog.
    xw_script().clear();
    xw_drain();
}

// A display profile's file name, UTF-8 on disk, shows as text on its button.
TEST(Prefs, DisplayProfileNameShowsAsText)
{
    const std::string gamut = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/gamut";
    ASSERT_EQ(system(("mkdir -p '" + gamut + "'").c_str()), 0);
    // The file may be empty, as the test looks only at its name. The two bytes C3 A9 are the UTF-8
    // form of e with an acute accent.
    fclose(fopen((gamut + "/Ros\xC3\xA9.icc").c_str(), "wb"));
    char saved[sizeof ui_state.display_profile_name];
    // The name is global state shared with the other tests, so it is copied here and put back at
    // the end.
    memcpy(saved, ui_state.display_profile_name, sizeof saved);
    snprintf(ui_state.display_profile_name, sizeof ui_state.display_profile_name, "Ros\xC3\xA9.icc");
    XwWin *dlg = nullptr;
    std::string shown;
    xw_script().push_back([&] {
        dlg = front();
        shown = text_of(dlg, 484);
        XwPostEvent(dlg, EV_KILLWIN, 0, 0, 0);
    });
    xw_script().push_back(xw_box_step()); // a failed save's box
    prefs_dialog(3);
    // The same letter is the single byte E9 in the encoding of the controls. Showing the UTF-8
    // bytes as they are would give two wrong characters.
    EXPECT_EQ(shown, "Ros\xE9.icc");
    EXPECT_STREQ(ui_state.display_profile_name, "Ros\xC3\xA9.icc"); // the name on disk stays
    memcpy(ui_state.display_profile_name, saved, sizeof saved);
    xw_script().clear();
    xw_drain();
}

// The grey curve button edits the preferences' grey curve in the curve editor, from the
// stored curve; what the editor closes with is stored.
TEST(Prefs, GreyCurveButtonEditsTheStoredCurve)
{
    // A falling curve is easy to tell from a default: at 200 it holds 55, the value the editor
    // must start with.
    for (int i = 0; i < 256; i++)
        main_prefs[MP_GREY + i] = uint8_t(255 - i);
    XwWin *dlg = nullptr;
    bool edited = false;
    xw_script().push_back([&] {
        dlg = front();
        XwPostEvent(dlg, EV_NOTIFY, 12, 0, 0);
    });
    xw_script().push_back([&] {
        ASSERT_NE(crv.base, nullptr);
        EXPECT_EQ(crv.base[200].output, 55);
        // Writes the editor's table directly, as if a curve had been drawn: 200 maps to 100 and 10
        // to 5, the two values checked at the end.
        for (int i = 0; i < 256; i++)
            crv.table[i] = uint8_t(i / 2);
        edited = true;
        XwPostEvent(nullptr, 1038, 0, 0, 0); // the editor's close box
    });
    // Uses the kept pointer, because this step belongs to the preferences dialog that is still
    // open under the closed editor.
    xw_script().push_back([&] { XwPostEvent(dlg, EV_KILLWIN, 0, 0, 0); });
    xw_script().push_back(xw_box_step()); // a failed save's box
    prefs_dialog(3);
    EXPECT_TRUE(edited);
    EXPECT_EQ(main_prefs[MP_GREY + 200], 100);
    EXPECT_EQ(prefs_grey_curve()[10], 5);
    xw_script().clear();
    xw_drain();
}

// ---- live colour ------------------------------------------------------------------------

TEST(PickColorLive, EveryLiveColourLandsInTheWord)
{
    // The top byte is set so that the test shows the whole word being replaced, not just its three
    // colour bytes.
    uint32_t word = 0xAB123456;
    picker_offer[0] = 0x01020304;
    picker_offer[1] = 0x00A0B0C0;
    picker_accepts = 1;
    pick_color_live(&word);
    EXPECT_EQ(word, 0x00A0B0C0u);
    picker_offer[1] = 0x00111111;
    picker_accepts = 0; // the live colours stay, as the picker left them
    pick_color_live(&word);
    EXPECT_EQ(word, 0x00111111u);
    // The live callback writes through a pointer that is valid only during pick_color_live. A late
    // call must find none, or it would write into a variable of a finished call.
    pick_color_live_cb(0x222222); // outside a pick: no word to write
    EXPECT_EQ(word, 0x00111111u);
}

// ---- navigator ------------------------------------------------------------------------

TEST(Navigator, GeometryAndViewRectangle)
{
    // The scale is a whole number and the sizes are divided and cut: 1000 / 3 = 333. With a wanted
    // size of 200 x 100 the larger ratio wins, 600 / 100 = 6 over 1000 / 200 = 5, so that both
    // sides fit. A negative wanted size counts as none. A side that comes to 0, as 1 / 250 does,
    // makes the result unusable.
    struct Case { int w0, h0, pw, ph; int s, w, h, ok; };
    const Case cases[] = {{1000, 600, 0, 0, 3, 333, 200, 1},  {2000, 1200, 0, 0, 5, 400, 240, 1},
                          {300, 200, 0, 0, 1, 300, 200, 1},   {1000, 600, 200, 100, 6, 166, 100, 1},
                          {0, 600, 0, 0, 0, 0, 0, 0},         {1000, 600, -5, 7, 3, 333, 200, 1},
                          {100000, 1, 0, 0, 250, 400, 0, 0}};
    for (const Case &c : cases) {
        NavGeometry g;
        EXPECT_EQ(navigator_geometry(c.w0, c.h0, c.pw, c.ph, &g), c.ok) << c.w0;
        EXPECT_EQ(g.scale, c.s);
        EXPECT_EQ(g.w, c.w);
        EXPECT_EQ(g.h, c.h);
    }
    EXPECT_DOUBLE_EQ(navigator_rescale(1000, 600, 500, 100), 6.0);
    EXPECT_EQ(navigator_rescale(1000, 600, 0, 100), 0.0); // minimised: no scale, no division
    // The origin is divided by the scale, 300 / 3 = 100 and 150 / 3 = 50. The canvas is first
    // turned into design pixels by the zoom: 600 / 2 / 3 = 100 and 400 / 2 / 3 = 66, cut. A scale
    // of 0 must give an empty frame.
    NavRect r = navigator_view_rect(300, 150, 2, 1, 600, 400, 3.0);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.w, 100);
    EXPECT_EQ(r.h, 66);
    r = navigator_view_rect(0, 0, 1, 4, 600, 400, 0);
    EXPECT_EQ(r.w, 0);

    // A drag: scaled back, negative to 0, wrapped into the repeat, down to a multiple of zout.
    make_design(100, 80, 4, 0, [](int, int) { return 0u; });
    int ox, oy;
    // x: (10 + 5) * 3 = 45, taken down to the multiple of 2 below it, 44. y: 5 - 20 is negative
    // and becomes 0.
    navigator_drag_origin(10, 5, 5, -20, 3.0, 2, &ox, &oy);
    EXPECT_EQ(ox, 44);
    EXPECT_EQ(oy, 0);
    cur_doc.repeat_mode = 1;
    // In repeat the origin wraps at the design's size: 40 * 3 = 120 less the width 100 is 20, and
    // 30 * 3 = 90 less the height 80 is 10.
    navigator_drag_origin(40, 30, 0, 0, 3.0, 1, &ox, &oy);
    EXPECT_EQ(ox, 20);
    EXPECT_EQ(oy, 10);
    cur_doc.repeat_mode = 0;
}

TEST(Navigator, OpensWithTheSampledDesign)
{
    // Blocks of 3 x 3 equal pixels match the navigator's scale of 3, so whichever pixel of a block
    // is sampled, image point (k, i) must have index (k + i) % 4.
    make_design(1000, 600, 4, 0, [](int x, int y) { return uint32_t((x / 3 + y / 3) % 4); });
    memset(main_prefs + MP_PANELS + 8 * PANEL_SIZE, 0, PANEL_SIZE);
    navigator_proc(3);
    XwWin *w = navigator_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->w, 333);
    EXPECT_EQ(w->h, 200);
    EXPECT_EQ(main_prefs[MP_PANELS + 8 * PANEL_SIZE + PANEL_OPEN], 1);
    const uint32_t *img = navigator_image();
    for (int i : {0, 7, 199})
        for (int k : {0, 5, 332}) {
            uint32_t v = uint32_t((k + i) % 4);
            const PaletteEntry &p = cur_doc.palette[v];
            EXPECT_EQ(img[size_t(i) * 333 + k], uint32_t(p.r) << 16 | p.g << 8 | p.b) << i << "," << k;
        }
    // Dragging the view's frame moves the view by the scaled offset.
    ui_state.zoom_in = 1;
    ui_state.zoom_out = 1;
    ui_state.fit_zoom_out = 3;
    ui_state.origin_x = ui_state.origin_y = 0;
    view_canvas_w = 300;
    view_canvas_h = 150;
    navigator_proc(EV_EXPOSE); // frame (0, 0, 100, 50)
    DpyRect c = dpy_get_screen_client(w->native);
    // Runs inside the drag loop that EV_SELECT starts: the pointer goes from (50, 25) to (80, 45)
    // in the window and the button is released, which ends the loop. The offset (30, 20) times 3
    // moves the origin to (90, 60).
    xw_script().push_back([c] {
        dpy_headless_mouse_move(c.x + 80, c.y + 45);
        dpy_headless_button(1, 0);
    });
    // The procedure is called directly and not through the event loop, so the press position it
    // reads from the current event has to be filled in by hand.
    XwCurrentEvent.window = w;
    XwCurrentEvent.x = 50;
    XwCurrentEvent.y = 25;
    navigator_proc(EV_SELECT);
    EXPECT_EQ(ui_state.origin_x, 90);
    EXPECT_EQ(ui_state.origin_y, 60);
    // Resized to nothing: no division by zero, the image stays.
    w->w = 0;
    navigator_proc(EV_CONFIG);
    EXPECT_NE(navigator_image(), nullptr);
    // A design of another size closes it at the next refresh.
    cur_doc.width = 999;
    navigator_proc(6);
    EXPECT_EQ(navigator_window(), nullptr);
    EXPECT_EQ(main_prefs[MP_PANELS + 8 * PANEL_SIZE + PANEL_OPEN], 0);
    cur_doc.width = 1000;
    // Code 7 toggles: it opens the closed window and the second call closes it.
    navigator_proc(7);
    EXPECT_NE(navigator_window(), nullptr);
    navigator_proc(7);
    EXPECT_EQ(navigator_window(), nullptr);
    xw_drain();
}

// ---- marker bits ----------------------------------------------------------------------

struct BitCase {
    // The cases cover different row storage formats, since the marker bit is handled separately in
    // each. The width includes one bit for the marker: 100 colours need 7 bits and get 8, 40000
    // need 16 and get 17, which takes 3 bytes per pixel.
    const char *name;
    int colours, variant; // design
    int bits;             // index width it gets
};
const BitCase bit_cases[] = {
    {"run words", 100, 1, 8},        {"raw 16-bit", 20000, 1, 16}, {"17 bits, 3 bytes", 40000, 1, 17},
    {"raw 24-bit", 300000, 1, 20},   {"run words, width 14", 8000, 1, 14},
};

// Indices come in runs of 5 pixels and differ from row to row; the remainder keeps them below the
// number of colours, so they never reach into the marker bit.
uint32_t index_at(int x, int y, int colours) { return uint32_t((x / 5 * 7 + y) % colours); }
// Marks come in runs of 4, so their edges fall inside the index runs of 5. An operation that
// treated a whole run by its first pixel would be caught.
bool marked_at(int x, int y) { return (x / 4 + y) % 3 == 0; }

TEST(Bitplane, InvertTwiceRestoresAndEachFormatKeepsItsIndices)
{
    for (const BitCase &c : bit_cases) {
        SCOPED_TRACE(c.name);
        const int W = 1100, H = 3;
        // The marker is the highest bit of the index: 0x80 at 8 bits, 0x10000 at 17.
        uint32_t m = 1u << (c.bits - 1);
        make_design(W, H, c.colours, c.variant, [&](int x, int y) {
            return index_at(x, y, c.colours) | (marked_at(x, y) ? m : 0);
        });
        ASSERT_EQ(cur_doc.index_bits, c.bits);
        ASSERT_EQ(bitplane_apply(0, 0, 0), 1);
        EXPECT_EQ(cur_doc.marker_variant, 1);
        EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
        // A sample of every third pixel is enough for the first pass; the second one, after the
        // marks are inverted back, checks all of them.
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x += 3)
                ASSERT_EQ(seg_get_pixel(&cur_doc, y, x), index_at(x, y, c.colours) | (marked_at(x, y) ? 0 : m)) << x;
        ASSERT_EQ(bitplane_apply(0, 0, 0), 1);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(seg_get_pixel(&cur_doc, y, x), index_at(x, y, c.colours) | (marked_at(x, y) ? m : 0)) << x;
    }
}

TEST(Bitplane, ClearAndReplaceTouchOnlyMarkedPixels)
{
    for (const BitCase &c : bit_cases) {
        SCOPED_TRACE(c.name);
        const int W = 1100, H = 3;
        uint32_t m = 1u << (c.bits - 1);
        auto value = [&](int x, int y) { return index_at(x, y, c.colours) | (marked_at(x, y) ? m : 0); };
        make_design(W, H, c.colours, c.variant, value);
        // Gives the clearing something to release. The design owns the block from here on, so it
        // must come from malloc and is not freed in the test.
        cur_doc.outline = static_cast<int32_t *>(malloc(8));
        cur_doc.outline_count = 1;
        ASSERT_EQ(bitplane_apply(1, 0, 0), 1);
        EXPECT_EQ(cur_doc.marker_variant, 0);
        EXPECT_EQ(cur_doc.outline, nullptr);
        EXPECT_EQ(cur_doc.outline_count, 0);
        // Without marks the rows are kept in the format for marker variant 0, and each segment's
        // format byte has to agree with it, or the rows would be read wrongly.
        EXPECT_EQ(seg_format_current, seg_format(c.bits, 0));
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(seg_get_pixel(&cur_doc, y, x), index_at(x, y, c.colours)) << x;
        for (size_t i = 0; i < size_t(H) * cur_doc.segs_per_row; i++)
            ASSERT_EQ(cur_doc.format_bytes[i], seg_format_byte(c.bits, 0));

        const uint32_t colour = 3;
        // The clearing above removed all marks, so the replacing needs a new design with the same
        // pattern.
        make_design(W, H, c.colours, c.variant, value);
        ASSERT_EQ(bitplane_apply(2, colour, 0), 1);
        EXPECT_EQ(cur_doc.marker_variant, 0);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(seg_get_pixel(&cur_doc, y, x), marked_at(x, y) ? colour : index_at(x, y, c.colours)) << x;
        // In paint mode 12 the marker stays in use.
        make_design(W, H, c.colours, c.variant, value);
        ASSERT_EQ(bitplane_apply(2, colour, 1), 1);
        EXPECT_EQ(cur_doc.marker_variant, 2);
        // Pixel (0, 0) is marked by the pattern, and afterwards it holds the plain colour: its own
        // marker bit is gone although the marker stays in use.
        EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 0), colour);
    }
}

TEST(Bitplane, DesignsWithoutTheMarkerInUse)
{
    // 17 bits without the marker are raw 16-bit words: inverting moves them to 3 bytes.
    make_design(1100, 2, 40000, 0, [](int x, int y) { return index_at(x, y, 40000); });
    ASSERT_EQ(cur_doc.index_bits, 17);
    ASSERT_EQ(seg_format_current->storage, SEG_RAW16);
    ASSERT_EQ(bitplane_apply(0, 0, 0), 1);
    EXPECT_EQ(seg_format_current->storage, SEG_RAW24);
    // 0x10000 is the marker bit of a 17-bit index. With no pixel marked before, inverting marks
    // them all, and a 16-bit word could not hold that bit.
    EXPECT_EQ(seg_get_pixel(&cur_doc, 1, 1099), index_at(1099, 1, 40000) | 0x10000);
    // Clearing brings back the format without the marker.
    ASSERT_EQ(bitplane_apply(1, 0, 0), 1);
    EXPECT_EQ(seg_format_current->storage, SEG_RAW16);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 1, 1099), index_at(1099, 1, 40000));
    // 25-bit values have no room for a marker: inverting is refused, nothing changes.
    make_design(10, 1, 9000000, 0, [](int x, int) { return uint32_t(x * 1000000); });
    ASSERT_EQ(cur_doc.index_bits, 25);
    EXPECT_EQ(bitplane_apply(0, 0, 0), 0);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 9), 9000000u);
    EXPECT_EQ(cur_doc.state, DOC_SAVED);
    doc_free();
    EXPECT_EQ(bitplane_apply(1, 0, 0), 0); // no design
}

TEST(Bitplane, MenuCommandAsksFirstAndUsesTheCurrentColour)
{
    uint32_t m = 1u << 7;
    auto value = [&](int x, int) { return uint32_t(x % 5) | (x % 2 ? m : 0); };
    make_design(300, 2, 100, 1, value);
    // The first question is cancelled: the pixel keeps its mark and the design stays saved, which
    // shows that nothing is done before the answer.
    xw_script().push_back([] { xw_press_box_button(1); }); // Cancel
    bitplane_op(2);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 1), 1u | m);
    EXPECT_EQ(cur_doc.state, DOC_SAVED);
    ui_set_current_colour(4);
    std::string question;
    xw_script().push_back([&] {
        question = front()->name;
        xw_press_box_button(0);
    });
    bitplane_op(2);
    EXPECT_EQ(question, "Varonte III Request");
    // Pixel 1 was marked and takes the current colour 4. Pixel 2 was not and keeps its index 2.
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 1), 4u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 2), 2u);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
    EXPECT_EQ(cur_doc.marker_variant, 0);
    xw_drain();
}

} // namespace

// ---- colour correction --------------------------------------------------------------------

// The preview recolours marked pixels with the rest; each slot keeps its own curve in the
// editor, points and all, and a reset gives the identity; the slots' files go at the end.
TEST(ColourCorrection, PreviewAndSlotCurves)
{
    // Both rows have the same indices, but in row 1 each one carries bit 32 as well, so a preview
    // that missed the marked pixels would leave the rows with different colours.
    make_design(12, 2, 6, 2, [](int x, int y) { return uint32_t(x % 6) | (y ? 32u : 0u); });
    lut_update(LUT_BUILD);
    const std::string temp = sys_special_folder(SYS_FOLDER_TEMP);
    XwWin *dlg = nullptr;
    auto step = [](std::function<void()> f) { xw_script().push_back(std::move(f)); };
    // The slot change is only posted and takes effect after the step returns, so the new slot's
    // curve is looked at in the following step.
    auto choose_slot = [&](int slot) { XwPostEvent(dlg, EV_NOTIFY, 292, slot, 0); };
    step([&] {
        dlg = front();
        XwPostEvent(dlg, EV_VALUECHANGED, 293, 5, 0); // u = 5: a gamma
    });
    step([&] {
        EXPECT_NE(cur_doc.display_table[1], 0x28FE03u); // palette colour 1 is (40, 254, 3)
        expect_marked_colours_follow("correction");
        crv_set_mode(1);
        // Bends the curve so that 128 maps to 200. This value has to come back after a visit to
        // slot 5, whose own curve still maps 128 to 128.
        crv_add_point(128, 200);
        crv_refresh();
        XwPostEvent(nullptr, EV_APP_CURVE_CHANGED, 0, 0, 0);
    });
    step([&] { choose_slot(5); });
    step([&] {
        EXPECT_EQ(crv.table[128], 128); // slot 5 has no curve yet
        choose_slot(2);
    });
    step([&] {
        // Three points show that the added point itself was kept, not only the table computed from
        // it; otherwise the curve could no longer be edited by its points.
        EXPECT_EQ(crv.count, 3);
        EXPECT_EQ(crv.table[128], 200);
        // Leaving slot 5 wrote its file, so the check at the end that the files are gone tests a
        // real removal.
        EXPECT_EQ(access((temp + "/CFCRV05").c_str(), F_OK), 0);
        crv_reset();
        EXPECT_EQ(crv.table[128], 128);
        XwPostEvent(dlg, EV_NOTIFY, 186, 0, 0); // Cancel
    });
    pal_color_correct_dialog();
    EXPECT_TRUE(xw_script().empty());
    for (const char *name : {"/CFCRV02", "/CFCRV05"})
        EXPECT_NE(access((temp + name).c_str(), F_OK), 0) << name;
    xw_script().clear();
    xw_drain();
}

// Every alert box greys the whole menu bar while it asks, and answers the keyboard.
TEST(AlertBox, GreysTheWholeBarAndTakesReturnAndEscape)
{
    struct Case {
        int vk, want;
    };
    // Without button texts the box has two buttons: Return answers like the first, 1, and Escape
    // like the last, 0.
    const Case cases[] = {{DPY_VK_RETURN, 1}, {DPY_VK_ESCAPE, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vk);
        int greyed = 0;
        xw_script().push_back([&] {
            // Counts the grey entries over the whole bar, so a single one left active shows up as
            // 13 instead of 14.
            for (int e = 0; e < 14; e++)
                greyed += (main_menu_bar[e].flags & MI_GREY) != 0;
            dpy_headless_key(c.vk, 1);
            dpy_headless_key(c.vk, 0);
        });
        EXPECT_EQ(alert_box('?', "Go on?", nullptr), c.want);
        EXPECT_EQ(greyed, 14);
        EXPECT_EQ(menu_bar_locked(), 0);
    }
    xw_drain();
}

// Every modal loop (a box, a file dialog or the folder chooser, the dialog of a command)
// greys the whole menu bar and locks the toolbar while it runs, over
// whatever locks the command holds, and gives them back when it closes.
TEST(ModalLoops, EachGreysTheWholeBarWhileItRuns)
{
    make_design(40, 20, 4, 0, [](int x, int) { return uint32_t(x % 4); });
    // The file cases capture this buffer by reference and run later, so each sets its content
    // itself just before its dialog opens.
    char path[UFX_PATH_SIZE];
    // Returns a function that sets the command and then runs one step of it, so the dialog opens
    // the way it does for a menu command, with whatever locks the command takes.
    auto command = [](int id) {
        return [id] {
            command_set(id, 0);
            command_step();
        };
    };
    // Most cases are closed by EV_KILLWIN; the message box names another event. A new case needs a
    // close event that really ends its loop, or run() does not return.
    struct Case {
        const char *what;
        std::function<void()> run;
        int close = EV_KILLWIN;
    };
    const Case cases[] = {
        {"message box", [] { alert_box('?', "Go on?", nullptr); }, 27},
        {"open dialog", [&] { path[0] = 0; file_open_dialog("Open", path, sizeof path, nullptr, 0, nullptr); }},
        {"save dialog",
         [&] {
             int format = 0, option = 0;
             snprintf(path, sizeof path, "t.dzn");
             file_save_dialog("Save", path, sizeof path, &format, &option, nullptr, nullptr, nullptr);
         }},
        {"folder chooser", [&] { path[0] = 0; UFX_ListDirDialog(path); }},
        {"File > New", command(26)},
        {"mount layers", command(27)},
        {"resolution", command(51)},
        {"canvas size", command(57)},
        {"rotate", command(58)},
        {"scale", command(59)},
        {"trap", command(62)},
        {"thinning", command(63)},
        {"matte", command(64)},
        {"palette statistics", command(83)},
        {"brush shape and dash", [] { brush_dash_dialog(3); }},
        {"grey levels", [] { palwin_levels_select_proc(3, -1); }},
        {"hue range", [] { palwin_hue_select_proc(3); }},
        {"bitmap threshold",
         [] {
             int threshold;
             doc_to_bitmap_panel(&threshold);
         }},
        {"curve editor",
         [] {
             uint8_t table[256] = {};
             crv_edit_table(table);
         }},
        {"screen curve",
         [] {
             efx_set_current(screen_make_default());
             // This dialog does not block, so the case has to start a modal loop itself: it opens
             // the dialog, clicks into the tone graph and lets the events run. The scripted step
             // then sees that inner loop. Code 7 closes the dialog afterwards.
             efx_dialog(3);
             XwWin *dlg = efx_dialog_handle();
             ASSERT_NE(dlg, nullptr);
             DpyRect r = dpy_get_screen_client(dlg->native);
             xw_click(r.x + 360, r.y + 140); // inside the tone graph
             XwFlushEvents(0, 1);
             efx_dialog(7);
         }},
    };
    // The newest top-level window shown: the one the loop runs.
    auto newest = [] {
        XwWin *last = nullptr;
        // The walk does not stop at the first match but keeps the last visible window without a
        // parent, so child controls and hidden windows are passed over.
        for (XwWin *w = XwMainWindow; w; w = w->next)
            if (!w->parent && dpy_is_visible(w->native))
                last = w;
        return last;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counts start at -1 and the window at null, so a loop that never ran the step cannot
        // look like a good result.
        int greyed = -1, toolbar = -1;
        XwWin *seen = nullptr;
        xw_script().push_back([&] {
            greyed = 0;
            for (int e = 0; e < 14; e++)
                greyed += (main_menu_bar[e].flags & MI_GREY) != 0;
            toolbar = toolbar_locked();
            seen = newest();
            // The close event goes to the window that was found, which ends the inner loop;
            // c.run() can return only after that.
            XwPostEvent(seen, c.close, 0, 0, 0);
        });
        c.run();
        ASSERT_NE(seen, nullptr);
        // If no dialog had opened, the main window itself would be the newest one, and the other
        // counts would say nothing about a modal loop.
        EXPECT_NE(seen, XwMainWindow);
        EXPECT_EQ(greyed, 14);
        // Only above 0, because a command may hold a lock of its own beneath the one of the loop.
        // After closing, both counters must be exactly 0, so each lock was given back once.
        EXPECT_GT(toolbar, 0);
        EXPECT_EQ(menu_bar_locked(), 0);
        EXPECT_EQ(toolbar_locked(), 0);
        //MD
        xw_script().clear();
        // Handles what the closed dialog left in the queue, so the next case starts with no events
        // of this one.
        xw_drain();
    }
    doc_free();
}
