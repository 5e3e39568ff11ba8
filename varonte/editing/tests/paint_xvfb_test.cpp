// The paint tool in Varonte on a real X server (Xvfb): picked from the toolbar, a stroke
// dragged across the canvas with XTest shows in the current colour where it ran, and the
// Undo key brings the canvas back to what it showed before.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/prefs.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An indexed design of two colours: all ground (entry 1), the paint colour in entry 0.
constexpr int design_w = 300, design_h = 200;
constexpr uint32_t paint_rgb = 0xC81E1E, ground_rgb = 0xB4DCF0;

std::string make_design(const std::string &dir)
{
    return make_test_design(dir, "plain.dzn", design_w, design_h, {paint_rgb, ground_rgb}, [](int, int) { return 1u; });
}

TEST(PaintXvfb, StrokeShowsOnCanvasAndUndoRestoresIt)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-paint-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());
    // preferences with the toolbar on, where the tool's button is
    write_main_prefs(dir + "/home", [&](uint8_t *prefs) {
        prefs[MP_VIEW] |= VIEW_TOOLBAR;
    });

    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);

    // the last layout and view before the window is ready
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

    // where the design shows on the screen
    auto screen_x = [&](int ix) { return wx + cx + (ix - ox) / zout * zin; };
    auto screen_y = [&](int iy) { return wy + cy + (iy - oy) / zout * zin; };
    const int left = screen_x(0), top = screen_y(0);
    const int width = screen_x(design_w) - left, height = screen_y(design_h) - top;
    ASSERT_GT(width, 100);
    ASSERT_GT(height, 60);
    ASSERT_GE(left, wx + cx);
    ASSERT_GE(top, wy + cy);

    Shot before = shoot_until(display, dir, left, top, width, height, [](const Shot &s) {
        return pixels_of(s, ground_rgb) == int(s.px.size());
    });
    ASSERT_EQ(before.w, width) << "the design never showed";

    // the paint tool's button, the first of the tools' group: it starts at x 339 (4, ten
    // buttons of 28, two arrows of 14, six gaps of 5, less 3 where the marker button
    // pulls left), its middle 13 further
    snap(display, "click " + std::to_string(wx + 339 + 13) + " " + std::to_string(wy + T / 2));
    ASSERT_EQ(expect_line(out, "run 127"), "run 127");
    usleep(300000);

    // a stroke across the middle of the design, left to right
    const int y = height / 2, x0 = width / 5, x1 = width * 4 / 5;
    snap(display, "drag " + std::to_string(left + x0) + " " + std::to_string(top + y) + " " +
                      std::to_string(left + x1) + " " + std::to_string(top + y));
    // its inner part (the brush cursor rests at its end) in the paint colour
    auto stroke_shown = [&](const Shot &s) {
        for (int x = x0 + 4; x < x1 - 20; x++)
            if (s.at(x, y) != paint_rgb)
                return false;
        return true;
    };
    Shot painted = shoot_until(display, dir, left, top, width, height, stroke_shown);
    ASSERT_EQ(painted.w, width);
    std::string missed; // where it is not: x and colour
    for (int x = x0 + 4; x < x1 - 20; x++)
        if (painted.at(x, y) != paint_rgb && missed.size() < 400) {
            char t[32];
            snprintf(t, sizeof t, " %d:%06X", x, painted.at(x, y));
            missed += t;
        }
    EXPECT_EQ(missed, "") << x0 << " " << x1 << " " << zin << " " << zout << " " << ox << " " << oy;
    // away from the stroke the design is as it was
    int changed_far = 0;
    for (int yy = 0; yy < height; yy++)
        for (int x = 0; x < width; x++)
            if (yy < y - 25 || yy > y + 25)
                changed_far += painted.at(x, yy) != before.at(x, yy);
    EXPECT_EQ(changed_far, 0);

    // the Undo key, the pointer away from the canvas: the canvas is back as it was
    snap(display, "key " + std::to_string(wx + mw - 10) + " " + std::to_string(wy + mh - 8) + " BackSpace");
    Shot undone = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) { return s.px == before.px; });
    ASSERT_EQ(undone.w, width);
    int differ = 0;
    for (size_t i = 0; i < undone.px.size(); i++)
        differ += undone.px[i] != before.px[i];
    EXPECT_EQ(differ, 0);

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
