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
    setenv("VARONTE_HOME", (dir + "/maker").c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    mem_init();
    doc_free();
    Document &d = cur_doc;
    d.width = design_w;
    d.height = design_h;
    d.colours = 2;
    d.image_mode = MODE_INDEXED;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t c = i ? ground_rgb : paint_rgb;
        d.palette[i] = {0, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    }
    if (doc_new_raster(nullptr, 0) != 0)
        return "";
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(design_w, 1);
    for (int y = 0; y < design_h; y++)
        line_put(row.data(), y, 0, design_w);
    d.state = DOC_MODIFIED;
    std::string path = dir + "/plain.dzn";
    if (dzn_save(path.c_str(), DZN_SAVE) != 0)
        return "";
    doc_free();
    return path;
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
    fs::create_directories(dir + "/home/data/Varonte");
    static uint8_t prefs[PREFS_SIZE];
    prefs_defaults(prefs, 1024, 768);
    prefs[MP_VIEW] |= VIEW_TOOLBAR;
    std::ofstream(dir + "/home/data/Varonte/MainPrefs-979", std::ios::binary)
        .write(reinterpret_cast<const char *>(prefs), sizeof prefs);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_TRACE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the X and D-Bus client libraries keep some memory
    setenv("VARONTE_HOME", (dir + "/home").c_str(), 1);
    SysSpawnOptions o;
    o.stdout_fd = fds[1];
    const char *args[] = {design.c_str(), nullptr};
    TestChild app;
    app.pid = sys_spawn_opts(VARONTE, args, &o);
    close(fds[1]);
    unsetenv("DISPLAY");
    unsetenv("VARONTE_DISPLAY");
    unsetenv("VARONTE_TRACE");
    unsetenv("ASAN_OPTIONS");
    int out = fds[0];
    ASSERT_GT(app.pid, 0);

    // the last layout and view before the window is ready
    std::string layout, view, line;
    for (int i = 0; i < 200; i++) {
        line = test_read_line(out, 30000);
        if (line.empty() || line.compare(0, 5, "ready") == 0)
            break;
        if (line.compare(0, 6, "layout") == 0)
            layout = line;
        if (line.compare(0, 5, "view ") == 0)
            view = line;
    }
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
        for (uint32_t p : s.px)
            if (p != ground_rgb)
                return false;
        return true;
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
