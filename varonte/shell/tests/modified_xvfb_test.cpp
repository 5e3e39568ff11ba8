// Varonte on Xvfb as a user works: a design opened with File > Open, two of its colours
// merged with Colours > Merge > Picked by clicks on the canvas, then File > Open again asks
// before the merge is dropped.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/colsel.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const uint32_t RED = 0xFF0000, BLUE = 0x0000FF, GREEN = 0x00FF00, GREY = 0x808080;

// The first pixel of colour rgb in the shot, as screen coordinates of a shot taken at (x0, y0).
bool find_colour(const Shot &s, uint32_t rgb, int x0, int y0, int *x, int *y)
{
    for (int j = 8; j < s.h - 8; j++)
        for (int i = 8; i < s.w - 8; i++)
            if (s.at(i, j) == rgb && s.at(i - 6, j) == rgb && s.at(i + 6, j) == rgb && s.at(i, j - 6) == rgb &&
                s.at(i, j + 6) == rgb) {
                *x = x0 + i;
                *y = y0 + j;
                return true;
            }
    return false;
}

} // namespace

TEST(ModifiedXvfb, PaletteMergeThenOpenAsksFirst)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-modified-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string home = dir + "/home", designs = home + "/documents/(Varonte)";
    fs::create_directories(designs);
    // Wide vertical bands of red, blue, green and grey.
    const std::vector<uint32_t> palette = {RED, BLUE, GREEN, GREY};
    ASSERT_FALSE(make_test_design(dir, "bands.dzn", 400, 300, palette, [](int x, int) { return uint32_t(x / 100); })
                     .empty());
    fs::rename(dir + "/bands.dzn", designs + "/bands.dzn");
    setenv("VARONTE_HOME", home.c_str(), 1);
    msg_load_from(VT_MSGS_DIR);
    const std::string question = msg_text(403);

    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 15000);
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));

    // File > Open of the design: nothing changed yet, so no question.
    ASSERT_TRUE(bar.pick(0, {0}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 24");
    ASSERT_TRUE(type_into_file_dialog(display, dir, wx + ww / 2, wy + wh / 2, "bands.dzn"));
    auto shows = [](uint32_t rgb) { return [rgb](const Shot &s) { return pixels_of(s, rgb) > 2000; }; };
    Shot s = shoot_until(display, dir, wx, wy, ww, wh, shows(RED));
    int rx, ry, bx, by;
    ASSERT_TRUE(find_colour(s, RED, wx, wy, &rx, &ry)) << "the design never showed";
    ASSERT_TRUE(find_colour(s, BLUE, wx, wy, &bx, &by));

    // Colours (the sixth title of an indexed design) > Merge > Picked: red, then blue.
    ASSERT_TRUE(bar.pick(5, {3, -1})); // the submenu opens on its first entry
    EXPECT_EQ(expect_line(out, "menu "), "menu 84");
    usleep(300000);
    click(display, rx, ry);
    usleep(300000);
    click(display, bx, by);
    // Where red was, the canvas shows blue.
    s = shoot_until(display, dir, rx + 30, ry + 30, 40, 40, [](const Shot &sh) { return pixels_of(sh, BLUE) == 1600; });
    EXPECT_EQ(pixels_of(s, BLUE), 1600) << "red was never merged into blue";
    // The merge is repeated until the picking is cancelled: Cancel on the selection bar,
    // 90 pixels from the main window's right edge.
    click(display, wx + ww - 90 + 42, wy + COLSEL_BAR_H / 2);
    usleep(300000);

    // File > Open asks before the merge is lost; cancelling keeps the design.
    ASSERT_TRUE(bar.pick(0, {0}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 24");
    const std::string box = expect_line(out, "box");
    EXPECT_NE(box.find(question), std::string::npos) << "File > Open did not ask: " << box;

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
