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
#include "varonte/editing/brush_panel.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tests/canvas_fixture.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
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

// Closed by its close box or by its Close button, the editor leaves the screen showing the
// design in its palette colours, whichever panels it closed and opens again (each closed,
// docked or floating): a docked one lays the main window out anew as it opens.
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
    main_prefs[MP_VIEW] |= VIEW_TOOLBAR;
    // The canvas as the main window makes it: grey, repainted from the view on exposure.
    uint32_t grey = 0x808080;
    XwSetBackground(ui_state.canvas, &grey, 1, 1);
    ui_state.canvas->callback = view_canvas_proc;
    // Wrong pixels of the canvas as the screen shows it: each cell of the design in its palette
    // colour, and the whole design in view.
    auto wrong_pixels = [&] {
        int wrong = 0, cells = 0;
        for (int y = 0; y < view_canvas_h; y++)
            for (int x = 0; x < view_canvas_w; x++) {
                const int32_t i = view_index_at(x, y);
                if (i < 0)
                    continue;
                const PaletteEntry &p = cur_doc.palette[i];
                cells++;
                wrong += (dpy_read_pixel(ui_state.canvas->native, x, y) & 0xFFFFFF) !=
                         (uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
            }
        return wrong + std::abs(cells - W * H);
    };
    // The main window hands its toolbar's choices to the installed table's owner.
    ui_state.main_window->callback = [](int type) {
        if (type != EV_TOOLBARSELECT)
            return type;
        menu_forward(XwCurrentEvent.id);
        return 0;
    };
    // Panels: the measuring panel (4), the colour list (10), paint options (11), with
    // their docked bits; 0 closed, 1 docked, 2 floating.
    struct Panel {
        int slot;
        uint8_t docked_bit;
        XwWin *UiState::*win;
        void (*open)(int request);
    };
    const Panel panels[] = {
        {4, 1, &UiState::measure_panel, [](int r) { measure_proc(r, 0); }},
        {10, 4, &UiState::colour_list_panel, [](int r) { palwin_proc(r); }},
        {11, 1, &UiState::paint_options_panel, [](int r) { brush_panel(r); }},
    };
    for (int states = 0; states < 27; states++) {
        const int state[3] = {states % 3, states / 3 % 3, states / 9};
        SCOPED_TRACE(testing::Message() << "measure " << state[0] << " list " << state[1] << " paint " << state[2]);
        for (int k = 0; k < 3; k++) {
            uint8_t &flags = main_prefs[MP_PANELS + panels[k].slot * PANEL_SIZE + PANEL_FLAGS];
            flags = uint8_t(state[k] == 1 ? flags | panels[k].docked_bit : flags & ~panels[k].docked_bit);
            if (state[k])
                panels[k].open(3);
            ASSERT_EQ(ui_state.*panels[k].win != nullptr, state[k] != 0);
        }
        mainwin_layout();
        xw_drain();
        ASSERT_EQ(wrong_pixels(), 0) << "before the editor";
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
            EXPECT_EQ(wrong_pixels(), 0);
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(ui_state.*panels[k].win != nullptr, state[k] != 0) << k;
        }
        for (const Panel &p : panels)
            p.open(4);
    }
    ui_state.main_window->callback = nullptr;
    ui_state.canvas->callback = nullptr;
}

} // namespace
