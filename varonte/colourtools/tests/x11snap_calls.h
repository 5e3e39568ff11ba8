// The colour tools' screenshot tests: the x11snap tool (X11SNAP) run on a display, and
// waiting for a pixel to take a colour.
#pragma once
#include <cstdio>
#include <string>
#include <unistd.h>

inline std::string capture(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

inline std::string snap(const std::string &display, const std::string &args)
{
    return capture(std::string(X11SNAP) + " " + display + " " + args + " 2>/dev/null");
}

// Polls the screen pixel until it shows rgb ("RRGGBB"), for up to 15 s.
inline bool wait_pixel(const std::string &display, int x, int y, const std::string &rgb)
{
    std::string args = "pixel " + std::to_string(x) + " " + std::to_string(y);
    for (int i = 0; i < 150; i++) {
        if (snap(display, args) == rgb + "\n")
            return true;
        usleep(100000);
    }
    return false;
}
