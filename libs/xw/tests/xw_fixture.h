// A toolkit started once per test process on the headless display, in a scratch home.
#pragma once
#include "libs/xw/xw.h"
#include "libs/xw/xw_internal.h"
#include "libs/base/sys.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>
#include <unistd.h>

struct XwHome {
    std::string dir;
    XwHome()
    {
        char t[] = "/tmp/vt-xw-XXXXXX";
        dir = mkdtemp(t);
        setenv("VARONTE_HOME", dir.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        sys_folder_cache_clear();
    }
    ~XwHome()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str())) {
        }
    }
};

enum { EV_SENTINEL = 1999 };

// A step of a script: the user's next move while a modal loop runs, played at the loop's first
// wait with nothing to deliver once what it answers has come (ready; none: at once), so a box
// shown late is still answered and a step never acts on the window that was there before.
struct XwStep {
    std::function<bool()> ready;
    std::function<void()> act;
    template <typename F, typename = std::enable_if_t<std::is_invocable_v<F &>>>
    XwStep(F f) : act(std::move(f))
    {
    }
    XwStep(std::function<bool()> when, std::function<void()> then) : ready(std::move(when)), act(std::move(then)) {}
};

inline std::deque<XwStep> &xw_script()
{
    static std::deque<XwStep> steps;
    return steps;
}

// How long a loop may wait with no step to play, or with the next one not ready: then it waits
// for input the test never gives (or for a box that never comes), and the test fails.
inline int xw_script_wait_ms = 120000;

// The loop's waits since a step was last played (or the events were drained). Waits far apart
// (a test that turns the loop now and then) are not one wait.
struct XwIdleWait {
    int turns = 0;
    std::chrono::steady_clock::time_point since, last;
    bool failed = false; // the test failed for a wait: its windows are being closed
    const ::testing::TestInfo *failed_in = nullptr;
};

inline XwIdleWait &xw_idle_wait()
{
    static XwIdleWait w;
    return w;
}

// Delivers what is pending without calling callbacks from the loop.
inline void xw_drain()
{
    XwFlushEvents(-1, 0);
    xw_idle_wait().turns = 0;
    xw_idle_wait().failed = false;
}

// Whether a message box (or the box of a wait) is in front: a window with a box's first button.
inline bool xw_box_in_front()
{
    XwWin *front = XwFindWindow(dpy_get_foreground());
    return front && XwFindChild(front, 10001);
}

inline void xw_press_box_button(int j);

// A step that presses button j of the box in front, once a box is in front.
inline XwStep xw_box_step(int j = 0)
{
    return XwStep(xw_box_in_front, [j] { xw_press_box_button(j); });
}

// A wait with nothing to deliver plays the next scripted step once it is ready, else gets the
// sentinel event instead of blocking. A loop that waits past xw_script_wait_ms fails the test
// (once), and the windows in front are closed so that the loops end and the test goes on to its
// end; a loop that ignores every close is ended by the test's time-out.
inline void xw_idle_sentinel()
{
    auto &s = xw_script();
    XwIdleWait &w = xw_idle_wait();
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (w.failed && w.failed_in != test)
        w.failed = false;
    if (!w.failed && !s.empty() && (!s.front().ready || s.front().ready())) {
        XwStep step = std::move(s.front());
        s.pop_front();
        w.turns = 0;
        step.act();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (w.turns++ == 0 || now - w.last > std::chrono::seconds(2))
        w.since = now;
    w.last = now;
    // A loop waiting on another thread's work idles as a display server's wait would.
    if (w.turns > 20000)
        usleep(500);
    if (w.failed || now - w.since > std::chrono::milliseconds(xw_script_wait_ms)) {
        if (!w.failed) {
            ADD_FAILURE() << (s.empty() ? "a loop waits for input that the test never gives"
                                        : "a scripted step waits for a window that never came")
                          << " (" << xw_script_wait_ms / 1000 << " s)";
            w.failed = true;
            w.failed_in = test;
            s.clear();
        }
        if (XwWin *front = XwFindWindow(dpy_get_foreground())) {
            dpy_headless_key(DPY_VK_ESCAPE, 1);
            dpy_headless_key(DPY_VK_ESCAPE, 0);
            XwPostEvent(front, EV_KILLWIN, 0, 0, 0);
        }
    }
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

inline void xw_click(int sx, int sy, int button = 1)
{
    dpy_headless_mouse_move(sx, sy);
    dpy_headless_button(button, 1);
    dpy_headless_button(button, 0);
}

// Clicks the middle of a widget (or any window).
inline void xw_click_win(XwWin *w, int button = 1)
{
    DpyRect r = dpy_get_screen_client(w->native);
    xw_click(r.x + r.w / 2, r.y + r.h / 2, button);
}

// Clicks button j (from 0) of the message box in front.
inline void xw_press_box_button(int j)
{
    XwWin *box = XwFindWindow(dpy_get_foreground());
    if (XwWin *b = box ? XwFindChild(box, 10001 + j) : nullptr)
        xw_click_win(b);
}

// Whether the message box in front, with the buttons given, shows `text`: its ink beside the
// icon and above the buttons is that of the text's lines, as fitted to the screen, drawn one
// under the other.
inline bool xw_box_shows_with(const char *text, const std::vector<const char *> &buttons)
{
    XwWin *box = XwFindWindow(dpy_get_foreground());
    const XwBoxLayout l = XwMessageBoxLayout(text, buttons.data(), int(buttons.size()), 0, 0);
    if (!box || box->w != l.w || box->h != l.h)
        return false;
    XwWin *ref = XwCreateWindow(-256, 0, 0, l.w, l.h, nullptr); // shown: hidden ones are not drawn
    XwShowWindow(ref, 1);
    XwPush(ref);
    XwFillRect(0, 0, l.w, l.h, 0xFFFFFF);
    XwPop();
    DpyDC *dc = dpy_get_dc(ref->native);
    XwFont *font = XwFontMessage ? XwFontMessage : XwLoadFont("Normal");
    dpy_select_font(dc, font->handle);
    dpy_set_text_color(dc, 0);
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    const std::string shown = XwMessageBoxText(text);
    int y = 15;
    for (size_t at = 0;; y += xw_box_line_height(font)) {
        const size_t end = shown.find('\n', at);
        const std::string line = shown.substr(at, end == std::string::npos ? std::string::npos : end - at);
        dpy_text_out(dc, 60, y, line.c_str(), (int)line.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    bool same = true;
    for (int y = 0; y < l.button_y && same; y++)
        for (int x = 50; x < l.w && same; x++)
            same = ((dpy_read_pixel(box->native, x, y) & 0xFFFFFF) == 0) ==
                   ((dpy_read_pixel(ref->native, x, y) & 0xFFFFFF) == 0);
    XwDestroyWindow(ref);
    dpy_raise(box->native);
    return same;
}

// The same for a box with the one button "OK".
inline bool xw_box_shows(const char *text)
{
    return xw_box_shows_with(text, {"OK"});
}

inline XwWin *xw_popup(int x, int y, int w, int h, XwCallback cb = nullptr)
{
    XwWin *win = XwCreateWindow(-256, x, y, w, h, cb);
    XwShowWindow(win, 1);
    xw_drain();
    return win;
}
