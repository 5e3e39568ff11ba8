// The separation and Screens tools driven headless by injected pointer input and picks:
// the drawn wheel and diagram windows, the list panel's swatch and the colour list picks;
// and the drop-watcher's colour button.
#include "libs/xw/tests/xw_fixture.h"
#include "libs/colour/convert.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/curve.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/printing/ui/dropwatcher.h"
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "varonte/shell/input.h"
#include "varonte/shell/command.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/tests/canvas_fixture.h"
#include "varonte/colourtools/picker.h"
#include "libs/colour/tests/screen_fixture.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/lut.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasDocEnv);

XwWin *front() { return XwFindWindow(dpy_get_foreground()); }
void step(std::function<void()> f) { xw_script().push_back(std::move(f)); }
// A toolbar button of the running tool.
void tool(int id)
{
    step([=] {
        menu_forward(id);
        XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
    });
}
void pick(int index)
{
    step([=] {
        ui_state.current_colour = index;
        XwPostEvent(nullptr, EV_APP_CURRENT_COLOR, 0, 0, 0);
    });
}
// A left-button drag in window w (client coordinates) through the given points.
void drag(XwWin *(*w)(), std::vector<std::pair<int, int>> points)
{
    for (size_t i = 0; i < points.size(); i++) {
        auto [x, y] = points[i];
        step([=] {
            DpyRect c = dpy_get_screen_client(w()->native);
            dpy_headless_mouse_move(c.x + x, c.y + y);
            if (i == 0)
                dpy_headless_button(1, 1);
        });
    }
    step([] { dpy_headless_button(1, 0); });
}
const SeparationRecord &rec() { return sep_records[sep_current]; }

class SepToolTest : public CanvasTest {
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
    // An indexed design of 12 colours at the hues 0, 30, ... 330.
    void hues()
    {
        make_doc(16, 2, 12);
        std::vector<uint32_t> row(size_t(SEG_PIXELS) * size_t(cur_doc.segs_per_row));
        for (int y = 0; y < 2; y++) {
            for (int x = 0; x < 16; x++)
                row[size_t(x)] = uint32_t((x + y) % 12);
            seg_store_row(y, -1, row.data());
        }
        for (int i = 0; i < 12; i++) {
            float r, g, b;
            color_hsv_to_rgb(float(i) / 12, 1, 1, r, g, b);
            cur_doc.palette[i] = {0, uint8_t(std::lround(r * 255)), uint8_t(std::lround(g * 255)),
                                  uint8_t(std::lround(b * 255))};
        }
        pal_hsv_table_free();
        cur_doc.state = DOC_SAVED;
        // Fewer than 47 colours: go on to the tool instead of one layer per colour.
        step([] { xw_press_box_button(1); });
    }
};

} // namespace

TEST_F(SepToolTest, WheelDragsWidthPastTheOppositeSideAndThenTheHue)
{
    hues();
    tool(SEP_ID_WHEEL);
    step([] {
        ASSERT_NE(sep_method_window(), nullptr);
        EXPECT_EQ(rec().wheel.width, 5); // 0 opens as 5
    });
    // The width line at 5 degrees, dragged to 191 degrees: 360 - 191.
    drag(sep_method_window, {{137, 87}, {100, 80}, {27, 72}});
    step([] { EXPECT_EQ(rec().wheel.width, 169); });
    // The hue line's end, dragged a quarter turn clockwise.
    drag(sep_method_window, {{147, 82}, {82, 147}});
    step([] {
        const SeparationRecord &r = rec();
        EXPECT_EQ(r.wheel.hue, 90);
        EXPECT_EQ(r.wheel.width, 169);
        EXPECT_EQ(r.color, 0x7F00FFu); // HSV(0.75, 1, 1)
        EXPECT_EQ(sep_items.size(), 12u);
    });
    // A width line (at 259 degrees) back to 119 degrees: the far hues drop out.
    drag(sep_method_window, {{72, 28}, {55, 130}});
    step([] {
        EXPECT_EQ(rec().wheel.width, 29);
        std::vector<int> listed;
        for (const SepItem &s : sep_items)
            listed.push_back(s.index);
        EXPECT_EQ(listed, (std::vector<int>{0, 7, 8, 9, 10, 11})); // within 90 degrees of 270
        EXPECT_EQ(sep_grey[3], 255);
    });
    tool(SEP_ID_OK);
    EXPECT_EQ(sep_separate_command(0), 1);
    EXPECT_TRUE(xw_script().empty());
}

TEST_F(SepToolTest, DiagramHandleDragAndHueTurn)
{
    hues();
    tool(SEP_ID_DIAGRAM);
    static int w, centre;
    step([] {
        ASSERT_NE(sep_method_window(), nullptr);
        w = sep_method_window()->w - 22;
        centre = 11 + w / 2;
        EXPECT_EQ(rec().diagram.h0, 0);
        EXPECT_EQ(rec().diagram.hue[3], 10);
    });
    // The outer high hue handle on the band's lower edge, dragged right.
    step([] {
        DpyRect c = dpy_get_screen_client(sep_method_window()->native);
        dpy_headless_mouse_move(c.x + centre + 10 * w / 359, c.y + 48);
        dpy_headless_button(1, 1);
    });
    step([] {
        DpyRect c = dpy_get_screen_client(sep_method_window()->native);
        dpy_headless_mouse_move(c.x + centre + 40 * w / 360, c.y + 48);
    });
    step([] { dpy_headless_button(1, 0); });
    step([] {
        EXPECT_EQ(rec().diagram.hue[3], 40 * w / 360 * 360 / w);
        // Hue 30 on the ramp from the inner 5 to the outer offset.
        const int outer = rec().diagram.hue[3];
        auto it = std::find_if(sep_items.begin(), sep_items.end(), [](const SepItem &s) { return s.index == 1; });
        ASSERT_NE(it, sep_items.end());
        EXPECT_EQ(it->value, int(255.0 * (outer - 30) / (outer - 5)));
    });
    // Elsewhere in the hue band a drag to the left turns the reference hue.
    drag(sep_method_window, {{100, 20}, {37, 20}});
    step([] {
        const SepDiagramParams &p = rec().diagram;
        EXPECT_EQ(p.h0, 63 * 359 / w);
        float r, g, b;
        color_hsv_to_rgb(p.h0 / 359.0f, 1, 1, r, g, b);
        EXPECT_EQ(rec().color, uint32_t(int(255 * r)) << 16 | uint32_t(int(255 * g)) << 8 | uint32_t(int(255 * b)));
        EXPECT_TRUE(std::any_of(sep_items.begin(), sep_items.end(), [](const SepItem &s) { return s.index == 2; }));
    });
    tool(SEP_ID_OK);
    EXPECT_EQ(sep_separate_command(0), 1);
    EXPECT_TRUE(xw_script().empty());
}

TEST_F(SepToolTest, SectorColourButtonChoosesTheChannel)
{
    hues();
    tool(SEP_ID_SECTORS);
    step([] { xw_click_win(XwFindChild(sep_method_window(), 13)); });
    step([] {
        for (int k : {DPY_VK_DOWN, DPY_VK_DOWN, DPY_VK_DOWN, DPY_VK_DOWN, DPY_VK_DOWN, DPY_VK_RETURN})
            dpy_headless_key(k, 1), dpy_headless_key(k, 0);
    });
    step([] {
        EXPECT_EQ(rec().sectors.channel, 4); // G'
        EXPECT_EQ(rec().color, 0x00FF00u);
        EXPECT_EQ(XwGetValue(XwFindChild(sep_method_window(), 13)), 0x00FF00);
        std::vector<int> listed;
        for (const SepItem &s : sep_items)
            listed.push_back(s.index);
        EXPECT_EQ(listed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7})); // some green: hues 30 to 210
    });
    tool(SEP_ID_OK);
    EXPECT_EQ(sep_separate_command(0), 1);
    EXPECT_TRUE(xw_script().empty());
}

TEST_F(SepToolTest, ListPicksToggleAndTheSwatchRunsThePicker)
{
    hues();
    pick(3);
    step([] {
        EXPECT_EQ(sep_selected[3], 1);
        EXPECT_EQ(rec().color, 0x80FF00u); // the mean of the one selected colour
    });
    // The swatch of record 1: the picker set to hue 120 and accepted.
    step([] {
        DpyRect c = dpy_get_screen_client(sep_list_window()->native);
        xw_click(c.x + SEP_LIST_SWATCH_X + 5, c.y + SEP_LIST_TOP + 8);
    });
    step([] {
        XwWin *field = XwFindChild(front(), 455);
        XwSetText(field, "120");
        XwSetFocus(field);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    step([] { xw_click_win(XwFindChild(front(), 185)); });
    pick(3);
    step([] {
        EXPECT_EQ(sep_selected[3], 0);
        EXPECT_EQ(rec().color, 0x00FF00u);
        EXPECT_EQ(rec().user_color, 1);
    });
    tool(SEP_ID_OK);
    EXPECT_EQ(sep_separate_command(0), 1);
    EXPECT_TRUE(xw_script().empty());
}

TEST_F(SepToolTest, ToneCurveTravelsInItsFileAndADamagedFileIsRefused)
{
    hues();
    pick(3);
    tool(SEP_ID_TONE);
    // A point added in the editor.
    step([] {
        ASSERT_NE(crv.window, nullptr);
        crv_set_mode(1);
        crv_add_point(128, 200);
        crv_compute();
        XwPostEvent(ui_state.main_window, EV_APP_CURVE_CHANGED, 0, 0, 0);
    });
    tool(SEP_ID_TONE); // closed
    step([] { memset(sep_records[0].tone_map, 0, 256); });
    tool(SEP_ID_TONE); // opened again from the file
    step([] {
        EXPECT_EQ(crv.count, 3); // with the two ends
        EXPECT_EQ(rec().tone_map[128], 200);
        FILE *f = fopen(rec().curve_file, "wb");
        ASSERT_NE(f, nullptr);
        fputs("NTRP 1 3\n0 0 500", f); // a point short
        fclose(f);
    });
    tool(SEP_ID_TONE);
    tool(SEP_ID_TONE);
    step([] {
        // The error box over the editor; the tone map stays as the selection file gave it.
        EXPECT_NE(front(), crv.window);
        EXPECT_NE(front(), ui_state.main_window);
        xw_press_box_button(0);
    });
    step([] { EXPECT_EQ(rec().tone_map[128], 200); });
    tool(SEP_ID_OK);
    EXPECT_EQ(sep_separate_command(0), 1);
    EXPECT_TRUE(xw_script().empty());
}

TEST_F(SepToolTest, ScreensToolTogglesPickedColours)
{
    hues();
    xw_script().clear(); // no question here
    pick(2);
    step([] {
        EXPECT_EQ(sep_selected[2], 1);
        EXPECT_EQ(sep_screens.selected_any, 1);
    });
    pick(2);
    step([] { EXPECT_EQ(sep_screens.selected_any, 0); });
    tool(SEP_SCR_LEAVE); // nothing selected: no question
    sep_screens_tool();
    EXPECT_EQ(sep_screens.running, 0);
    EXPECT_TRUE(xw_script().empty());
}

// The halftone preview of a design of 300 colours inks the colours past index 255 too,
// with the same dots as the screened export.
TEST_F(SepToolTest, ScreensPreviewInksEveryColourAsTheExportDoes)
{
    make_doc(40, 8, 300);
    Document &d = cur_doc;
    for (int i = 0; i < 300; i++)
        d.palette[i] = {0, 255, 255, 255};
    d.palette[299] = {0, 0, 0, 0};       // full ink
    d.palette[280] = {0, 128, 128, 128}; // half
    d.palette[200] = {0, 0, 0, 0};
    std::vector<uint32_t> row(size_t(SEG_PIXELS) * size_t(d.segs_per_row));
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 40; x++)
            row[size_t(x)] = x < 10 ? 299 : x < 20 ? 280 : x < 30 ? 200 : 7;
        seg_store_row(y, -1, row.data());
    }
    d.x_res = d.y_res = 10;
    lut_update(LUT_BUILD);
    view_update_limits();
    ui_state.origin_x = ui_state.origin_y = 0; // the design at the canvas's corner, 1:1
    ScreenRecord *screen = screen_ramp_4x4();
    ASSERT_NE(screen, nullptr);
    ScreenRecord *saved = current_screen;
    current_screen = screen;
    const std::string path = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/screened300.tif";
    std::vector<uint32_t> preview;
    xw_script().clear();
    pick(299);
    pick(280);
    pick(200);
    tool(SEP_SCR_GREY);
    step([&] {
        const uint32_t *st = view_shown_store();
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 40; x++)
                preview.push_back(st[size_t(y) * size_t(view_canvas_w) + size_t(x)] & 0xFFFFFF);
        EXPECT_EQ(sep_export_screened(path.c_str(), 0, 0), 0);
    });
    tool(SEP_SCR_CLEAR);
    tool(SEP_SCR_LEAVE);
    sep_screens_tool();
    EXPECT_TRUE(xw_script().empty());
    current_screen = saved;
    screen_free(screen);

    ASSERT_EQ(preview.size(), 320u);
    UfxHandle in = UFX_Open(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->info->width, 40);
    ASSERT_EQ(in->info->height, 8);
    std::vector<uint32_t> dots(40);
    int inked[4] = {};
    for (int y = 0; y < 8; y++) {
        ASSERT_EQ(UFX_ReadIndexLine(in, y, dots.data()), 0);
        for (int x = 0; x < 40; x++) {
            EXPECT_EQ(preview[size_t(y * 40 + x)], dots[size_t(x)] ? 0u : 0xFFFFFFu) << x << ", " << y;
            inked[x / 10] += dots[size_t(x)] != 0;
        }
    }
    UFX_Close(in);
    EXPECT_EQ(inked[0], 80); // colour 299: every pixel
    EXPECT_EQ(inked[1], 40); // colour 280: half
    EXPECT_EQ(inked[2], 80); // colour 200
    EXPECT_EQ(inked[3], 0);  // not selected
}

// The polygon method draws on an overlay level of its own with the picking cursor; the
// compare button shows the design as it was beside the preview; leaving puts back the
// cursor and the level and closes the compare view.
TEST_F(SepToolTest, PolygonLevelPickingCursorAndCompare)
{
    hues();
    overlay_brush_cursor(1, 0, 0, 0);
    static int level0, mode0;
    static DpyCursor *cursor0;
    level0 = ui_state.overlay_level, mode0 = overlay_brush_mode(), cursor0 = ui_state.canvas->cursor;
    step([] {
        ASSERT_EQ(rec().method, SEP_POLYGON);
        EXPECT_EQ(ui_state.overlay_level, level0 + 1);
        EXPECT_EQ(overlay_brush_mode() & BC_KIND_MASK, BC_PICK & BC_KIND_MASK);
        EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED);
    });
    tool(SEP_ID_COMPARE);
    step([] {
        EXPECT_EQ(ui_state.compare_mode, COMPARE_SNAPSHOT);
        XwWin *b = XwFindToolbarItem(ui_state.main_window, SEP_ID_COMPARE);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(XwGetValue(b), 0); // pressed
        // the other methods stay choosable beside the pressed one
        for (int id = SEP_ID_POLYGON; id <= SEP_ID_DIAGRAM; id++) {
            XwWin *m = XwFindToolbarItem(ui_state.main_window, id);
            ASSERT_NE(m, nullptr);
            EXPECT_TRUE(m->enabled) << id;
            EXPECT_EQ(XwGetValue(m) != 0, id == SEP_ID_POLYGON) << id;
        }
    });
    tool(SEP_ID_COMPARE);
    step([] { EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED); });
    tool(SEP_ID_COMPARE);
    tool(SEP_ID_WHEEL); // another method: the polygon's level goes
    step([] {
        EXPECT_EQ(ui_state.overlay_level, level0);
        EXPECT_EQ(ui_state.compare_mode, COMPARE_SNAPSHOT);
    });
    tool(SEP_ID_POLYGON);
    step([] { EXPECT_EQ(ui_state.overlay_level, level0 + 1); });
    tool(SEP_ID_OK);
    EXPECT_EQ(sep_separate_command(0), 1);
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(ui_state.overlay_level, level0);
    EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED);
    EXPECT_EQ(overlay_brush_mode(), mode0);
    EXPECT_EQ(ui_state.canvas->cursor, cursor0);
}

// The Screens tool's density curve shows in the colour information panel; leaving the
// tool gives the canvas its cursor back.
TEST_F(SepToolTest, ScreensDensityInTheInfoPanelAndTheCursorBack)
{
    hues();
    xw_script().clear(); // no question here
    overlay_brush_cursor(1, 0, 0, 0);
    static int mode0;
    static DpyCursor *cursor0;
    mode0 = overlay_brush_mode(), cursor0 = ui_state.canvas->cursor;
    pick(2);
    pick(5); // two colours: a curve of two points
    step([] {
        XwWin *density = XwFindToolbarItem(ui_state.main_window, SEP_SCR_DENSITY);
        ASSERT_NE(density, nullptr);
        EXPECT_TRUE(density->enabled);
        EXPECT_EQ(XwGetValue(density), 0);
    });
    tool(SEP_SCR_DENSITY);
    step([] {
        ASSERT_NE(crv.window, nullptr);
        EXPECT_EQ(sep_screens.density_mode, 1);
        XwWin *density = XwFindToolbarItem(ui_state.main_window, SEP_SCR_DENSITY);
        EXPECT_TRUE(density->enabled);
        EXPECT_NE(XwGetValue(density), 0); // pressed
        EXPECT_EQ(colinfo_source(), 1);
        EXPECT_EQ(overlay_brush_mode() & BC_KIND_MASK, BC_PICK & BC_KIND_MASK);
    });
    tool(SEP_SCR_DENSITY);
    step([] { EXPECT_EQ(colinfo_source(), 3); }); // by the image mode again
    tool(SEP_SCR_DENSITY);
    step([] { EXPECT_EQ(colinfo_source(), 1); });
    tool(SEP_SCR_CLEAR); // leaves the density mode and the selection
    tool(SEP_SCR_LEAVE);
    sep_screens_tool();
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(sep_screens.running, 0);
    EXPECT_EQ(colinfo_source(), 3);
    EXPECT_EQ(overlay_brush_mode(), mode0);
    EXPECT_EQ(ui_state.canvas->cursor, cursor0);
}

TEST_F(SepToolTest, DropWatcherColourButtonSetsThePaintColour)
{
    hues();
    xw_script().clear();
    paint_colour.colour = 0;
    step([] {
        for (int k : {DPY_VK_DOWN, DPY_VK_DOWN, DPY_VK_DOWN, DPY_VK_RETURN})
            dpy_headless_key(k, 1), dpy_headless_key(k, 0);
    });
    dropwatcher_command(678);
    EXPECT_EQ(paint_colour.colour, 2);
    EXPECT_TRUE(xw_script().empty());
}
