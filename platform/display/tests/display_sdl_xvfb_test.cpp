// The SDL driver on a real X server (Xvfb): popups shown and closed at once while another
// thread posts leave no request on a window that is gone, and the posts wake the wait; the
// keyboard goes back to the window that opened a box, a dialog or a popup when it closes.
#include "platform/display/display.h"
#include "platform/display/tests/xvfb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>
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

// Key messages the driver delivered, as they came.
struct Got {
    DpyWindow win;
    uint32_t msg;
};

// Messages dispatched until one of `msg` comes or about 5 seconds have passed; the key
// messages seen meanwhile.
std::vector<Got> pump_until(uint32_t msg)
{
    std::vector<Got> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        DpyMsg m;
        if (!dpy_peek_message(&m)) {
            usleep(10000);
            continue;
        }
        if (m.message >= DPY_KEYDOWN && m.message <= DPY_SYSKEYUP)
            got.push_back({m.window, m.message});
        dpy_dispatch(&m);
        if (m.message == msg)
            break;
    }
    return got;
}

void snap(const std::string &display, const std::string &args)
{
    (void)!system((std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1").c_str());
}

class SdlXvfbInput : public ::testing::Test {
  protected:
    TestChild server;
    std::string display;
    void SetUp() override
    {
        display = xvfb_start(&server, "640x480x24", X11SNAP);
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        setenv("DISPLAY", display.c_str(), 1);
        ASSERT_EQ(dpy_init("sdl"), 1);
    }
    void TearDown() override
    {
        if (display.empty())
            return;
        dpy_quit();
        unsetenv("DISPLAY");
    }
    // A top-level window shown and raised, its pixels on the screen.
    DpyWindow open(int kind, int x, int y, int w, int h, DpyWindow owner = 0)
    {
        DpyCreate c;
        c.kind = kind;
        c.style = kind == DPY_FRAME_POPUP ? uint32_t(DPY_WS_TOPMOST) : 0u;
        c.x = x, c.y = y, c.w = w, c.h = h;
        c.owner = owner;
        c.proc = proc;
        DpyWindow win = dpy_create_window(&c);
        dpy_show_window(win, DPY_SW_SHOW);
        if (kind != DPY_FRAME_POPUP)
            dpy_raise(win);
        dpy_flush();
        return win;
    }
    // The window a typed key reaches, 0 when none does.
    DpyWindow key_goes_to()
    {
        snap(display, "key a");
        for (const Got &g : pump_until(DPY_KEYUP))
            if (g.msg == DPY_KEYDOWN)
                return g.win;
        return 0;
    }
};

// Without a window manager the X server gives the keyboard to every window shown: when
// that window goes, the window that was active when it opened takes the keys again.
TEST_F(SdlXvfbInput, KeyboardGoesBackToTheOpenerWhenAWindowCloses)
{
    const DpyWindow main = open(DPY_FRAME_CAPTION, 0, 20, 400, 300);
    ASSERT_EQ(key_goes_to(), main);

    // A box over the main window, closed.
    DpyWindow box = open(DPY_FRAME_CAPTION, 100, 100, 200, 80, main);
    EXPECT_EQ(key_goes_to(), box);
    dpy_destroy_window(box);
    EXPECT_EQ(key_goes_to(), main) << "a box";
    EXPECT_EQ(dpy_get_foreground(), main);

    // A box opened from a dialog gives the keys back to the dialog, the dialog to the main window.
    const DpyWindow dialog = open(DPY_FRAME_DIALOG, 50, 60, 300, 200, main);
    box = open(DPY_FRAME_CAPTION, 120, 120, 200, 80, main);
    dpy_destroy_window(box);
    EXPECT_EQ(key_goes_to(), dialog) << "a box over a dialog";
    EXPECT_EQ(dpy_get_foreground(), dialog);
    dpy_show_window(dialog, DPY_SW_HIDE);
    EXPECT_EQ(key_goes_to(), main) << "a dialog hidden";
    dpy_destroy_window(dialog);

    // A menu: never the active window, yet it takes the keyboard while it shows.
    const DpyWindow menu = open(DPY_FRAME_POPUP, 30, 40, 120, 100, main);
    dpy_destroy_window(menu);
    EXPECT_EQ(key_goes_to(), main) << "a menu";
}

} // namespace
