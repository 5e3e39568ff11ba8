// The floating objects' mapping dialog driven headless by injected pointer and key input:
// pairs typed into its fields, colours picked on the canvas, in the colour list and in a
// colour picker, and the colour lists of its swatch buttons.
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_internal.h"
#include "object_view_fixture.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/document/line.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/editing/object_ui.h"
#include "varonte/editing/object_view.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

// The dialog ends when nothing more is to come.
int input_next_event()
{
    int t = XwNextEvent(0);
    return t == EV_SENTINEL ? EV_APP_COMMAND : input_global_keys();
}

namespace {

std::string text_of(XwWin *dlg, int id)
{
    char buf[XW_TEXT_SIZE] = "";
    if (XwWin *w = XwFindChild(dlg, id))
        XwGetText(w, buf);
    return buf;
}

// Twelve design colours in columns 25 pixels wide; the last four are the object's,
// appended to the design's eight.
class MappingDialog : public CanvasTest {
  protected:
    TestObject obj;
    XwWin *dlg = nullptr;
    void SetUp() override
    {
        canvas(300, 200);
        make_doc(300, 200, 12, 8);
        for (int i = 0; i < 12; i++)
            cur_doc.palette[i] = PaletteEntry{0, uint8_t(20 * i), uint8_t(100 + 10 * i), uint8_t(250 - 20 * i)};
        std::vector<uint32_t> row(300);
        for (int x = 0; x < 300; x++)
            row[size_t(x)] = uint32_t(x / 25 % 12);
        for (int y = 0; y < 200; y++)
            line_put(row.data(), y, 0, 300);
        view_update_limits();
        ui_state.zoom_in = ui_state.zoom_out = 1;
        ui_state.origin_x = ui_state.origin_y = 0;
        view_refresh(0);
        dpy_headless_set_idle(xw_idle_sentinel);
        obj.make(0, 30, 20, 150, 150, stripes);
        obj_table[0].obj.index_offset = 8;
        obj_count = 1;
        obj_current = 0;
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        xw_script().clear();
        XwFlushEvents(0, 0);
        Document &o = obj_table[0];
        for (int i = 0; o.obj.map_lists && i < o.obj.map_list_count; i++)
            free(o.obj.map_lists[i]);
        free(o.obj.map_lists);
        obj_count = 0;
        obj_current = -1;
        o = Document{};
        doc_free();
        CanvasTest::TearDown();
    }
    // Steps played while the dialog waits; the first finds the dialog.
    void step(std::function<void()> f)
    {
        xw_script().push_back([this, f] {
            if (!dlg)
                dlg = obj_mapping_window();
            f();
        });
    }
    // Keys as the user types them into the focused field, ended by Return.
    static void type(const char *text)
    {
        for (const char *p = text; *p; p++)
            dpy_headless_char(*p);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    }
    // A click into the field, the keys once the click has given it the focus.
    void type_into(int id, const char *text)
    {
        xw_click_win(XwFindChild(dlg, id));
        xw_script().push_front([text] { type(text); });
    }
    void click_canvas(int x, int y)
    {
        int sx, sy;
        screen_of(x, y, &sx, &sy);
        xw_click(sx, sy);
    }
    void close() { step([this] { xw_click_win(XwFindChild(dlg, 126)); }); }
    // The pairs of object colour c's list.
    std::vector<std::pair<uint32_t, uint32_t>> pairs(int c)
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        const Document &o = obj_table[0];
        const uint32_t *list = o.obj.map_lists && c < o.obj.map_list_count ? o.obj.map_lists[c] : nullptr;
        for (int k = 0; k < obj_map_pairs(list); k++)
            v.push_back({list[2 * k], list[2 * k + 1]});
        return v;
    }
    void run(int colour, int column = 0)
    {
        dpy_headless_mouse_move(400, 300);
        XwCurrentEvent.x = 400;
        obj_mapping_dialog(3, colour, column);
    }
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The object-colour field shows design numbers (its first colour is design colour 9):
// typing back a shown number selects that colour, the first one too; each completed pair
// moves on to the next position of the list.
TEST_F(MappingDialog, TypedNumbersSelectTheColourShownAndFillTheList)
{
    std::string shown;
    step([&] {
        shown = text_of(dlg, 73);
        type_into(73, "9"); // object colour 0
    });
    step([] { type("3"); });
    step([] { type("5"); });
    step([] { type("4"); });
    step([] { type("x"); }); // any other text: the average
    step([&] { type_into(73, "10"); });
    step([] { type("*"); });
    step([] { type("6"); });
    close();
    run(2);
    EXPECT_EQ(shown, "11");
    EXPECT_EQ(pairs(0), (Pairs{{2, 4}, {3, OBJ_MAP_ANY}}));
    EXPECT_EQ(pairs(1), (Pairs{{OBJ_MAP_ANY, 5}}));
    EXPECT_EQ(pairs(2), Pairs{});
}

// Picks fill the field that has the focus: a click on the canvas, a colour of the colour
// list (its event with the current colour), a colour picker's colour appended to the
// palette as a result; in the object field only the object's own colours count.
TEST_F(MappingDialog, PickedColoursFillThePair)
{
    const int beeps = dpy_headless_beeps();
    step([&] { click_canvas(3 * 25 + 5, 10); }); // design colour 3
    step([] {
        ui_state.current_colour = 7; // as the colour list reports a click on row 7
        XwPostEvent(ui_state.main_window, EV_APP_CURRENT_COLOR, 0, 0, 0);
    });
    step([] {
        color_current = ColorEntry{};
        color_current.r = 1, color_current.g = 2, color_current.b = 3;
        XwPostEvent(ui_state.main_window, EV_APP_COLOR_CHOSEN, 0, 0, 0); // in the design field: refused
    });
    step([&] { click_canvas(1 * 25 + 5, 60); });
    step([] { XwPostEvent(ui_state.main_window, EV_APP_COLOR_CHOSEN, 0, 0, 0); });
    step([&] { xw_click_win(XwFindChild(dlg, 73)); });
    step([&] { click_canvas(4 * 25 + 5, 10); }); // not the object's: refused
    step([&] { click_canvas(9 * 25 + 5, 10); }); // the object's colour 1
    step([&] { click_canvas(6 * 25 + 5, 10); });
    step([&] { click_canvas(10 * 25 + 5, 10); });
    close();
    run(2);
    EXPECT_EQ(pairs(2), (Pairs{{3, 7}, {1, 12}}));
    ASSERT_EQ(cur_doc.colours, 13);
    EXPECT_EQ(cur_doc.palette[12].r, 1);
    EXPECT_EQ(cur_doc.palette[12].b, 3);
    EXPECT_EQ(pairs(1), (Pairs{{6, 10}}));
    EXPECT_EQ(dpy_headless_beeps() - beeps, 2);
}

// The swatch buttons' lists: the object's colours (67), the design's own colours without
// those the object appended (68), every design colour (69); the choice goes into the pair.
TEST_F(MappingDialog, SwatchListsTakeEffect)
{
    EXPECT_EQ(obj_map_design_colours(), 8);
    const int line = XwFontNormal->ascent + XwFontNormal->descent + 6;
    auto choose = [&](int id, int k) {
        step([this, id] { xw_click_win(XwFindChild(dlg, id)); });
        step([this, id, k, line] {
            DpyRect r = dpy_get_screen_client(XwFindChild(dlg, id)->native);
            xw_click(r.x + r.w / 2 + 10, r.y + r.h / 2 + 3 + k * line + line / 2);
        });
    };
    choose(67, 3);  // object colour 3
    choose(68, 6);  // design colour 6
    choose(69, 10); // design colour 10
    choose(68, 9);  // past the design's own colours: nothing chosen
    choose(69, 2);  // no design colour yet: refused
    close();
    run(0);
    EXPECT_EQ(pairs(3), (Pairs{{6, 10}}));
    EXPECT_EQ(pairs(0), Pairs{});
}

} // namespace

// Never placed before, the object colour panel and the tray open apart; the grey ramp
// opens by the pointer wherever the pointer is.
TEST_F(MappingDialog, PanelsOpenApartAndTheRampByThePointer)
{
    obj_colour_panel(3);
    obj_tray_window(3);
    xw_drain();
    ASSERT_NE(obj_colour_panel_window(), nullptr);
    ASSERT_NE(obj_tray_handle(), nullptr);
    const DpyRect a = dpy_get_frame_rect(obj_colour_panel_window()->native);
    const DpyRect b = dpy_get_frame_rect(obj_tray_handle()->native);
    const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
    EXPECT_TRUE(apart) << a.x << "," << a.y << " " << a.w << "x" << a.h << " / " << b.x << "," << b.y << " " << b.w
                       << "x" << b.h;
    obj_tray_window(4);
    obj_colour_panel(4);
    xw_drain();

    dpy_headless_mouse_move(600, 500);
    xw_drain();
    DpyRect ramp{};
    xw_script().push_back([&] {
        // the ramp's window: by the pointer, or else wherever it went
        XwWin *w = nullptr;
        const int spots[2][2] = {{600, 455}, {270, 40}};
        for (const auto &at : spots)
            if (XwWin *hit = XwFindWindow(dpy_top_level(dpy_window_from_point(at[0], at[1]))))
                if (!w && XwFindChild(hit, 126))
                    w = hit;
        ASSERT_NE(w, nullptr);
        ramp = dpy_get_frame_rect(w->native);
        xw_click_win(XwFindChild(w, 126));
    });
    obj_colour_dialog(0);
    EXPECT_LT(std::abs(ramp.x + ramp.w / 2 - 600), 60) << ramp.x;
    EXPECT_LT(std::abs(ramp.y + ramp.h / 2 - 500), 120) << ramp.y;
}
