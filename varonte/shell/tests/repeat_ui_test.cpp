// The repeat's dialog and rectangle tool on the headless display, driven by scripted
// input on designs made here.
#include "libs/xw/tests/xw_fixture.h"

#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "libs/base/prru_records.h"
#include "varonte/shell/app.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/repeat_ui.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/view_render_internal.h"
#include "varonte/document/repeat.h"

#include <string>
#include <vector>

namespace {

// Runs once before the first test, so both suites share one main window, one cur_doc, one
// main_prefs and one ui_state. A test therefore sets the fields it relies on and doesn't count on
// defaults left by another.
struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(VT_MSGS_DIR);
        XwInit("repeattest", "Test", XW_INIT_NOREG);
        dpy_headless_set_idle(xw_idle_sentinel);
        mem_init();
        app_init_globals();
        ui_state.main_window = XwCreateWindow(-7, 50, 50, 600, 400, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        menu_update_bar();
        ui_lock(1);
        dpy_headless_mouse_move(400, 300);
        xw_drain();
    }
    void TearDown() override
    {
        // The design is released while the home folder still exists; deleting home comes last.
        doc_free();
        delete home;
    }
};
// GoogleTest takes ownership of the Env. Registering it from a namespace-scope initializer puts it
// in place before main runs the tests.
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

XwWin *front() { return XwFindWindow(dpy_get_foreground()); }

std::string text_of(XwWin *dlg, int id)
{
    char buf[XW_TEXT_SIZE] = "";
    XwWin *w = XwFindChild(dlg, id);
    return w ? XwGetText(w, buf) : "<none>";
}

// The change event is posted, not handled here. The dialog acts on it after the calling step
// returns, which is why the tests read a result in the step that follows.
void enter(XwWin *dlg, int id, const char *text)
{
    XwSetText(XwFindChild(dlg, id), text);
    XwPostEvent(dlg, EV_TEXTCHANGED, id, 0, 0);
}

// A design of w x h whose value at (x, y) is ((x / 10 + y / 10) % 7) + 1.
void make_design(int w, int h)
{
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = 8;
    d.x_res = d.y_res = 10;
    std::vector<PaletteEntry> pal(8);
    for (int i = 0; i < 8; i++)
        pal[size_t(i)] = PaletteEntry{0, uint8_t(i * 30), uint8_t(255 - i), uint8_t(i * 3)};
    pal_alloc(pal.data());
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on even when
    // the raster could not be made.
    ASSERT_EQ(doc_new_raster("t.dzn", 0), 0);
    // The 1024 extra values are zero and lie inside the buffer, so a store that reads past the
    // width finds colour 0 there and no foreign memory.
    std::vector<uint32_t> row(static_cast<size_t>(w) + 1024);
    for (int y = 0; y < h; y++) {
        // Integer division makes 10 x 10 blocks: at (35, 20) the value is (3 + 2) % 7 + 1 = 6.
        // Results run from 1 to 7, so the empty colour 0 does not occur.
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint32_t((x / 10 + y / 10) % 7 + 1);
        // The row's present segments are released before seg_store_row fills the row with new
        // ones.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    d.state = DOC_SAVED;
}

TEST(RepeatDialog, StepsAreaAndModes)
{
    make_design(1000, 400);
    Document &d = cur_doc;
    main_prefs[MP_INCH] = 0;
    main_prefs[MP_PHYSICAL] = 0;
    std::string width_shown;
    // The value -1 marks a result that was never captured, so a script step that did not run fails
    // its expectation below.
    int step_after_item = -1, step_after_fraction = -1, drop_after_typed = -1;
    // The steps are queued before the dialog opens, because repeat_params_dialog returns only when
    // the last of them has closed it. They capture locals by reference and so must run before the
    // test ends.
    xw_script().push_back([&] {
        XwWin *dlg = front();
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->w, 270);
        EXPECT_EQ(dlg->h, 155);
        width_shown = text_of(dlg, 368);
        XwPostEvent(dlg, EV_NOTIFY, 437, 1, 0); // "1/2"
    });
    xw_script().push_back([&] {
        // Each step first reads what the previous entry did: "1/2" of the 1000 wide design gives
        // 500, then "/4" gives 1000 / 4 = 250.
        XwWin *dlg = front();
        step_after_item = d.step_x;
        enter(dlg, 437, "/4");
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        step_after_fraction = d.step_x;
        enter(dlg, 438, "-100"); // a drop brought into the height
    });
    xw_script().push_back([&] {
        // The drop of -100 is brought into the height of 400: -100 + 400 = 300.
        XwWin *dlg = front();
        drop_after_typed = d.step_y;
        enter(dlg, 447, "0");
        XwPostEvent(dlg, EV_NOTIFY, 430, 1, 0);
        XwPostEvent(dlg, EV_NOTIFY, 431, 1, 0);
    });
    xw_script().push_back([&] { XwPostEvent(front(), EV_KILLWIN, 0, 0, 0); });
    repeat_params_dialog();
    EXPECT_EQ(width_shown, "1000");
    EXPECT_EQ(step_after_item, 500);
    EXPECT_EQ(step_after_fraction, 250);
    EXPECT_EQ(drop_after_typed, 300);
    EXPECT_EQ(d.step_x, 0); // the drop cleared the brick
    EXPECT_EQ(d.repeat_width, 1000);
    EXPECT_EQ(d.repeat_mode, 2);
    EXPECT_EQ(menu_bar_locked(), 0);

    repeat_view_toggle();
    EXPECT_EQ(d.repeat_mode, 0);
    repeat_view_toggle();
    EXPECT_EQ(d.repeat_mode, 2);
    xw_drain();
}

// The rectangle tool's typed size and "/n" step, then OK folds the design into the tile.
TEST(RepeatRectangleTool, TypedTileFoldsOnOk)
{
    make_design(900, 600);
    Document &d = cur_doc;
    d.repeat_mode = 0;
    main_prefs[MP_INCH] = 0;
    main_prefs[MP_PHYSICAL] = 0;
    std::string shown_w;
    xw_script().push_back([&] {
        XwWin *panel = front();
        ASSERT_NE(panel, nullptr);
        shown_w = text_of(panel, 368);
        enter(panel, 368, "300");
    });
    xw_script().push_back([&] { enter(front(), 369, "200"); });
    // The step is a fraction of the tile typed just before, not of the design: 300 / 3 = 100,
    // where the design's 900 would give 300. The size must therefore be entered first.
    xw_script().push_back([&] { enter(front(), 437, "/3"); });
    xw_script().push_back([&] { XwPostEvent(front(), EV_NOTIFY, 185, 0, 0); });
    repeat_rect_dialog();
    EXPECT_EQ(shown_w, "900");
    ASSERT_EQ(d.width, 300);
    ASSERT_EQ(d.height, 200);
    EXPECT_EQ(d.step_x, 100);
    EXPECT_EQ(d.step_y, 0);
    // The repeat area keeps the design's old size, so the 300 x 200 tile fills it three times
    // across and three times down.
    EXPECT_EQ(d.repeat_width, 900);
    EXPECT_EQ(d.repeat_height, 600);
    EXPECT_EQ(d.repeat_mode, 2);
    xw_drain();

    // Cancel leaves the design alone.
    xw_script().push_back([&] {
        enter(front(), 368, "50");
        XwPostEvent(front(), EV_NOTIFY, 186, 0, 0);
    });
    repeat_rect_dialog();
    EXPECT_EQ(d.width, 300);
    xw_drain();
}

// The tool's tiled preview shows, at zoom in 2, what the fold then builds in repeat view:
// tiles from every placement, a later placement over an earlier one, the first selected
// colour kept with the preview flag, and the canvas left alone where all are empty.
TEST(RepeatRectangleTool, PreviewShowsTheFoldTiled)
{
    struct Case {
        int field;
        const char *step;
        int sx, sy;
    };
    // Expected steps follow from the 12 x 8 tile: a third of the width is 4 for the brick case,
    // half of the height is 4 for the drop case.
    const Case cases[] = {{437, "/3", 4, 0}, {438, "/2", 0, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        // 24 x 16: a pattern in the top-left 12 x 8 with holes at (0, 0) and (5, 3), empty (0)
        // elsewhere but for four pixels that other placements bring onto the tile.
        make_design(24, 16);
        Document &d = cur_doc;
        std::vector<uint32_t> row(24 + 1024);
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 24; x++) {
                uint32_t v = x < 12 && y < 8 ? uint32_t((x + y) % 7 + 1) : 0;
                if ((x == 5 && y == 3) || (x == 0 && y == 0))
                    v = 0;
                // These pixels lie outside the tile but line up with it when moved. (17, 3) is
                // exactly one tile width right of the hole at (5, 3), and (9, 11) is one tile
                // height below that hole and 4 to the right, the size of the brick step.
                if ((x == 9 && y == 11) || (x == 10 && y == 12) || (x == 11 && y == 13) || (x == 17 && y == 3))
                    v = 7;
                row[size_t(x)] = v;
            }
            for (int s = 0; s < d.segs_per_row; s++)
                free_i(d.rows[y][s]);
            seg_store_row(y, -1, row.data());
        }
        ASSERT_NE(d.selection, nullptr);
        ASSERT_NE(d.selection->selection, nullptr);
        // Only colour 6 stays selected, which makes it the one colour whose preview pixels must
        // carry the flag.
        std::fill(d.selection->selection, d.selection->selection + d.palette_room, 0);
        d.selection->selection[6] = 1;
        d.repeat_mode = 0;
        d.step_x = d.step_y = 0;
        main_prefs[MP_INCH] = 0;
        main_prefs[MP_PHYSICAL] = 0;
        ui_state.zoom_in = 2;
        ui_state.zoom_out = 1;
        ui_state.origin_x = ui_state.origin_y = 0;
        ui_state.view_w = 24;
        ui_state.view_h = 16;
        ASSERT_EQ(view_resize(100, 60), 0);
        view_refresh(0);
        // The comparison covers 72 x 48 canvas pixels. At zoom in 2 that is 36 x 24 design pixels,
        // or three tiles each way, so neighbours on all sides of the middle tile are included.
        ASSERT_GE(view_canvas_w, 72);
        ASSERT_GE(view_canvas_h, 48);
        const int W = view_canvas_w, H = view_canvas_h;
        std::vector<uint32_t> below, preview;
        xw_script().push_back([&] { enter(front(), 368, "12"); });
        xw_script().push_back([&] { enter(front(), 369, "8"); });
        xw_script().push_back([&] { enter(front(), c.field, c.step); });
        xw_script().push_back([&] {
            // Both stores are copied while the panel is still open, before the posted OK ends the
            // tool: the top one holds the preview, the one beneath it the canvas without it.
            const int level = ui_state.overlay_level;
            ASSERT_GE(level, 2);
            below.assign(view_stores[level - 2], view_stores[level - 2] + size_t(W) * H);
            preview.assign(view_stores[level - 1], view_stores[level - 1] + size_t(W) * H);
            XwPostEvent(front(), EV_NOTIFY, 185, 0, 0);
        });
        repeat_rect_dialog();
        xw_drain();
        ASSERT_EQ(preview.size(), size_t(W) * H);
        ASSERT_EQ(d.width, 12);
        ASSERT_EQ(d.step_x, c.sx);
        ASSERT_EQ(d.step_y, c.sy);
        const ViewTable table = view_doc_table();
        int kept = 0, flagged = 0;
        for (int y = 0; y < 48; y++) {
            uint32_t v = 0;
            for (int x = 0; x < 72; x++) {
                // By now cur_doc is the folded tile, so this samples the real result. Canvas pixel
                // (25, 9) reads design column 12, row 4.
                view_sample_row_tiled(y / 2, x / 2, 1, 1, &v);
                v &= 0xFF;
                const size_t at = size_t(y) * W + x;
                // The top byte is dropped so that the preview flag can be compared exactly: it is
                // added for colour 6 alone.
                uint32_t want = view_colour(table, v) & 0xFFFFFF;
                if (v == 0) {
                    want = below[at];
                    kept++;
                } else if (v == 6) {
                    want |= REPEAT_PREVIEW_FLAG;
                    flagged++;
                }
                ASSERT_EQ(preview[at], want) << "at " << x << ", " << y << " value " << v;
            }
        }
        // Without these counts the loop could pass on a picture that has no empty and no flagged
        // pixel at all.
        EXPECT_GT(kept, 0);
        EXPECT_GT(flagged, 0);
    }
    // The zoom and the view buffers are global, so they are put back for whatever test runs next.
    ui_state.zoom_in = 1;
    view_free_buffers();
}

} // namespace
