// The design rewrites' input on the headless canvas: the band's typed width (limited
// when removing, a cancelled dialog going back to the pointer), the right button taking
// back a whole stroke of a band's path, and the crop-at-point chooser's pictures.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/lut.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/transform_ui.h"
#include <cmath>
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/tests/canvas_fixture.h"

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

namespace {

constexpr uint32_t RIGHT_RGB = 0x1E64C8;

XwWin *front() { return XwFindWindow(dpy_get_foreground()); }

class TransformInputTest : public CanvasTest {
  protected:
    void SetUp() override
    {
        canvas(200, 150);
        dpy_headless_set_idle(xw_idle_sentinel);
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        XwFlushEvents(0, 0);
        doc_free();
        CanvasTest::TearDown();
    }
    // A w x h design, colour 1 left of column w / 2 and colour 3 right of it; colour 2 current.
    void design(int w, int h)
    {
        make_doc(w, h, 4);
        cur_doc.palette[1] = {0, 0xC8, 0x1E, 0x1E};
        cur_doc.palette[2] = {0, 0x28, 0xA0, 0x28};
        cur_doc.palette[3] = {0, 0x1E, 0x64, 0xC8};
        std::vector<uint32_t> row(static_cast<size_t>(w));
        for (int x = 0; x < w; x++)
            row[size_t(x)] = x < w / 2 ? 1 : 3;
        for (int y = 0; y < h; y++)
            line_put(row.data(), y, 0, w);
        cur_doc.state = DOC_SAVED;
        lut_update(0x20);
        ui_state.view_w = w;
        ui_state.view_h = h;
        ui_state.origin_x = ui_state.origin_y = 0; // canvas cells are image pixels
        undo_reset();
        ui_set_current_colour(2);
    }
    // The screen point of image pixel (x, y), the view kept at the design's corner (a
    // rewrite's reload refits it).
    void screen(int x, int y, int *sx, int *sy)
    {
        ui_state.origin_x = ui_state.origin_y = 0;
        ui_state.zoom_in = ui_state.zoom_out = 1;
        screen_of(x, y, sx, sy);
    }
    void click(int x, int y, int button = 1)
    {
        int sx, sy;
        screen(x, y, &sx, &sy);
        xw_click(sx, sy, button);
    }
    void move(int x, int y)
    {
        int sx, sy;
        screen(x, y, &sx, &sy);
        dpy_headless_mouse_move(sx, sy);
    }
    void key_return()
    {
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    }
    // The width dialog in front: the width typed and Return pressed in its field.
    static void type_width(const char *text)
    {
        XwWin *dlg = front();
        ASSERT_NE(dlg, nullptr);
        XwWin *field = XwFindChild(dlg, 310);
        ASSERT_NE(field, nullptr);
        XwSetText(field, text);
        XwPostEvent(dlg, EV_TEXTCHANGED, 310, 0, 0);
    }
};

TEST_F(TransformInputTest, TypedBandWidth)
{
    // Insert: 5 columns typed at the line at column 10.
    design(40, 30);
    move(10, 5);
    click(10, 5);
    key_return();
    xw_script().push_back([] { type_width("5"); });
    imgop_band_command(1, XF_BAND_COLUMNS);
    ASSERT_EQ(cur_doc.width, 45);
    for (int x : {9, 10, 14, 15})
        EXPECT_EQ(seg_get_pixel(&cur_doc, 3, x), x >= 10 && x <= 14 ? 2u : 1u) << x;

    // Remove: 100 typed at column 35 takes what lies beyond the line, 10 columns.
    move(35, 5);
    click(35, 5);
    key_return();
    xw_script().push_back([] { type_width("100"); });
    ui_set_current_colour(2);
    imgop_band_command(0, XF_BAND_COLUMNS);
    EXPECT_EQ(cur_doc.width, 35);

    // A closed dialog goes back to the pointer: rows at 10, the click at row 12.
    move(3, 10);
    click(3, 10);
    key_return();
    xw_script().push_back([] { XwPostEvent(front(), EV_KILLWIN, 0, 0, 0); });
    xw_script().push_back([this] { click(3, 12); });
    ui_set_current_colour(2);
    imgop_band_command(1, XF_BAND_ROWS);
    EXPECT_EQ(cur_doc.height, 33);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 12, 0), 2u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 13, 0), 1u);
}

// The right button while drawing a path takes back the last stroke: a whole drag.
TEST_F(TransformInputTest, PathRightButtonTakesBackTheLastStroke)
{
    design(40, 30);
    click(10, 5);
    click(10, 8);
    move(10, 10);
    dpy_headless_button(1, 1);
    for (int i = 1; i <= 4; i++)
        move(10 + 4 * i, 10 + 4 * i);
    dpy_headless_button(1, 0);
    click(26, 26, 2);       // the drag goes
    click(26, 26, 3);       // the path ends at (10, 10) and runs straight down
    move(12, 5);
    key_return();
    xw_script().push_back([] { type_width("4"); });
    imgop_band_command(1, XF_BAND_PATH);
    ASSERT_EQ(cur_doc.width, 44);
    for (int y : {0, 15, 29})
        for (int x = 9; x <= 14; x++)
            EXPECT_EQ(seg_get_pixel(&cur_doc, y, x), x >= 10 && x <= 13 ? 2u : 1u) << x << "," << y;
}

// Each cell of the chooser shows the design with the red lines through the point's
// place and the part it cuts away grey; a click on the top-left cell keeps the rest.
TEST_F(TransformInputTest, CropAtPointChooserPictures)
{
    design(40, 30);
    static std::vector<uint32_t> pic; // the top-left cell's 64 x 64 picture
    click(30, 20); // right of and below the middle: the lines at 40
    xw_script().push_back([] {
        XwWin *w = front();
        ASSERT_NE(w, nullptr);
        pic.assign(64 * 64, 0);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                pic[size_t(y) * 64 + size_t(x)] = dpy_read_pixel(w->native, 5 + 2 + x, 5 + 2 + y) & 0xFFFFFF;
        DpyRect r = dpy_get_screen_client(w->native);
        xw_click(r.x + 5 + 34, r.y + 5 + 34);
    });
    imgop_crop_at_point();
    auto at = [](int x, int y) { return pic[size_t(y) * 64 + size_t(x)]; };
    EXPECT_EQ(at(10, 50), 0x808080u); // left of the line: cut away
    EXPECT_EQ(at(50, 10), 0x808080u); // above the line: cut away
    EXPECT_EQ(at(40, 50), 0xFF0000u);
    EXPECT_EQ(at(50, 40), 0xFF0000u);
    EXPECT_EQ(at(50, 50), RIGHT_RGB);
    EXPECT_EQ(cur_doc.width, 10);
    EXPECT_EQ(cur_doc.height, 10);
}

// The rotation dialog takes a typed angle within one turn before anything else: whole turns
// of any size keep OK grey and the design as it is; a huge angle turns what is left of it.
TEST_F(TransformInputTest, TypedAnglesTurnWhatIsLeftOfAWholeTurn)
{
    struct Case {
        const char *typed;
        double degrees; // what turns; 0 for a whole number of turns
    };
    const Case cases[] = {{"360", 0},    {"3600", 0},        {"28080", 0},
                          {"36000", 0},  {"-720", 0},        {"30", 30},
                          {"1e12", 280}, {"1e300", std::fmod(1e300, 360.0)}, {"-370", -10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // What the design becomes turned by the angle left.
        design(60, 40);
        int want_w = 60, want_h = 40;
        std::vector<uint32_t> want = decode_all();
        if (c.degrees != 0) {
            ASSERT_EQ(imgop_rotate(&cur_doc, c.degrees / 57.2957795132), 0);
            xf_reload(xf_temp_design_path());
            want_w = cur_doc.width, want_h = cur_doc.height;
            want = decode_all();
        }
        design(60, 40);
        int ok_enabled = -1;
        xw_script().push_back([&] {
            XwWin *dlg = front();
            ASSERT_NE(dlg, nullptr);
            XwSetText(XwFindChild(dlg, 335), c.typed);
            XwPostEvent(dlg, EV_TEXTCHANGED, 335, 0, 0);
        });
        xw_script().push_back([&] {
            XwWin *dlg = front();
            ok_enabled = dpy_is_enabled(XwFindChild(dlg, 185)->native);
            if (ok_enabled)
                XwPostEvent(dlg, EV_NOTIFY, 185, 0, 0);
            else
                XwPostEvent(dlg, EV_KILLWIN, 0, 0, 0);
        });
        command_set(58, 0);
        imgop_rotate_dialog();
        command_set(0, 0);
        EXPECT_EQ(ok_enabled, c.degrees != 0 ? 1 : 0);
        EXPECT_EQ(cur_doc.width, want_w);
        EXPECT_EQ(cur_doc.height, want_h);
        EXPECT_TRUE(decode_all() == want);
    }
}

} // namespace
