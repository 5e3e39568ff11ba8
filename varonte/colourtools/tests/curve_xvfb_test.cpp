// The curve editor on a real X server (Xvfb) through the SDL2 driver, driven by drags
// injected with XTest; its screenshots at size factors 3 and 8 are left beside the test.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/tests/x11snap_calls.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

std::string drag(const std::string &display, int x1, int y1, int x2, int y2, bool ctrl = false)
{
    char args[128];
    snprintf(args, sizeof args, "drag %d %d %d %d%s", x1, y1, x2, y2, ctrl ? " ctrl" : "");
    return snap(display, args);
}

struct Editor {
    TestChild show;
    int fd = -1, x = 0, y = 0, w = 0, h = 0;
    bool start(int size)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        SysSpawnOptions o;
        o.stdout_fd = fds[1];
        std::string s = std::to_string(size);
        const char *args[] = {s.c_str(), nullptr};
        show.pid = sys_spawn_opts(CURVESHOW, args, &o);
        close(fds[1]);
        fd = fds[0];
        std::string l = test_read_line(fd, 60000);
        return show.pid > 0 && sscanf(l.c_str(), "curve %d %d %d %d", &x, &y, &w, &h) == 4;
    }
    std::string next() { return test_read_line(fd, 60000); }
    ~Editor()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

TEST(CurveXvfb, DragsAndScreenshots)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    char home[] = "/tmp/vt-curveshow-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    setenv("VARONTE_HOME", home, 1);
    {
        Editor e;
        ASSERT_TRUE(e.start(3));
        EXPECT_EQ(e.w, 356);
        EXPECT_EQ(e.h, 435);
        int gx = e.x + 25, gy = e.y + 59;
        ASSERT_TRUE(wait_pixel(display, gx + 1, gy + 1, "C0C0C0"));
        // A new point dragged up, then Ctrl-deleted.
        drag(display, gx + 150, gy + 150, gx + 150, gy + 60);
        EXPECT_EQ(e.next(), "changed 3 0 0 256");
        drag(display, gx + 150, gy + 60, gx + 150, gy + 60, true);
        EXPECT_EQ(e.next(), "changed 2 0 0 256");
        // Ctrl on an end point deletes nothing; the brightness handle stops at 120.
        drag(display, gx + 300, gy, gx + 300, gy, true);
        drag(display, gx + 300 + 14, e.y + 150 + 51 + 8, gx + 300 + 14, 0);
        EXPECT_EQ(e.next(), "changed 2 120 0 256");
        // The range bar's low limit dragged to the middle.
        drag(display, gx + 1, e.y + 45, gx + 150, e.y + 45);
        EXPECT_EQ(e.next(), "changed 2 120 128 256");
        EXPECT_TRUE(wait_pixel(display, gx + 150, gy + 10, "00FF00"));
        // A drag made while the program is stopped reaches it whole, then ends where it was
        // let go: the high limit at three quarters.
        kill(pid_t(e.show.pid), SIGSTOP);
        drag(display, gx + 300, e.y + 45, gx + 225, e.y + 45);
        kill(pid_t(e.show.pid), SIGCONT);
        EXPECT_EQ(e.next(), "changed 2 120 128 192");
        snap(display, "shot " + std::to_string(e.x) + " " + std::to_string(e.y) + " " + std::to_string(e.w) + " " +
                          std::to_string(e.h) + " curve_editor_s3.ppm");
    }
    {
        Editor e;
        ASSERT_TRUE(e.start(8));
        EXPECT_EQ(e.w, 856);
        EXPECT_EQ(e.h, 935);
        int gx = e.x + 25, gy = e.y + 59;
        ASSERT_TRUE(wait_pixel(display, gx + 1, gy + 1, "C0C0C0"));
        drag(display, gx + 400, gy + 400, gx + 400, gy + 200);
        EXPECT_EQ(e.next(), "changed 3 0 0 256");
        snap(display, "shot " + std::to_string(e.x) + " " + std::to_string(e.y) + " " + std::to_string(e.w) + " " +
                          std::to_string(e.h) + " curve_editor_s8.ppm");
    }
    unsetenv("DISPLAY");
    unsetenv("VARONTE_DISPLAY");
    FILE *f = fopen("curve_editor_s8.ppm", "rb");
    EXPECT_NE(f, nullptr);
    if (f)
        fclose(f);
    std::string cmd = std::string("rm -rf '") + home + "'";
    (void)!system(cmd.c_str());
}
