// The stripes dialog on the headless display: widths typed with a letter colour, the
// option row's angle, the band list's limit and the design it creates.
#include "libs/xw/tests/xw_fixture.h"

#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/editing/stripes_ui.h"
#include "varonte/shell/app.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"

#include <vector>

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(VT_MSGS_DIR);
        XwInit("stripestest", "Test", XW_INIT_NOREG);
        dpy_headless_set_idle(xw_idle_sentinel);
        mem_init();
        app_init_globals();
        ui_state.main_window = XwCreateWindow(-7, 50, 50, 600, 400, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        menu_update_bar();
        ui_lock(1);
        main_prefs[MP_PHYSICAL] = 0; // lengths in pixels
        xw_drain();
    }
    void TearDown() override
    {
        doc_free();
        delete home;
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

void make_plain_design()
{
    doc_free();
    Document &d = cur_doc;
    d.width = 20;
    d.height = 10;
    d.colours = 2;
    d.x_res = d.y_res = 8;
    pal_alloc(nullptr);
    ASSERT_EQ(doc_new_raster("plain.dzn", 0), 0);
    doc_init_rows(0, 0);
    d.state = DOC_SAVED;
}

void type_width(const char *text)
{
    XwWin *dlg = stripes_state.window;
    ASSERT_NE(dlg, nullptr);
    XwSetText(XwFindChild(dlg, 310), text);
    XwPostEvent(dlg, EV_TEXTCHANGED, 310, 0, 0);
}

void option(int id, const char *text)
{
    if (text)
        XwSetText(XwFindToolbarItem(ui_state.main_window, id), text);
    menu_forward(id);
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0); // the loop takes the choice at its next event
}

TEST(StripesDialog, TypedWidthsLetterColoursAndCreate)
{
    make_plain_design();
    StripesState &S = stripes_state;
    std::vector<StripeBand> after_first;
    int current_after_first = -1, count_after_first = -1;
    double theta = -1;
    xw_script().push_back([] { type_width("12b"); });
    xw_script().push_back([&] {
        after_first.assign(S.bands, S.bands + S.count);
        current_after_first = S.current;
        count_after_first = S.count;
        type_width("7");
    });
    xw_script().push_back([] { option(335, "120"); }); // refused: the angle stays
    xw_script().push_back([] { option(335, "45"); });
    xw_script().push_back([&] {
        theta = S.theta;
        option(185, nullptr);
    });
    stripes_command(3);
    EXPECT_EQ(S.window, nullptr);
    ASSERT_EQ(count_after_first, 2);
    EXPECT_EQ(current_after_first, 1);
    EXPECT_EQ(after_first[0].width, 12);
    EXPECT_EQ(after_first[0].colour, S.letters[1]);
    EXPECT_EQ(after_first[1].width, 0);
    EXPECT_EQ(theta, 45);
    // 12 and 7 pixels at 45 degrees: 16 + 9 each way.
    const Document &d = cur_doc;
    EXPECT_EQ(d.width, 25);
    EXPECT_EQ(d.height, 25);
    ASSERT_EQ(d.colours, 2);
    const uint32_t b = S.letters[1];
    EXPECT_EQ(d.palette[0].r, uint8_t(b >> 16));
    EXPECT_EQ(d.palette[0].g, uint8_t(b >> 8));
    EXPECT_EQ(d.palette[0].b, uint8_t(b));
    uint32_t px[25];
    line_get(px, 0, 0, 25);
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[20], 1u);
}

// The list holds 256 bands with the trailing one: a width for it is refused, the band stays.
TEST(StripesDialog, FullListKeepsTrailingBand)
{
    make_plain_design();
    StripesState &S = stripes_state;
    int count = 0, width = -1, beeps = 0;
    xw_script().push_back([&] {
        for (int i = 0; i < STRIPES_MAX_BANDS - 1; i++)
            S.bands[i] = {0x102030, 3, 0};
        S.bands[STRIPES_MAX_BANDS - 1] = {0x405060, 0, 0};
        S.count = STRIPES_MAX_BANDS;
        S.current = STRIPES_MAX_BANDS - 1;
        beeps = dpy_headless_beeps();
        type_width("5");
    });
    xw_script().push_back([&] {
        count = S.count;
        width = S.bands[STRIPES_MAX_BANDS - 1].width;
        beeps = dpy_headless_beeps() - beeps;
        option(186, nullptr);
    });
    stripes_command(3);
    EXPECT_EQ(count, STRIPES_MAX_BANDS);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(cur_doc.width, 20); // closed without creating
}

} // namespace
