// The gradient tool in Varonte on a real X server (Xvfb): a brush preset of paint mode 5,
// a rectangle handed to the gradient tool, two stops placed, and the preview inside the
// rectangle with the stops' markers while the design around it stays as it was.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int design_w = 300, design_h = 200;

// Index i shows the grey 255 - i.
std::vector<uint32_t> grey_ramp()
{
    std::vector<uint32_t> p(256);
    for (uint32_t i = 0; i < 256; i++)
        p[i] = (255 - i) * 0x010101u;
    return p;
}

// A white grey design.
std::string make_design(const std::string &dir)
{
    return make_test_design(dir, "white.dzn", design_w, design_h, grey_ramp(), [](int, int) { return 0u; }, MODE_GREY);
}

bool grey50(uint32_t p) { return p == 0x7F7F7F || p == 0x808080; }

TEST(GradXvfb, PreviewInsideTheShape)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-grad-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());
    // The brush panel docked, its first preset in paint mode 5.
    fs::create_directories(dir + "/home/data/Varonte");
    prefs_defaults(main_prefs, 1024, 768);
    main_prefs[MP_VIEW] |= VIEW_TOOLBAR;
    uint8_t *slot = main_prefs + MP_PANELS + 11 * PANEL_SIZE;
    slot[PANEL_OPEN] = 1;
    slot[PANEL_FLAGS] = 1;
    BrushSettings b{};
    brush_settings_defaults(&b);
    b.paint_mode = 5;
    brush_preset_encode(&b, prefs_brush_presets());
    std::ofstream(dir + "/home/data/Varonte/MainPrefs-979", std::ios::binary)
        .write(reinterpret_cast<const char *>(main_prefs), PREFS_SIZE);

    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);

    const ReadyTrace t = read_until_ready(out, 300, 30000);
    const std::string layout = t.layout, view = t.view, line = t.ready;
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << line;
    int mw, mh, T, K, cx, cy, cw, ch;
    ASSERT_EQ(sscanf(layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d", &mw, &mh, &T, &K, &cx, &cy, &cw, &ch),
              8)
        << layout;
    int zin, zout, ox, oy;
    ASSERT_EQ(sscanf(view.c_str(), "view %d %d %d %d", &zin, &zout, &ox, &oy), 4) << view;
    ASSERT_GT(T, 0);
    ASSERT_GT(K, 0);
    auto screen_x = [&](int ix) { return wx + cx + (ix - ox) / zout * zin + zin / 2; };
    auto screen_y = [&](int iy) { return wy + cy + (iy - oy) / zout * zin + zin / 2; };
    const int left = screen_x(0) - zin / 2, top = screen_y(0) - zin / 2;
    const int width = screen_x(design_w) - zin / 2 - left, height = screen_y(design_h) - zin / 2 - top;
    ASSERT_GT(width, 100);
    auto at = [&](const Shot &s, int ix, int iy) { return s.at(screen_x(ix) - left, screen_y(iy) - top); };
    auto click = [&](int ix, int iy) { snap(display, "click " + std::to_string(screen_x(ix)) + " " + std::to_string(screen_y(iy))); };

    Shot before = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) { return at(s, 150, 100) == 0xFFFFFF; });
    ASSERT_EQ(before.w, width) << "the design never showed";

    // Preset 1 of the docked panel (its buttons from x 410, 25 apart), then the rectangle tool.
    const int band_y = wy + mh - MAINWIN_STATUS_H - K;
    snap(display, "click " + std::to_string(wx + 421) + " " + std::to_string(band_y + 16));
    usleep(300000);
    snap(display, "click " + std::to_string(wx + 339 + 2 * 28 + 13) + " " + std::to_string(wy + T / 2));
    ASSERT_EQ(expect_line(out, "run 129"), "run 129");
    usleep(300000);
    click(40, 40);
    click(260, 160);
    ASSERT_EQ(expect_line(out, "gradient"), "gradient 4");
    usleep(300000);

    // Two stops at 50 %: the shape fills with dithered mid grey, the markers on the stops.
    click(80, 100);
    click(220, 100);
    snap(display, "move " + std::to_string(screen_x(290)) + " " + std::to_string(screen_y(190)));
    Shot shot = shoot_until(display, dir, left, top, width, height,
                            [&](const Shot &s) { return grey50(at(s, 150, 60)) && grey50(at(s, 60, 140)); });
    EXPECT_TRUE(grey50(at(shot, 150, 60)));
    EXPECT_TRUE(grey50(at(shot, 60, 140)));
    EXPECT_TRUE(grey50(at(shot, 240, 150)));
    EXPECT_EQ(at(shot, 20, 20), 0xFFFFFFu);
    EXPECT_EQ(at(shot, 280, 180), 0xFFFFFFu);
    // The marker boxes: black outline, white inside.
    EXPECT_EQ(shot.at(screen_x(80) - left - 18, screen_y(100) - top), 0x000000u);
    EXPECT_EQ(shot.at(screen_x(220) - left + 17, screen_y(100) - top), 0x000000u);
    EXPECT_EQ(shot.at(screen_x(220) - left + 16, screen_y(100) - top - 7), 0xFFFFFFu);

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
