// Floating objects on a real X server (Xvfb): a child process draws two objects on a
// canvas, opens the object colour panel and the tray with a hidden object; the shots show
// the objects' colours over the design, the panel's colour swatches and the tray's thumbnail.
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
#include "varonte/shell/prefs.h"
#include "varonte/shell/view_render.h"

#include <filesystem>
#include <gtest/gtest.h>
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

// The child: canvas, objects, panel and tray; prints where they are, then serves events.
[[noreturn]] void child(const std::string &display, const std::string &home, int out)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_HOME", home.c_str(), 1);
    sys_folder_cache_clear();
    msg_load_from(VT_MSGS_DIR);
    XwInit("objectshot", "", XW_INIT_NOREG);
    app_init_globals();
    XwWin *main = XwCreateWindow(-7, 0, 0, 420, 320, nullptr);
    ui_state.main_window = main;
    ui_state.canvas = XwCreateWindow(main, 0, 0, 400, 300, nullptr);
    XwShowWindow(main, 1);
    XwShowWindow(ui_state.canvas, 1);
    if (view_resize(400, 300) != 0 || !view_store_make(0))
        _exit(3);
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.panes_across = ui_state.panes_down = 1;
    // A design of one colour: the pipeline's index buffer all 0.
    static uint8_t **rows[1];
    cur_doc.rows = rows;
    cur_doc.width = 400, cur_doc.height = 300, cur_doc.repeat_width = 400, cur_doc.repeat_height = 300;
    ui_state.view_w = 400, ui_state.view_h = 300;
    std::fill_n(view_stores[0], 400 * 300, DESIGN);
    std::fill_n(view_index_buffer, 400 * 300, 0);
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
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TestChild kid;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        child(display, dir, fds[1]);
    }
    kid.pid = pid;
    close(fds[1]);
    std::string ready = test_read_line(fds[0], 30000);
    close(fds[0]);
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

} // namespace
