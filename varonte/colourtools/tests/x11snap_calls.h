// The colour tools' screenshot tests: the x11snap tool (X11SNAP) run on a display, waiting
// for a pixel to take a colour, and the show programs started on the display.
#pragma once
#include "libs/base/sys.h"
#include "platform/display/tests/xvfb_server.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

// Starts a show program on the display with a fresh VARONTE_HOME "/tmp/vt-<name>-XXXXXX"
// (its path in *home): the read end of the program's standard output, or -1.
inline int start_show(const std::string &display, const char *program, const char *name, std::string *home,
                      TestChild *show)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::string tmpl = std::string("/tmp/vt-") + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    *home = tmpl;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_HOME", home->c_str(), 1);
    SysSpawnOptions o;
    o.stdout_fd = fds[1];
    const char *none[] = {nullptr};
    show->pid = sys_spawn_opts(program, none, &o);
    close(fds[1]);
    unsetenv("DISPLAY");
    unsetenv("VARONTE_DISPLAY");
    if (show->pid <= 0) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}
