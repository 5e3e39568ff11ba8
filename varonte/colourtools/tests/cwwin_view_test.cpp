// The canvas around the colourway editor, headless: the design shows again, in its own
// colours, as soon as the editor has closed.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tests/canvas_fixture.h"
#include "varonte/shell/view.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasDocEnv);

class CwView : public CanvasTest {
  protected:
    void SetUp() override
    {
        canvas(200, 150);
        xw_script().clear();
    }
    void TearDown() override
    {
        xw_script().clear();
        xw_drain();
        CanvasTest::TearDown();
    }
};

// Closed by its close box or by its Close button, the editor leaves the canvas showing
// the design in its palette colours, also when a docked panel it reopens lays the main
// window out again.
TEST_F(CwView, DesignShowsAgainWhenTheEditorCloses)
{
    const int W = 40, H = 30, N = 4;
    make_doc(W, H, N);
    std::vector<uint32_t> row(size_t(SEG_PIXELS) * size_t(cur_doc.segs_per_row));
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++)
            row[size_t(x)] = uint32_t((x / 10 + y / 10) % N);
        for (int c = 0; c < cur_doc.segs_per_row; c++) {
            free_i(cur_doc.rows[y][c]);
            seg_store_row(y, c, row.data() + size_t(c) * SEG_PIXELS);
        }
    }
    for (int i = 0; i < N; i++)
        cur_doc.palette[i] = {0, uint8_t(40 + i * 50), uint8_t(200 - i * 30), uint8_t(i * 60)};
    cur_doc.state = DOC_SAVED;
    lut_update(0xe0);
    view_update_limits();
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.origin_x = ui_state.origin_y = 0;
    view_refresh(0);
    // A docked colour list: the editor closes it and opens it again when it ends, and the
    // main window is laid out anew each time.
    main_prefs[MP_PANELS + 10 * PANEL_SIZE + PANEL_FLAGS] |= 4; // panel 10: the colour list
    main_prefs[MP_VIEW] |= VIEW_TOOLBAR;
    palwin_proc(3);
    ASSERT_NE(ui_state.colour_list_panel, nullptr);
    // The canvas as it shows the design, in each of the palette colours.
    const std::vector<uint32_t> design(top(), top() + size_t(view_canvas_w) * size_t(view_canvas_h));
    for (int i = 0; i < N; i++) {
        const PaletteEntry &p = cur_doc.palette[i];
        const uint32_t rgb = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
        ASSERT_GT(std::count_if(design.begin(), design.end(), [rgb](uint32_t c) { return (c & 0xFFFFFF) == rgb; }), 0)
            << i;
    }
    auto shows_design = [&] {
        int wrong = 0;
        for (size_t k = 0; k < design.size(); k++)
            wrong += (top()[k] & 0xFFFFFF) != (design[k] & 0xFFFFFF);
        return wrong;
    };
    // The main window hands its toolbar's choices to the installed table's owner.
    ui_state.main_window->callback = [](int type) {
        if (type != EV_TOOLBARSELECT)
            return type;
        menu_forward(XwCurrentEvent.id);
        return 0;
    };
    for (int close_button : {0, 1}) {
        SCOPED_TRACE(close_button);
        xw_script().push_back([close_button] {
            if (close_button)
                xw_click_win(XwFindToolbarItem(ui_state.main_window, 186));
            else
                XwPostEvent(cw_editor.window, EV_KILLWIN, 0, 0, 0);
        });
        command_set(90, 0);
        cw_window_proc(3);
        EXPECT_EQ(cw_editor.window, nullptr);
        EXPECT_NE(command_get(), 90);
        xw_drain();
        EXPECT_EQ(shows_design(), 0);
    }
    ui_state.main_window->callback = nullptr;
    palwin_proc(4);
}

} // namespace
