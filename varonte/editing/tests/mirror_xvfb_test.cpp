// The mirror tile window in Varonte on a real X server (Xvfb): opened from the Tools
// menu, a press on the canvas fills it with the tile under the pointer, mirrored at
// every tile border.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/prefs.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;

constexpr int design_w = 300, design_h = 200;
constexpr uint32_t colours[4] = {0xC81E1E, 0x1E64C8, 0x28A028, 0xF0C81E};

// Four quarters around (125, 85) in four colours.
std::string make_design(const std::string &dir)
{
    return make_test_design(dir, "quarters.dzn", design_w, design_h, {colours[0], colours[1], colours[2], colours[3]},
                            [](int x, int y) { return uint32_t((x >= 125) + 2 * (y >= 85)); });
}

TEST(MirrorXvfb, PressShowsTheMirroredTile)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-mirror-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());
    fs::create_directories(dir + "/home/data/Varonte");
    static uint8_t prefs[PREFS_SIZE];
    prefs_defaults(prefs, 1024, 768);
    std::ofstream(dir + "/home/data/Varonte/MainPrefs-979", std::ios::binary)
        .write(reinterpret_cast<const char *>(prefs), sizeof prefs);

    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);

    const ReadyTrace t = read_until_ready(out, 200, 30000);
    const std::string layout = t.layout, view = t.view, line = t.ready;
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << line;
    std::string menu = expect_line(out, "menu");
    int mx, my, mline;
    ASSERT_EQ(sscanf(menu.c_str(), "menu %d %d %d", &mx, &my, &mline), 3) << menu;
    int mw, mh, T, K, cx, cy, cw, ch;
    ASSERT_EQ(sscanf(layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d", &mw, &mh, &T, &K, &cx, &cy, &cw, &ch),
              8)
        << layout;
    int zin, zout, ox, oy;
    ASSERT_EQ(sscanf(view.c_str(), "view %d %d %d %d", &zin, &zout, &ox, &oy), 4) << view;
    auto screen_x = [&](int ix) { return wx + cx + (ix - ox) / zout * zin + zin / 2; };
    auto screen_y = [&](int iy) { return wy + cy + (iy - oy) / zout * zin + zin / 2; };
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    // The design on the screen first.
    Shot shown = shoot_until(display, dir, screen_x(120), screen_y(80), 1, 1,
                             [](const Shot &s) { return s.at(0, 0) == colours[0]; });
    ASSERT_EQ(shown.w, 1) << "the design never showed";

    // Tools (two to the right of File), its last entry: the mirror tile.
    snap(display, "click " + at(mx + 10, my + 10));
    usleep(400000);
    for (int i = 0; i < 2; i++) {
        snap(display, "key Right");
        usleep(150000);
    }
    snap(display, "key Up");
    usleep(150000);
    snap(display, "key Return");
    ASSERT_EQ(expect_line(out, "menu "), "menu 34");
    std::string opened = expect_line(out, "mirror");
    int kx, ky, kw, kh;
    ASSERT_EQ(sscanf(opened.c_str(), "mirror %d %d %d %d", &kx, &ky, &kw, &kh), 4) << opened;
    usleep(300000);

    // A press on the canvas across the quarters' corner: the 50 x 50 tile from there.
    snap(display, "click " + at(screen_x(100), screen_y(60)));
    const int top = ky + 34, width = std::min(kw, 200), height = std::min(kh - 34, 200);
    ASSERT_GT(width, 100);
    ASSERT_GT(height, 100);
    auto symmetric = [](const Shot &s) {
        std::set<uint32_t> seen;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 100; x++) {
                uint32_t p = s.at(x, y);
                seen.insert(p);
                if (p != s.at(99 - x, y) || p != s.at(x, 99 - y) || (x + 100 < s.w && p != s.at(x + 100, y)))
                    return false;
            }
        for (uint32_t p : seen)
            if (p != colours[0] && p != colours[1] && p != colours[2] && p != colours[3])
                return false;
        return seen.size() >= 2;
    };
    Shot tile = shoot_until(display, dir, kx, top, width, height, symmetric);
    ASSERT_EQ(tile.w, width);
    EXPECT_TRUE(symmetric(tile));
    // The pointer's corner (image 100, 60) starts the tile; the tile border mirrors it.
    EXPECT_EQ(tile.at(0, 0), colours[0]);
    EXPECT_EQ(tile.at(99, 0), colours[0]);
    EXPECT_EQ(tile.at(0, 99), colours[0]);

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
