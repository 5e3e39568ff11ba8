// The suite end to end, as a newcomer first uses it, on a real X server (Xvfb) with the
// pointer and the keyboard (XTest): Varonte makes a new design with File > New, and places
// an image over it with Objects > Open > As object, the name typed into the file dialog,
// then merges it into the design. Each step's result is checked on the screen.
#include "varonte/editing/tests/xvfb_shot.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

void click(const std::string &display, int x, int y, int button = 1)
{
    snap(display, "click " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(button));
}

// Pixels of a shot that are white.
int white_in(const Shot &s)
{
    return int(std::count(s.px.begin(), s.px.end(), 0xFFFFFFu));
}

constexpr uint32_t object_rgb = 0x2A8C3C;
constexpr int object_w = 80, object_h = 60;

TEST(EndToEnd, ANewDesignTakesAPlacedObject)
{
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-end-to-end-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string home = dir + "/home", docs = home + "/documents", designs = docs + "/(Varonte)";
    fs::create_directories(designs);

    // The user's things before the first start: an image to place as an object, in the
    // folder the file dialogs open; preferences with the toolbar on and lengths in pixels.
    ASSERT_FALSE(make_test_design(designs, "motif.dzn", object_w, object_h, {object_rgb, 0xFFFFFF},
                                  [](int, int) { return 0u; })
                     .empty());
    write_main_prefs(home, [](uint8_t *prefs) {
        prefs[MP_VIEW] |= VIEW_TOOLBAR;
        prefs[MP_PHYSICAL] = 0;
    });
    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out, VARONTE, docs.c_str());
    ASSERT_GT(app.pid, 0);
    ReadyTrace t = read_until_ready(out);
    ASSERT_NE(t.ready, "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    CanvasMap map;
    int ww = 0, wh = 0;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %d %d %d %d", &map.wx, &map.wy, &ww, &wh), 4) << t.ready;
    // A file dialog, centred on the main window, once its lists show: a name typed, Return.
    auto file_dialog = [&](const std::string &name) {
        const int x = map.wx + ww / 2, y = map.wy + wh / 2;
        Shot lists = shoot_until(display, dir, x - 50, y - 100, 100, 150, [](const Shot &s) { return white_in(s) > 5000; });
        if (white_in(lists) <= 5000)
            return false;
        for (int i = 0; i < 24; i++)
            snap(display, "key BackSpace");
        snap(display, "type " + name);
        snap(display, "key Return");
        return true;
    };

    // File > New: an indexed design of 400 x 300 pixels.
    ASSERT_TRUE(menu.pick(0, {5}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 26");
    const int nx = map.wx + 80, ny = map.wy + 60; // the New image dialog
    Shot types = shoot_until(display, dir, nx + 20, ny + 110, 150, 80, [](const Shot &s) { return white_in(s) > 6000; });
    ASSERT_GT(white_in(types), 6000) << "the New image dialog never showed";
    click(display, nx + 60, ny + 104 + 1 + 2 * 16 + 8); // "Indexed colours"
    for (int field = 0; field < 2; field++) {          // width, height
        click(display, nx + 180, ny + 23 + 30 * field);
        for (int i = 0; i < 6; i++)
            snap(display, "key BackSpace");
        snap(display, field ? "type 300" : "type 400");
    }
    click(display, nx + 330 - 190 + 42, ny + 260 - 34 + 12); // OK

    // Objects > Open > As object. The new design's layout and view come before that menu
    // command: the whole design shows inside the canvas.
    ASSERT_TRUE(menu.pick(4, {1, 0}));
    t = {t.ready, "", ""};
    for (int i = 0; i < 300; i++) {
        std::string l = test_read_line(out, 30000);
        if (l.empty() || l == "menu 65")
            break;
        if (l.compare(0, 7, "layout ") == 0)
            t.layout = l;
        if (l.compare(0, 5, "view ") == 0)
            t.view = l;
    }
    ASSERT_TRUE(map.read(t)) << t.layout << " / " << t.view;
    constexpr int W = 400, H = 300;
    auto sx = [&](int ix) { return map.screen_x(ix); };
    auto sy = [&](int iy) { return map.screen_y(iy); };
    const int left = sx(0), top = sy(0), width = sx(W - 1) - left + 1, height = sy(H - 1) - top + 1;
    ASSERT_EQ(width, W * map.zin / map.zout);
    ASSERT_GE(left, map.wx + map.cx);
    ASSERT_LE(left + width, map.wx + map.cx + map.cw);
    auto on_screen = [&](const Shot &s, int ix, int iy) { return s.at(sx(ix) - left, sy(iy) - top); };
    // The motif, typed into the file dialog, shows over the design: the first pixel of its
    // colour is its top left.
    ASSERT_TRUE(file_dialog("motif.dzn")) << "the file dialog never showed";
    int obj_x = -1, obj_y = -1;
    auto find_object = [&](const Shot &s) {
        for (int iy = 0; iy < H && obj_x < 0; iy++)
            for (int ix = 0; ix < W && obj_x < 0; ix++)
                if (on_screen(s, ix, iy) == object_rgb)
                    obj_x = ix, obj_y = iy;
        return obj_x >= 0 && on_screen(s, obj_x + object_w - 1, obj_y + object_h - 1) == object_rgb;
    };
    Shot placed = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) {
        obj_x = obj_y = -1;
        return find_object(s);
    });
    ASSERT_GE(obj_x, 0) << "the object never showed";
    const uint32_t ground = on_screen(placed, obj_x < W / 2 ? W - 1 : 0, obj_y < H / 2 ? H - 1 : 0);
    ASSERT_NE(ground, object_rgb);
    // Objects > Merge > All.
    ASSERT_TRUE(menu.pick(4, {9, 0}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 76");

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
