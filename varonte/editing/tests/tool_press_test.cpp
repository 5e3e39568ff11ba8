// The tools take the canvas's presses only: with the brush panel floating over the
// canvas, clicks on its background leave the design alone under the fill, rectangle and
// paint tools, and the line until colour change takes no key pressed over another window.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/flood.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tests/canvas_fixture.h"

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

// The tools end when nothing more is to come.
int input_next_event()
{
    int t = XwNextEvent(0);
    return t == EV_SENTINEL ? 1030 : input_global_keys();
}

namespace {

constexpr int W = 300, H = 200;

std::vector<uint32_t> pixels()
{
    std::vector<uint32_t> v(size_t(W) * H);
    for (int r = 0; r < H; r++)
        line_get(v.data() + size_t(r) * W, r, 0, W);
    return v;
}

class ToolPressTest : public CanvasTest {
  protected:
    XwWin *panel = nullptr;
    void SetUp() override
    {
        canvas(W, H);
        dpy_headless_set_idle(xw_idle_sentinel);
        make_doc(W, H, 4);
        std::vector<uint32_t> row(W, 1);
        for (int r = 0; r < H; r++)
            line_put(row.data(), r, 0, W);
        cur_doc.state = DOC_SAVED;
        ui_state.view_w = W;
        ui_state.view_h = H;
        ui_state.origin_x = ui_state.origin_y = 0; // canvas cells are image pixels
        undo_reset();
        brush_settings_defaults(&brush_settings);
        brush_settings.size = 3;
        ui_set_current_colour(2);
        // The brush panel floating over the canvas.
        uint8_t *slot = main_prefs + MP_PANELS + 11 * PANEL_SIZE;
        slot[0] = 60, slot[1] = 0, slot[2] = 60, slot[3] = 0;
        slot[PANEL_FLAGS] = 0;
        brush_panel(3);
        panel = ui_state.paint_options_panel;
        xw_drain();
    }
    void TearDown() override
    {
        brush_panel(4);
        dpy_headless_set_idle(nullptr);
        XwFlushEvents(0, 0);
        doc_free();
        CanvasTest::TearDown();
    }
    // A click on a window: for the panel, on its background between its controls.
    static void click_on(XwWin *w)
    {
        DpyRect r = dpy_get_screen_client(w->native);
        xw_click(r.x + 150, r.y + 134);
    }
    void click_canvas(int x, int y)
    {
        int sx, sy;
        screen_of(x, y, &sx, &sy);
        xw_click(sx, sy);
    }
    static void select(int id) { XwCheckMenuRadio(menu_find_submenu(id), 0, 0, id); }
};

// The panel's background, and a window that passes its presses on.
TEST_F(ToolPressTest, OtherWindowsLeaveTheDesign)
{
    ASSERT_NE(panel, nullptr);
    XwWin *other = xw_popup(80, 50, 200, 150);
    const DpyRect cr = dpy_get_screen_client(ui_state.canvas->native);
    for (XwWin *w : {panel, other}) {
        const DpyRect r = dpy_get_screen_client(w->native);
        ASSERT_LT(r.x + 150, cr.x + W); // the clicks land where the design lies below
        ASSERT_LT(r.y + 134, cr.y + H);
    }
    XwShowWindow(other, 0);
    const auto before = pixels();
    struct Case {
        const char *what;
        void (*tool)();
        int clicks;
    };
    for (XwWin *w : {panel, other}) {
        XwShowWindow(other, w == other);
        xw_drain();
        for (Case c : {Case{"fill", flood_tool, 1}, Case{"rectangle", shape_rect_tool, 2}, Case{"paint", paint_tool, 1}}) {
            SCOPED_TRACE(std::string(c.what) + (w == panel ? " on the panel" : " on another window"));
            for (int i = 0; i < c.clicks; i++)
                click_on(w);
            c.tool();
            EXPECT_EQ(pixels(), before);
            EXPECT_EQ(undo_counts[UNDO_STACK], 0);
        }
    }
    XwDestroyWindow(other);
    xw_drain();
    // Clicks on the canvas itself do draw.
    brush_panel(4);
    xw_drain();
    click_canvas(40, 40);
    click_canvas(80, 70);
    shape_rect_tool();
    EXPECT_EQ(seg_get_pixel(&cur_doc, 40, 60), 2u);
    click_canvas(150, 150);
    flood_tool();
    EXPECT_EQ(seg_get_pixel(&cur_doc, 150, 150), 2u);
}

TEST_F(ToolPressTest, LineUntilChangeTakesKeysOverTheCanvasOnly)
{
    select(147);
    const auto before = pixels();
    const DpyRect r = dpy_get_screen_client(panel->native);
    dpy_headless_mouse_move(r.x + 150, r.y + 134);
    dpy_headless_char('6');
    shape_line_tool();
    EXPECT_EQ(pixels(), before);
    int sx, sy;
    screen_of(20, 180, &sx, &sy);
    dpy_headless_mouse_move(sx, sy);
    dpy_headless_char('6');
    shape_line_tool();
    EXPECT_EQ(seg_get_pixel(&cur_doc, 180, 200), 2u);
    select(145);
}

} // namespace
