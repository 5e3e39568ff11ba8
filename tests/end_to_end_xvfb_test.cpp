// The suite end to end, as a newcomer first uses it, on a real X server (Xvfb) with the
// pointer and the keyboard (XTest): Varonte makes a new design with File > New, places an
// image over it with Objects > Open > As object, the name typed into the file dialog, merges
// it into the design and saves it with File > Save as; then paints a stroke in the object's
// colour. Each step's result is checked on the screen, a saved design read back.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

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

// Waits for a file the program writes (it is renamed into place once complete).
bool wait_for_file(const std::string &path)
{
    for (int tries = 0; tries < 150; tries++) {
        if (fs::exists(path))
            return true;
        usleep(200000);
    }
    return false;
}

// A design file read back by the document store in this process (headless): the colour
// (0x00RRGGBB) of every pixel, row by row; empty when it does not open.
struct SavedDesign {
    int width = 0, height = 0, colours = 0, repeat_mode = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};
SavedDesign read_design(const std::string &dir, const std::string &path)
{
    setenv("VARONTE_HOME", (dir + "/reader").c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    mem_init();
    doc_free();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    SavedDesign r;
    const Document &d = cur_doc;
    if (!d.rows || d.width <= 0 || d.height <= 0)
        return r;
    r.width = d.width;
    r.height = d.height;
    r.colours = d.colours;
    r.repeat_mode = d.repeat_mode;
    std::vector<uint32_t> row(size_t(d.width));
    for (int y = 0; y < d.height; y++) {
        line_get(row.data(), y, 0, d.width);
        for (uint32_t i : row) {
            const PaletteEntry &e = d.palette[int(i) < d.colours ? i : 0];
            r.rgb.push_back(uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b);
        }
    }
    doc_free();
    return r;
}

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

    // File > Save as, the name typed into the file dialog: the saved design holds the
    // object merged where it showed, over the ground.
    ASSERT_TRUE(menu.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(file_dialog("first.dzn")) << "the Save as dialog never showed";
    const std::string first = designs + "/first.dzn";
    ASSERT_TRUE(wait_for_file(first)) << "the design was never saved";
    {
        const SavedDesign sd = read_design(dir, first);
        ASSERT_EQ(sd.width, W);
        ASSERT_EQ(sd.height, H);
        EXPECT_GE(sd.colours, 2);
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (sd.at(x, y) == object_rgb)
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        // The merged object is whole, where it showed (the screen shows it a pixel off).
        EXPECT_EQ(x1 - x0 + 1, object_w);
        EXPECT_EQ(y1 - y0 + 1, object_h);
        EXPECT_LE(std::abs(x0 - obj_x), 1) << x0 << " " << obj_x;
        EXPECT_LE(std::abs(y0 - obj_y), 1) << y0 << " " << obj_y;
        EXPECT_EQ(sd.at(obj_x < W / 2 ? W - 1 : 0, obj_y < H / 2 ? H - 1 : 0), ground);
    }

    // The object's colour made current with the pointer over it and "*"; Tools > Paint >
    // freehand, a stroke dragged across the ground away from the object shows in it.
    ASSERT_TRUE(menu.pick(2, {0, -1}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 141");
    snap(display, "move " + std::to_string(sx(obj_x + object_w / 2)) + " " + std::to_string(sy(obj_y + object_h / 2)));
    snap(display, "key KP_Multiply");
    const int stroke_y = obj_y < H / 2 ? H - 40 : 40;
    snap(display, "drag " + std::to_string(sx(40)) + " " + std::to_string(sy(stroke_y)) + " " + std::to_string(sx(W - 40)) +
                      " " + std::to_string(sy(stroke_y)));
    auto stroke_shows = [&](const Shot &s) {
        for (int ix = 80; ix < W - 80; ix += 10)
            if (on_screen(s, ix, stroke_y) != object_rgb)
                return false;
        return true;
    };
    const Shot stroke = shoot_until(display, dir, left, top, width, height, stroke_shows);
    ASSERT_TRUE(stroke_shows(stroke)) << "the stroke never showed in the object's colour";

    // File > Save as again, over the stroke: the menu bar is still there to take it (no
    // panel of the object tool opened over it).
    ASSERT_TRUE(menu.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(file_dialog("second.dzn")) << "the Save as dialog never showed";
    const std::string second = designs + "/second.dzn";
    ASSERT_TRUE(wait_for_file(second)) << "the design was never saved again";
    {
        const SavedDesign sd = read_design(dir, second);
        ASSERT_EQ(sd.width, W);
        for (int ix = 60; ix < W - 60; ix += 20)
            EXPECT_EQ(sd.at(ix, stroke_y), object_rgb) << ix;
    }

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
