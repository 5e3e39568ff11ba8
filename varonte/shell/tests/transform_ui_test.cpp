// The transform dialogs on the headless display: apply rules, the scale dialog's kept
// proportions and the mirror chooser's cells, on designs made here.
#include "libs/xw/tests/xw_fixture.h"

#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/editing/transform_ui.h"

#include <string>
#include <vector>

namespace {
std::vector<std::pair<int, int>> resamples;
} // namespace

int imgop_resample(int h, int w)
{
    resamples.push_back({h, w});
    return 0;
}

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(VT_MSGS_DIR);
        XwInit("transformtest", "Test", XW_INIT_NOREG);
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

bool enabled(XwWin *dlg, int id) { return dpy_is_enabled(XwFindChild(dlg, id)->native); }

void enter(XwWin *dlg, int id, const char *text)
{
    XwSetText(XwFindChild(dlg, id), text);
    XwPostEvent(dlg, EV_TEXTCHANGED, id, 0, 0);
}

void make_design(int w, int h)
{
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = 100;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    ASSERT_EQ(doc_new_raster("t.dzn", 0), 0);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint32_t(x % 90);
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    d.state = DOC_SAVED;
}

TEST(TransformDialogs, ApplyRules)
{
    struct Scale {
        int w, h, enabled;
    };
    const Scale scale[] = {{100, 50, 0}, {150, 75, 1}, {0, 50, 0}, {-3, 50, 0}, {DOC_MAX_WIDTH + 1, 50, 0}, {100, 51, 1}};
    for (const Scale &c : scale) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(xf_scale_apply_enabled(100, 50, c.w, c.h), c.enabled);
    }
    struct Canvas {
        int w, h, marks, enabled;
    };
    const Canvas canvas[] = {{100, 50, 0, 1}, {99, 50, 0, 0}, {250, 100, 0, 1}, {250, 100, 1, 0},
                             {300, 100, 1, 1}, {DOC_MAX_WIDTH + 1, 50, 0, 0}};
    for (const Canvas &c : canvas) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " marks " << c.marks);
        EXPECT_EQ(xf_canvas_apply_enabled(100, 50, c.w, c.h, c.marks), c.enabled);
    }
}

// Typing a width keeps the proportions; a zero size keeps apply off; apply resamples.
TEST(TransformDialogs, ScaleKeepsProportions)
{
    make_design(100, 50);
    main_prefs[MP_PHYSICAL] = 0; // lengths in pixels
    resamples.clear();
    std::vector<std::string> seen;
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(text_of(dlg, 435) + " " + std::to_string(enabled(dlg, 185)));
        enter(dlg, 368, "0");
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(std::to_string(enabled(dlg, 185)));
        XwPostEvent(dlg, EV_NOTIFY, 185, 1, 0); // not taken while off
        enter(dlg, 368, "150");
    });
    xw_script().push_back([&] {
        XwWin *dlg = front();
        seen.push_back(text_of(dlg, 369) + " " + text_of(dlg, 445) + " " + std::to_string(enabled(dlg, 185)));
        XwPostEvent(dlg, EV_NOTIFY, 185, 1, 0);
    });
    command_set(59, 0);
    imgop_scale_dialog();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "100 0");
    EXPECT_EQ(seen[1], "0");
    EXPECT_EQ(seen[2], "75 150.000 1");
    ASSERT_EQ(resamples.size(), 1u);
    EXPECT_EQ(resamples[0], std::make_pair(75, 150));
    command_set(0, 0);
    xw_drain();
}

// The rotation dialog's OK follows the angle as it is typed, before Return; a whole
// number of turns is refused like 0.
TEST(TransformDialogs, RotateOkFollowsTheTypedAngle)
{
    make_design(100, 50);
    auto retype = [](const char *text) {
        XwWin *dlg = front();
        XwSetText(XwFindChild(dlg, 335), "");
        for (const char *p = text; *p; p++)
            dpy_headless_char(*p);
    };
    std::vector<int> seen;
    xw_script().push_back([&] { retype("30"); });
    for (const char *next : {"360", "-720", "45"})
        xw_script().push_back([&seen, &retype, next] {
            seen.push_back(enabled(front(), 185));
            retype(next);
        });
    xw_script().push_back([&] {
        seen.push_back(enabled(front(), 185));
        XwPostEvent(front(), EV_NOTIFY, 185, 1, 0);
    });
    command_set(58, 0);
    imgop_rotate_dialog();
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 0, 1}));
    EXPECT_GT(cur_doc.height, 100); // turned by 45 degrees
    command_set(0, 0);
    xw_drain();
}

// The mirror chooser's cell k (keypad numbering): its top-left corner on the screen.
void mirror_cell(int k, int *x, int *y)
{
    DpyRect r = dpy_get_screen_client(front()->native);
    *x = r.x + 5 + 72 * ((k - 1) % 3);
    *y = r.y + 149 - 72 * ((k - 1) / 3);
}

void click_mirror_cell(int k)
{
    int x, y;
    mirror_cell(k, &x, &y);
    xw_click(x + 35, y + 35);
}

// A cell of the chooser mirrors the design; closing cancels; doubling doubles.
TEST(TransformDialogs, MirrorCellMirrorsTheDesign)
{
    make_design(100, 20);
    xw_script().push_back([] { click_mirror_cell(4); });
    command_set(60, 0);
    imgop_mirror_dialog();
    EXPECT_EQ(seg_get_pixel(&cur_doc, 3, 0), 99u % 90);
    EXPECT_EQ(cur_doc.width, 100);
    xw_script().push_back([] { click_mirror_cell(5); }); // the centre is no choice
    xw_script().push_back([] { XwPostEvent(front(), EV_KILLWIN, 0, 0, 0); });
    imgop_mirror_dialog();
    EXPECT_EQ(seg_get_pixel(&cur_doc, 3, 0), 99u % 90);
    // Doubling: cell 6 with the check box on lays two copies side by side.
    xw_script().push_back([] {
        XwPostEvent(front(), EV_NOTIFY, 427, 1, 0);
        click_mirror_cell(6);
    });
    imgop_mirror_dialog();
    EXPECT_EQ(cur_doc.width, 200);
    command_set(0, 0);
    xw_drain();
}

// The cells show the motif as each kind lays its copies: the centre as it stands, cell 4
// mirrored left to right, cell 8 upside down, and with doubling cell 13 four copies.
TEST(TransformDialogs, MirrorCellsShowTheirCopies)
{
    make_design(100, 20);
    struct Cell {
        int k;
        bool doubling;
        std::vector<uint32_t> px; // 64 x 64 of the cell's middle
    };
    static std::vector<Cell> cells;
    cells = {{5, false, {}}, {4, false, {}}, {8, false, {}}, {1, false, {}}, {13 - 10, true, {}}};
    auto grab = [](Cell &c) {
        XwWin *w = front();
        DpyRect r = dpy_get_screen_client(w->native);
        int x, y;
        mirror_cell(c.k, &x, &y);
        c.px.resize(64 * 64);
        for (int j = 0; j < 64; j++)
            for (int i = 0; i < 64; i++)
                c.px[size_t(j) * 64 + size_t(i)] = dpy_read_pixel(w->native, x - r.x + 3 + i, y - r.y + 3 + j) & 0xFFFFFF;
    };
    // The chooser keeps doubling as it was last left: off first.
    xw_script().push_back([] {
        XwSetValue(XwFindChild(front(), 427), 0);
        XwPostEvent(front(), EV_NOTIFY, 427, 0, 0);
    });
    xw_script().push_back([&] {
        for (int i = 0; i < 4; i++)
            grab(cells[size_t(i)]);
        XwPostEvent(front(), EV_NOTIFY, 427, 1, 0);
    });
    xw_script().push_back([&] {
        grab(cells[4]);
        XwPostEvent(front(), EV_NOTIFY, 427, 0, 0);
        XwPostEvent(front(), EV_KILLWIN, 0, 0, 0);
    });
    command_set(60, 0);
    imgop_mirror_dialog();
    command_set(0, 0);
    xw_drain();
    // One icon of 32 x 32 sits in the middle (16 to 47 of the 64); four fill the 64.
    auto at = [](const Cell &c, int x, int y) { return c.px[size_t(y) * 64 + size_t(x)] == 0; };
    int inked = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const bool o = at(cells[0], 16 + x, 16 + y);
            inked += o;
            EXPECT_EQ(at(cells[1], 16 + 31 - x, 16 + y), o) << "H " << x << "," << y;
            EXPECT_EQ(at(cells[2], 16 + x, 16 + 31 - y), o) << "V " << x << "," << y;
            EXPECT_EQ(at(cells[3], 16 + 31 - x, 16 + 31 - y), o) << "HV " << x << "," << y;
            // kind 13: O H / V HV
            EXPECT_EQ(at(cells[4], x, y), o);
            EXPECT_EQ(at(cells[4], 32 + 31 - x, y), o);
            EXPECT_EQ(at(cells[4], x, 32 + 31 - y), o);
            EXPECT_EQ(at(cells[4], 32 + 31 - x, 32 + 31 - y), o);
        }
    EXPECT_GT(inked, 200);
    EXPECT_LT(inked, 32 * 32 / 2);
    EXPECT_NE(cells[0].px, cells[1].px);
}

} // namespace
