// A toolkit started once per test process on the headless display, in a scratch home.
#pragma once
#include "libs/xw/xw.h"
#include "libs/base/sys.h"

#include <cstdlib>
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

// Delivers what is pending without calling callbacks from the loop.
inline void xw_drain()
{
    XwFlushEvents(-1, 0);
}

// A wait with nothing to deliver gets the sentinel event instead of blocking.
inline void xw_idle_sentinel()
{
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

inline XwWin *xw_popup(int x, int y, int w, int h, XwCallback cb = nullptr)
{
    XwWin *win = XwCreateWindow(-256, x, y, w, h, cb);
    XwShowWindow(win, 1);
    xw_drain();
    return win;
}
