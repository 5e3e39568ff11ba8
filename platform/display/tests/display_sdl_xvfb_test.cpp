// The SDL driver on a real X server (Xvfb): popups shown and closed at once while another
// thread posts leave no request on a window that is gone, and the posts wake the wait.
#include "platform/display/display.h"
#include "platform/display/tests/xvfb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

// SDL's D-Bus client keeps a buffer for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

std::atomic<int> posted_seen{0};

intptr_t proc(DpyWindow w, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg == DPY_APP + 1) {
        posted_seen++;
        return 0;
    }
    return dpy_default_proc(w, msg, wp, lp);
}

DpyWindow make(int kind, int x, int y, int w, int h)
{
    DpyCreate c;
    c.kind = kind;
    c.style = kind == DPY_FRAME_POPUP ? uint32_t(DPY_WS_TOPMOST) : 0u;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.proc = proc;
    DpyWindow win = dpy_create_window(&c);
    dpy_show_window(win, DPY_SW_SHOW);
    return win;
}

TEST(SdlXvfb, PopupsClosedAtOnceWhileAThreadPostsLeaveNoErrors)
{
    TestChild server;
    const std::string display = xvfb_start(&server, "640x480x24");
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    setenv("DISPLAY", display.c_str(), 1);
    // The X errors the driver passes over go to the standard error: into a file here.
    char log[] = "/tmp/vt-sdl-xvfb-XXXXXX";
    const int fd = mkstemp(log), saved = dup(2);
    ASSERT_GE(fd, 0);
    fflush(stderr);
    dup2(fd, 2);
    ASSERT_EQ(dpy_init("sdl"), 1);
    const DpyWindow main = make(DPY_FRAME_CAPTION, 10, 30, 300, 200);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop.load()) {
            dpy_post(main, DPY_APP + 1, 0, 0);
            usleep(100);
        }
    });
    // A menu's life: shown, a message or two, gone.
    for (int i = 0; i < 150; i++) {
        DpyWindow popup = make(DPY_FRAME_POPUP, 40 + i % 100, 60, 60, 40);
        dpy_flush();
        DpyMsg m;
        for (int k = 0; k < 2 && dpy_get_message(&m); k++)
            dpy_dispatch(&m);
        dpy_destroy_window(popup);
    }
    stop = true;
    poster.join();
    dpy_quit(); // closing the connections reads the errors still on the way
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    unlink(log);
    EXPECT_GT(posted_seen.load(), 0);
    EXPECT_EQ(text.str().find("on a window that is gone"), std::string::npos) << text.str();
    unsetenv("DISPLAY");
}

} // namespace
