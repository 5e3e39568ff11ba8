// A toolkit started once per test process on the headless display, in a scratch home.
#pragma once
#include "libs/xw/xw.h"
#include "libs/xw/xw_internal.h"
#include "libs/base/sys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>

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

// Steps a test plays when a loop waits with nothing to deliver (the user's next move
// while a modal loop runs).
inline std::deque<std::function<void()>> &xw_script()
{
    static std::deque<std::function<void()>> steps;
    return steps;
}

inline int &xw_idle_count()
{
    static int n = 0;
    return n;
}

// Delivers what is pending without calling callbacks from the loop.
inline void xw_drain()
{
    XwFlushEvents(-1, 0);
    xw_idle_count() = 0;
}

// A wait with nothing to deliver plays the next scripted step, else gets the sentinel
// event instead of blocking. A loop that never ends on it stops the test program.
inline void xw_idle_sentinel()
{
    auto &s = xw_script();
    if (!s.empty()) {
        auto step = s.front();
        s.pop_front();
        xw_idle_count() = 0;
        step();
        return;
    }
    if (++xw_idle_count() > 200000) {
        fprintf(stderr, "test: a loop waits for input that the test never gives\n");
        abort();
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

// Whether the message box in front, with the one button "OK", shows `text`: its ink beside
// the icon and above the button is that of the text's lines, as fitted to the screen, drawn
// one under the other.
inline bool xw_box_shows(const char *text)
{
    XwWin *box = XwFindWindow(dpy_get_foreground());
    const char *const ok[] = {"OK"};
    const XwBoxLayout l = XwMessageBoxLayout(text, ok, 1, 0, 0);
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

inline XwWin *xw_popup(int x, int y, int w, int h, XwCallback cb = nullptr)
{
    XwWin *win = XwCreateWindow(-256, x, y, w, h, cb);
    XwShowWindow(win, 1);
    xw_drain();
    return win;
}
