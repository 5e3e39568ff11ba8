// The demonstration program on a real X server (Xvfb) through the SDL2 driver: it opens,
// draws, takes a click and shows the mark where the pointer clicked.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Child = TestChild;

std::string start_server(Child *server) { return xvfb_start(server, "800x600x24", X11SNAP); }

std::string snap(const char *display, const char *args)
{
    return capture(std::string(X11SNAP) + " " + display + " " + args + " 2>/dev/null");
}

bool wait_pixel(const char *display, int x, int y, const char *rgb)
{
    std::string args = "pixel " + std::to_string(x) + " " + std::to_string(y);
    for (int i = 0; i < 100; i++) {
        if (snap(display, args.c_str()) == std::string(rgb) + "\n")
            return true;
        usleep(100000);
    }
    return false;
}

// Starts the demonstration program on the display; its stdout comes through *out.
void start_demo(const std::string &display, Child *demo, int *out)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    SysSpawnOptions o;
    o.stdout_fd = fds[1];
    const char *none[] = {nullptr};
    demo->pid = sys_spawn_opts(XWDEMO, none, &o);
    close(fds[1]);
    unsetenv("DISPLAY");
    unsetenv("VARONTE_DISPLAY");
    *out = fds[0];
    ASSERT_GT(demo->pid, 0);
}

TEST(Xvfb, DemoDrawsAndAnswersAClick)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    Child demo;
    int out[1] = {-1};
    start_demo(display, &demo, &out[0]);
    ASSERT_GE(out[0], 0);
    std::string ready = test_read_line(out[0], 10000);
    int cx = 0, cy = 0;
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d", &cx, &cy), 2) << ready;
    test_read_line(out[0], 10000); // where the menu bar is

    const char *d = display.c_str();
    EXPECT_TRUE(wait_pixel(d, cx + 30, cy + 30, "0000FF")); // the blue square of the child
    EXPECT_TRUE(wait_pixel(d, cx + 150, cy + 100, "FFFFFF")); // the child's white ground
    snap(d, ("click " + std::to_string(cx + 150) + " " + std::to_string(cy + 100)).c_str());
    EXPECT_EQ(test_read_line(out[0], 10000), "click 150 100");
    EXPECT_TRUE(wait_pixel(d, cx + 150, cy + 100, "FF0000")); // the mark where it was clicked
    EXPECT_TRUE(wait_pixel(d, cx + 156, cy + 100, "FFFFFF")); // and only there
    close(out[0]);
}

} // namespace

namespace {

// The menu bar, its drop-down and the widget dialog, drawn by the SDL2 driver; the
// screenshots are left beside the test for a look.
TEST(Xvfb, DemoMenuAndDialogAreDrawn)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    Child demo;
    int out = -1;
    start_demo(display, &demo, &out);
    ASSERT_GE(out, 0);
    std::string ready = test_read_line(out, 10000);
    std::string menu = test_read_line(out, 10000);
    int mx = 0, my = 0, line = 0;
    ASSERT_EQ(sscanf(menu.c_str(), "menu %d %d %d", &mx, &my, &line), 3) << menu;
    const char *d = display.c_str();
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    EXPECT_TRUE(wait_pixel(d, mx + 200, my + 10, "D4D0C8")); // the bar's menu colour

    snap(d, ("click " + at(mx + 10, my + 10)).c_str()); // File
    EXPECT_TRUE(wait_pixel(d, mx + 2, my + 2, "0A246A"));  // the open title is highlighted
    EXPECT_TRUE(wait_pixel(d, mx + 1, my + 21, "FFFFFF")); // the drop-down's raised edge
    EXPECT_TRUE(wait_pixel(d, mx + 5, my + 20 + 3 + line / 2, "D4D0C8"));
    snap(d, ("shot " + at(mx - 10, my - 30) + " 360 220 xvfb_menu.ppm").c_str());
    // Dialog... is the third item, after a separator
    snap(d, ("click " + at(mx + 30, my + 20 + 3 + line + 9 + line / 2)).c_str());
    std::string opened = test_read_line(out, 10000);
    int dx = 0, dy = 0;
    ASSERT_EQ(sscanf(opened.c_str(), "dialog %d %d", &dx, &dy), 2) << opened;
    EXPECT_TRUE(wait_pixel(d, dx + 15, dy + 157, "C02020"));  // the colour button
    EXPECT_TRUE(wait_pixel(d, dx + 300, dy + 60, "FFFFFF"));  // the list box ground
    EXPECT_TRUE(wait_pixel(d, dx + 372, dy + 17, "000000")); // its scroll bar's up arrow
    snap(d, ("shot " + at(dx - 10, dy - 30) + " 410 260 xvfb_dialog.ppm").c_str());
    // the colour combo box drops its list in a window of its own; Blue (the third) is selected
    snap(d, ("click " + at(dx + 160, dy + 52)).c_str());
    EXPECT_TRUE(wait_pixel(d, dx + 200, dy + 41 + 22 + 1 + 2 * 16 + 8, "0A246A"));
    EXPECT_TRUE(wait_pixel(d, dx + 200, dy + 41 + 22 + 1 + 8 - 6, "FFFFFF"));
    snap(d, ("shot " + at(dx - 10, dy - 30) + " 410 260 xvfb_combo.ppm").c_str());
    snap(d, ("click " + at(dx + 100, dy + 41 + 22 + 1 + 8)).c_str()); // Red
    EXPECT_TRUE(wait_pixel(d, dx + 200, dy + 41 + 22 + 1 + 2 * 16 + 8, "D4D0C8")); // the list is gone
    snap(d, ("click " + at(dx + 390 - 95 + 40, dy + 220 - 34 + 12)).c_str()); // Cancel
    EXPECT_EQ(test_read_line(out, 10000), "dialog cancel Design");
    close(out);
}

} // namespace

namespace {

// A display that cannot be reached (no server on it): the program says so and ends with
// an error instead of running on with no window to be seen.
TEST(Xvfb, UnreachableDisplayEndsWithAMessage)
{
    int n = 4000;
    while (n < 4100 && access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0)
        n++;
    std::string display = ":" + std::to_string(n);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the window system's client libraries keep some memory
    unsetenv("VARONTE_DISPLAY");
    SysSpawnOptions o;
    o.stderr_fd = fds[1];
    const char *none[] = {nullptr};
    Child demo;
    demo.pid = sys_spawn_opts(XWDEMO, none, &o);
    close(fds[1]);
    unsetenv("DISPLAY");
    unsetenv("ASAN_OPTIONS");
    ASSERT_GT(demo.pid, 0);
    std::string said;
    char buf[512];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, size_t(got));
    close(fds[0]);
    int code = sys_process_wait(demo.pid, 20000);
    demo.pid = -1;
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1); // it ended by itself
    EXPECT_NE(said.find("display:"), std::string::npos) << said;
}

} // namespace
