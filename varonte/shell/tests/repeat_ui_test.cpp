// The repeat's dialog and rectangle tool on the headless display, driven by scripted
// input on designs made here.
#include "libs/xw/tests/xw_fixture.h"

#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/shell_seam.h"
#include "varonte/shell/app.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/repeat_ui.h"

#include <string>
#include <vector>

namespace {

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
        doc_free();
        delete home;
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

XwWin *front() { return XwFindWindow(dpy_get_foreground()); }

std::string text_of(XwWin *dlg, int id)
{
    char buf[XW_TEXT_SIZE] = "";
    XwWin *w = XwFindChild(dlg, id);
    return w ? XwGetText(w, buf) : "<none>";
}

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
    ASSERT_EQ(doc_new_raster("t.dzn", 0), 0);
    std::vector<uint32_t> row(static_cast<size_t>(w) + 1024);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint32_t((x / 10 + y / 10) % 7 + 1);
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
    int step_after_item = -1, step_after_fraction = -1, drop_after_typed = -1;
    xw_script().push_back([&] {
        XwWin *dlg = front();
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->w, 270);
        EXPECT_EQ(dlg->h, 155);
        width_shown = text_of(dlg, 368);
        XwPostEvent(dlg, EV_NOTIFY, 437, 1, 0); // "1/2"
    });
    xw_script().push_back([&] {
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
    xw_script().push_back([&] { enter(front(), 437, "/3"); });
    xw_script().push_back([&] { XwPostEvent(front(), EV_NOTIFY, 185, 0, 0); });
    repeat_rect_dialog();
    EXPECT_EQ(shown_w, "900");
    ASSERT_EQ(d.width, 300);
    ASSERT_EQ(d.height, 200);
    EXPECT_EQ(d.step_x, 100);
    EXPECT_EQ(d.step_y, 0);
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

} // namespace
