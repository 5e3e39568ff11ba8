// Floating objects on a real X server (Xvfb): a child process draws two objects on a
// canvas, opens the object colour panel and the tray with a hidden object; the shots show
// the objects' colours over the design, the panel's colour swatches and the tray's thumbnail.
// Then the object tool runs in a child over a design, driven by real pointer input: a click
// on the tray, the toolbar's hide button, clicks that change the current object, and the
// main window resized under it.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/document/doc.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_ui.h"
#include "varonte/editing/xf_frame.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

namespace {

const uint32_t DESIGN = 0x204060, OBJECT0 = 0xE03010, OBJECT1 = 0x10C040, THUMB = 0x7040F0;

std::string write_object(int w, int h, uint32_t value)
{
    Document hdr{};
    hdr.width = w, hdr.height = h, hdr.colours = 4, hdr.index_bits = 8;
    hdr.x_res = hdr.y_res = 1, hdr.image_mode = MODE_INDEXED;
    hdr.repeat_width = w, hdr.repeat_height = h;
    std::string path = sys_temp_name("area");
    XfOut out;
    if (xf_out_open(&out, hdr, path.c_str(), nullptr, 0) != 0)
        return "";
    std::vector<uint32_t> row(static_cast<size_t>(w), value);
    for (int r = 0; r < h; r++)
        xf_out_row(&out, row.data());
    return xf_out_close(&out, 0) == 0 ? path : "";
}

void place(int slot, int x, int y, const std::string &path, uint32_t *display, uint8_t *transparent)
{
    Document &o = obj_table[slot];
    o = Document{};
    o.width = 40, o.height = 30, o.colours = 4, o.index_bits = 8, o.x_res = o.y_res = 1;
    o.image_mode = MODE_INDEXED;
    snprintf(o.path, sizeof o.path, "%s", path.c_str());
    o.map_fd = -1;
    o.obj.display = display;
    o.obj.transparent = transparent;
    o.obj.density = o.obj.opacity = o.obj.threshold = 255;
    o.obj.index_offset = -1;
    o.obj.pos_x = x, o.obj.pos_y = y;
}

void put_slot(int k, int x, int y, int w, int h)
{
    uint8_t *p = main_prefs + MP_PANELS + k * PANEL_SIZE;
    auto put = [](uint8_t *q, int v) { q[0] = uint8_t(v), q[1] = uint8_t(v >> 8); };
    put(p, x), put(p + 2, y), put(p + 4, w), put(p + 6, h);
}

// A child's toolkit on the display, its main window of main_w x main_h and in it a canvas
// of 400 x 300 at (0, canvas_y) viewed 1:1.
XwWin *child_windows(const std::string &display, const std::string &home, int main_w, int main_h, int canvas_y,
                     XwCallback canvas_cb)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_HOME", home.c_str(), 1);
    sys_folder_cache_clear();
    msg_load_from(VT_MSGS_DIR);
    XwInit("objectshot", "", XW_INIT_NOREG);
    app_init_globals();
    XwWin *main = XwCreateWindow(-7, 0, 0, main_w, main_h, nullptr);
    ui_state.main_window = main;
    ui_state.canvas = XwCreateWindow(main, 0, canvas_y, 400, 300, canvas_cb);
    XwShowWindow(main, 1);
    XwShowWindow(ui_state.canvas, 1);
    if (view_resize(400, 300) != 0 || !view_store_make(0))
        _exit(3);
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.origin_x = ui_state.origin_y = 0;
    ui_state.panes_across = ui_state.panes_down = 1;
    return main;
}

// The child: canvas, objects, panel and tray; prints where they are, then serves events.
[[noreturn]] void child(const std::string &display, const std::string &home, int out)
{
    child_windows(display, home, 420, 320, 0, nullptr);
    // A design of one colour: the pipeline's index buffer all 0.
    static uint8_t **rows[1];
    cur_doc.rows = rows;
    cur_doc.width = 400, cur_doc.height = 300, cur_doc.repeat_width = 400, cur_doc.repeat_height = 300;
    ui_state.view_w = 400, ui_state.view_h = 300;
    std::fill_n(view_stores[0], 400 * 300, DESIGN);
    std::fill_n(view_index_buffer, 400 * 300, 0);
    static uint32_t design_table[(1 << 8) + 20];
    design_table[0] = DESIGN;
    cur_doc.display_table = design_table, cur_doc.index_bits = 8;
    static uint32_t display0[256], display1[256];
    static uint8_t transparent[256];
    std::fill_n(display0, 256, OBJECT0);
    std::fill_n(display1, 256, OBJECT1);
    std::fill(transparent + 128, transparent + 256, 1);
    place(0, 50, 40, write_object(40, 30, 1), display0, transparent);
    place(1, 200, 150, write_object(40, 30, 2), display1, transparent);
    place(2, 0, 0, write_object(40, 30, 1), display0, transparent);
    static uint32_t thumb[OBJ_THUMB * OBJ_THUMB];
    std::fill_n(thumb, OBJ_THUMB * OBJ_THUMB, THUMB);
    obj_table[2].obj.hidden = 1, obj_table[2].obj.thumbnail = thumb;
    obj_count = 3;
    obj_current = 0;
    put_slot(1, 460, 10, 176, 161);
    put_slot(2, 700, 10, 110, 200);
    obj_colour_panel(3);
    obj_tray_window(3);
    XwFlushEvents();
    obj_redraw_all(1);
    DpyRect c = dpy_get_screen_client(ui_state.canvas->native);
    DpyRect p = dpy_get_screen_client(obj_colour_panel_window()->native);
    DpyRect t = dpy_get_screen_client(obj_tray_handle()->native);
    dprintf(out, "ready %d %d %d %d %d %d\n", c.x, c.y, p.x, p.y, t.x, t.y);
    for (;;) {
        int type = XwNextEvent(0);
        if (type == EV_EXPOSE || type == EV_CONFIG || type == EV_MAP) {
            obj_view_refresh();
            obj_colour_panel(5);
            obj_tray_window(5);
        }
    }
}

// Runs child(display, dir, fd) in a forked process: the read end of its pipe, or -1.
int start_child(void (*child)(const std::string &, const std::string &, int), const std::string &display,
                const std::string &dir, TestChild *kid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        child(display, dir, fds[1]);
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    kid->pid = pid;
    return fds[0];
}

// Waits until the pixel at (x, y) of the screen has the colour.
bool wait_colour(const std::string &display, const std::string &dir, int x, int y, uint32_t rgb)
{
    for (int i = 0; i < 100; i++) {
        Shot s = shoot(display, dir, x, y, 1, 1);
        if (!s.px.empty() && s.px[0] == rgb)
            return true;
        usleep(100000);
    }
    return false;
}

TEST(ObjectXvfb, ObjectsColourPanelAndTrayShow)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-objshot-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    TestChild kid;
    int out = start_child(child, display, dir, &kid);
    ASSERT_GE(out, 0);
    std::string ready = test_read_line(out, 30000);
    close(out);
    int cx, cy, px, py, tx, ty;
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d %d %d", &cx, &cy, &px, &py, &tx, &ty), 6) << ready;
    // The objects over the design, the design beside them.
    EXPECT_TRUE(wait_colour(display, dir, cx + 60, cy + 50, OBJECT0));
    EXPECT_TRUE(wait_colour(display, dir, cx + 220, cy + 170, OBJECT1));
    EXPECT_TRUE(wait_colour(display, dir, cx + 120, cy + 120, DESIGN));
    // The colour panel's first row: the swatch in the current object's colour.
    EXPECT_TRUE(wait_colour(display, dir, px + 35, py + 18 + 10, OBJECT0));
    // The tray: the hidden object's thumbnail.
    EXPECT_TRUE(wait_colour(display, dir, tx + 40, ty + 40, THUMB));
    kid.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// ---- the object tool under real input ------------------------------------------------

const uint32_t OBJECT_A = 0xE03010, OBJECT_B = 0xC0C020, OBJECT_C = 0x10C040;
// Objects of 40 x 30 at canvas (= design) places: A current, B in the tray, C floating.
const int AX = 40, AY = 40, BX = 150, BY = 200, CX = 260, CY = 160, OW = 40, OH = 30;
enum { PROBE_TIMER = 4711 };

int probe_out = -1;
// Reports where the toolbar's hide button is whenever that changes.
int probe_cb(int type)
{
    static int last_x = -1, last_y = -1;
    if (type != EV_TIMER)
        return 0;
    XwWin *b = XwFindToolbarItem(ui_state.main_window, 361);
    DpyRect r = b ? dpy_get_screen_client(b->native) : DpyRect{-1, -1, 0, 0};
    int x = r.x + r.w / 2, y = r.y + r.h / 2;
    if (b && (x != last_x || y != last_y))
        dprintf(probe_out, "hide %d %d\n", x, y);
    last_x = b ? x : -1, last_y = b ? y : -1;
    return 0;
}

// The child: a 400 x 300 design on the canvas below the main window's toolbar, objects A
// and C floating, B in the tray; prints where things are, then runs the object tool.
[[noreturn]] void tool_child(const std::string &display, const std::string &home, int out)
{
    // Wide enough for the object toolbar; the canvas draws itself on an expose.
    XwWin *main = child_windows(display, home, 760, 400, 40, view_canvas_proc);
    mem_init();
    overlay_layout();
    Document &d = cur_doc;
    d.width = 400, d.height = 300, d.colours = 2, d.index_bits = 8, d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    d.palette[0] = d.palette[1] = PaletteEntry{0, 0x20, 0x40, 0x60};
    if (doc_new_raster(nullptr, 0) != 0)
        _exit(4);
    doc_init_rows(0, 0);
    view_update_limits();
    view_refresh(0);
    static uint32_t display_a[256], display_b[256], display_c[256];
    auto *thumb = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * OBJ_THUMB * OBJ_THUMB)); // the tray frees it
    static uint8_t transparent[3][256];
    std::fill_n(display_a, 256, OBJECT_A);
    std::fill_n(display_b, 256, OBJECT_B);
    std::fill_n(display_c, 256, OBJECT_C);
    std::fill_n(thumb, OBJ_THUMB * OBJ_THUMB, THUMB);
    for (auto &t : transparent)
        std::fill(t + 128, t + 256, 1);
    place(0, AX, AY, write_object(OW, OH, 1), display_a, transparent[0]);
    place(1, CX, CY, write_object(OW, OH, 1), display_c, transparent[1]);
    place(2, BX, BY, write_object(OW, OH, 1), display_b, transparent[2]);
    obj_table[2].obj.hidden = 1, obj_table[2].obj.thumbnail = thumb;
    obj_count = 3;
    obj_current = 0;
    put_slot(2, 850, 10, 110, 200);
    obj_tray_window(3);
    XwFlushEvents();
    obj_redraw_all(1);
    probe_out = out;
    XwSetTimer(XwCreateWindow(main, 0, 0, 1, 1, probe_cb), PROBE_TIMER, 100);
    DpyRect m = dpy_get_screen_client(main->native);
    DpyRect c = dpy_get_screen_client(ui_state.canvas->native);
    DpyRect t = dpy_get_screen_client(obj_tray_handle()->native);
    dprintf(out, "ready %d %d %d %d %d %d\n", m.x, m.y, c.x, c.y, t.x, t.y);
    command_set(181, 0);
    obj_mode_loop();
    dprintf(out, "ended\n");
    for (;;)
        XwNextEvent(0);
}

// One Xvfb for the tool's cases; each case runs its own child.
class ObjectToolXvfb : public ::testing::Test {
  protected:
    static inline TestChild *server;
    static inline std::string display;
    static void SetUpTestSuite()
    {
        server = new TestChild;
        display = xvfb_start(server, "1024x768x24", X11SNAP);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    TestChild kid;
    int out = -1;
    std::string dir;
    int mx = 0, my = 0, cx = 0, cy = 0, tx = 0, ty = 0;
    void SetUp() override
    {
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        char tmpl[] = "/tmp/vt-objtool-XXXXXX";
        dir = mkdtemp(tmpl);
        out = start_child(tool_child, display, dir, &kid);
        ASSERT_GE(out, 0);
        std::string ready = expect_line(out, "ready");
        ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d %d %d", &mx, &my, &cx, &cy, &tx, &ty), 6) << ready;
        // The tool runs once its objects show.
        ASSERT_TRUE(canvas_is(AX + 5, AY + 5, OBJECT_A));
    }
    void TearDown() override
    {
        kid.stop();
        if (out >= 0)
            close(out);
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    void click(int x, int y) { snap(display, "click " + std::to_string(x) + " " + std::to_string(y)); }
    // Waits (bounded) until the canvas pixel (x, y) has, or with `is` false lacks, the colour.
    bool canvas_is(int x, int y, uint32_t rgb, bool is = true)
    {
        Shot s = shoot_until(display, dir, cx + x, cy + y, 1, 1, [&](const Shot &k) { return (k.px[0] == rgb) == is; });
        return !s.px.empty() && (s.px[0] == rgb) == is;
    }
    // Whether the child said `line` already (nothing is waited for).
    bool said(const std::string &line)
    {
        for (;;) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return false;
            if (test_read_line(out, 100) == line)
                return true;
        }
    }
};

// A click on a thumbnail in the tray while the tool runs brings that object back and
// leaves every other object floating: the tool goes on.
TEST_F(ObjectToolXvfb, TrayClickLeavesTheToolRunning)
{
    click(tx + 3 + OBJ_THUMB / 2, ty + 3 + OBJ_THUMB / 2);
    EXPECT_TRUE(canvas_is(BX + 5, BY + 5, OBJECT_B));
    EXPECT_TRUE(canvas_is(AX + 5, AY + 5, OBJECT_A));
    EXPECT_TRUE(canvas_is(CX + 5, CY + 5, OBJECT_C));
    // The tray holds no thumbnail any more.
    Shot tray = shoot_until(display, dir, tx + 40, ty + 40, 1, 1, [](const Shot &k) { return k.px[0] != THUMB; });
    EXPECT_NE(tray.at(0, 0), THUMB);
    EXPECT_FALSE(said("ended"));
}

// The toolbar's hide button takes the current object into the tray; the others stay drawn.
TEST_F(ObjectToolXvfb, HidingTheCurrentObjectLeavesTheOthersDrawn)
{
    int hx, hy;
    std::string hide = expect_line(out, "hide");
    ASSERT_EQ(sscanf(hide.c_str(), "hide %d %d", &hx, &hy), 2) << hide;
    click(hx, hy);
    EXPECT_TRUE(canvas_is(AX + 5, AY + 5, OBJECT_A, false));
    EXPECT_TRUE(canvas_is(CX + 5, CY + 5, OBJECT_C));
    EXPECT_TRUE(canvas_is(CX + OW - 5, CY + OH - 5, OBJECT_C));
}

// A click on empty canvas puts the main toolbar back; a click on an object then brings
// the object toolbar back.
TEST_F(ObjectToolXvfb, ToolbarComesBackWithTheNextObject)
{
    ASSERT_FALSE(expect_line(out, "hide").empty()); // the object toolbar is installed
    auto strip = [&]() { return shoot(display, dir, mx, my, 760, 34); };
    auto drawn = [](const Shot &s) {
        return !s.px.empty() && std::count(s.px.begin(), s.px.end(), s.px[0]) < ptrdiff_t(s.px.size());
    };
    // the bar as it stays
    Shot object_bar = read_settled(strip, [&](const Shot &a, const Shot &b) { return drawn(a) && a.px == b.px; },
                                   100000, 100);
    ASSERT_TRUE(drawn(object_bar));
    click(cx + 350, cy + 20);
    Shot main_bar = shoot_until(display, dir, mx, my, 760, 34, [&](const Shot &s) { return s.px != object_bar.px; });
    ASSERT_NE(main_bar.px, object_bar.px);
    click(cx + CX + 5, cy + CY + 5);
    Shot back = shoot_until(display, dir, mx, my, 760, 34, [&](const Shot &s) { return s.px == object_bar.px; });
    EXPECT_EQ(back.px, object_bar.px);
}

// The outlines come back with the canvas after an expose (here the main window resized).
TEST_F(ObjectToolXvfb, ExposeKeepsTheOutlines)
{
    auto outlined = [](const Shot &s) { return std::count(s.px.begin(), s.px.end(), 0xFFFFFFu) > 0; };
    click(cx + AX + 5, cy + AY + 5); // a click on the current object draws the outlines
    Shot edge = shoot_until(display, dir, cx + AX + 4, cy + AY, OW - 8, 1, outlined);
    ASSERT_TRUE(outlined(edge)) << "no outline before";
    // The main window's own ground, from a shot that worked.
    const uint32_t ground = shoot_settled(display, dir, mx + 420, my + 380, 1, 1).at(0, 0);
    snap(display, "resize " + std::to_string(mx + 5) + " " + std::to_string(my + 5) + " 800 460");
    // The grown part of the window painted, the canvas drawn again.
    Shot grown = shoot_until(display, dir, mx + 780, my + 410, 1, 1, [&](const Shot &k) { return k.px[0] == ground; });
    ASSERT_EQ(grown.at(0, 0), ground) << "the window was not resized";
    EXPECT_TRUE(canvas_is(AX + 5, AY + 5, OBJECT_A));
    edge = shoot_until(display, dir, cx + AX + 4, cy + AY, OW - 8, 1, outlined);
    EXPECT_TRUE(outlined(edge));
}

} // namespace
