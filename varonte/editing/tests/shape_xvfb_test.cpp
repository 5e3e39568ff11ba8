// The shape tools in Varonte on a real X server (Xvfb): the rectangle tool's rubber band
// follows the pointer after the first corner, the second corner draws the rectangle in
// the current colour, a circle by centre follows; the Undo key takes the circle back.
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

namespace {

namespace fs = std::filesystem;

constexpr int design_w = 300, design_h = 200;
constexpr uint32_t paint_rgb = 0xC81E1E, ground_rgb = 0xB4DCF0;

// An indexed design of two colours: all ground (entry 1), the paint colour in entry 0.
std::string make_design(const std::string &dir)
{
    return make_test_design(dir, "plain.dzn", design_w, design_h, {paint_rgb, ground_rgb}, [](int, int) { return 1u; });
}

TEST(ShapeXvfb, RubberBandThenRectangleAndCircle)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-shape-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());
    write_main_prefs(dir + "/home", [&](uint8_t *prefs) {
        prefs[MP_VIEW] |= VIEW_TOOLBAR;
    });

    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);

    const ReadyTrace t = read_until_ready(out, 200, 30000);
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
    auto screen_x = [&](int ix) { return wx + cx + (ix - ox) / zout * zin + zin / 2; };
    auto screen_y = [&](int iy) { return wy + cy + (iy - oy) / zout * zin + zin / 2; };
    const int left = screen_x(0) - zin / 2, top = screen_y(0) - zin / 2;
    const int width = screen_x(design_w) - zin / 2 - left, height = screen_y(design_h) - zin / 2 - top;
    ASSERT_GT(width, 100);
    auto at = [&](const Shot &s, int ix, int iy) { return s.at(screen_x(ix) - left, screen_y(iy) - top); };
    auto click = [&](int ix, int iy) { snap(display, "click " + std::to_string(screen_x(ix)) + " " + std::to_string(screen_y(iy))); };

    Shot before = shoot_until(display, dir, left, top, width, height, [](const Shot &s) {
        return pixels_of(s, ground_rgb) == int(s.px.size());
    });
    ASSERT_EQ(before.w, width) << "the design never showed";

    // The rectangle tool, two buttons after the paint tool's (28 pixels each).
    snap(display, "click " + std::to_string(wx + 339 + 2 * 28 + 13) + " " + std::to_string(wy + T / 2));
    ASSERT_EQ(expect_line(out, "run 129"), "run 129");
    usleep(300000);

    // First corner, then the pointer away: the rubber band shows, the design is unchanged.
    click(60, 50);
    snap(display, "move " + std::to_string(screen_x(240)) + " " + std::to_string(screen_y(150)));
    Shot band = shoot_until(display, dir, left, top, width, height,
                            [&](const Shot &s) { return at(s, 150, 50) != ground_rgb && at(s, 60, 100) != ground_rgb; });
    EXPECT_NE(at(band, 150, 50), ground_rgb);
    EXPECT_NE(at(band, 60, 100), ground_rgb);
    EXPECT_EQ(at(band, 150, 100), ground_rgb);

    // The second corner draws it in the current colour; the pointer then moves off it
    // (the rectangle tool's cursor draws guide lines through the pointer).
    click(240, 150);
    snap(display, "move " + std::to_string(screen_x(290)) + " " + std::to_string(screen_y(190)));
    Shot rect = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) {
        return at(s, 150, 50) == paint_rgb && at(s, 60, 100) == paint_rgb && at(s, 150, 150) == paint_rgb;
    });
    EXPECT_EQ(at(rect, 150, 50), paint_rgb);
    EXPECT_EQ(at(rect, 60, 100), paint_rgb);
    EXPECT_EQ(at(rect, 150, 150), paint_rgb);
    EXPECT_EQ(at(rect, 150, 100), ground_rgb);
    EXPECT_EQ(at(rect, 20, 20), ground_rgb);

    // The circle tool (by centre): centre and a point 30 to the right.
    snap(display, "click " + std::to_string(wx + 339 + 5 * 28 + 13) + " " + std::to_string(wy + T / 2));
    ASSERT_EQ(expect_line(out, "run 132"), "run 132");
    usleep(300000);
    click(150, 100);
    click(180, 100);
    snap(display, "move " + std::to_string(screen_x(280)) + " " + std::to_string(screen_y(20)));
    Shot circle = shoot_until(display, dir, left, top, width, height,
                              [&](const Shot &s) { return at(s, 150, 70) == paint_rgb && at(s, 120, 100) == paint_rgb; });
    EXPECT_EQ(at(circle, 150, 70), paint_rgb);
    EXPECT_EQ(at(circle, 120, 100), paint_rgb);
    EXPECT_EQ(at(circle, 150, 100), ground_rgb);

    // The Undo key takes the circle back and leaves the rectangle.
    snap(display, "key " + std::to_string(wx + mw - 10) + " " + std::to_string(wy + mh - 8) + " BackSpace");
    Shot undone = shoot_until(display, dir, left, top, width, height,
                              [&](const Shot &s) { return at(s, 150, 70) == ground_rgb; });
    EXPECT_EQ(at(undone, 150, 70), ground_rgb);
    EXPECT_EQ(at(undone, 150, 50), paint_rgb);

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
