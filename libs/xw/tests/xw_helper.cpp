// A toolkit program for the tests that need a process of their own (single instance,
// window placement kept across runs). The mode is the first argument.
#include "libs/xw/xw.h"
#include "libs/base/sys.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// Plays one role per process, chosen by the first argument, and reports the outcome as an exit
// code. The single-instance modes work on one shared home: one start waits for its window to be
// raised while another tries to run. The placement modes form a sequence: one run leaves its
// window maximised, and later runs compare the placement they get with that one or with their own
// request.
static int run(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "single-first") {
        XwInit("xwsingle", "Single", XW_INIT_SINGLE);
        XwWin *main = XwCreateWindow(-7, 100, 100, 200, 100, nullptr);
        XwShowWindow(main, 1);
        // Made only after the main window is shown, so whoever waits for the file starts the
        // second instance when there is a window to raise.
        std::string ready = std::string(getenv("VARONTE_HOME")) + "/ready";
        fclose(fopen(ready.c_str(), "w"));
        for (int i = 0; i < 1000; i++) {
            XwFlushEvents(0, 0);
            if (dpy_headless_raises(main->native) >= 2)
                return 3; // raised by the second start
            usleep(10000);
        }
        return 1;
    }
    if (mode == "single-alone") {
        XwInit("xwsingle", "Single", XW_INIT_SINGLE);
        return 4; // the only instance goes on
    }
    if (mode == "single-second") {
        XwInit("xwsingle", "Single", XW_INIT_SINGLE);
        return 9; // not reached: a second instance ends inside XwInit
    }
    if (mode == "place-save") {
        XwInit("xwplace", "Place", 0);
        XwWin *main = XwCreateWindow(-7, 100, 120, 300, 200, nullptr);
        XwShowWindow(main, 1);
        dpy_show_window(main->native, DPY_SW_SHOWMAXIMIZED); // as the user would
        XwQuitApp();
        // The loop has no exit, so the process must end inside XwNextEvent.
        for (;;)
            XwNextEvent(-1);
    }
    if (mode == "place-check" || mode == "place-noreg") {
        bool noreg = mode == "place-noreg";
        uint8_t before[44] = {0}, after[44] = {0};
        uint32_t handle_before = 0, handle_after = 0;
        reg_get_binary("XW_xwplace_wp", before, 44, nullptr);
        reg_get_dword("XW_xwplace", &handle_before);
        XwInit("xwplace", "Place", noreg ? XW_INIT_NOREG : 0);
        // Asks for 500, 500, 50 x 50, unlike the saved 100, 120, 300 x 200, so the placement read
        // back tells which one won.
        XwWin *main = XwCreateWindow(-7, 500, 500, 50, 50, nullptr);
        XwShowWindow(main, 1);
        int show;
        DpyRect n;
        dpy_get_placement(main->native, &show, &n);
        printf("show %d normal %d %d %d %d\n", show, n.x, n.y, n.w, n.h);
        if (noreg) {
            // Quits before the second read, so a write made while quitting would show.
            XwQuitApp();
            reg_get_binary("XW_xwplace_wp", after, 44, nullptr);
            reg_get_dword("XW_xwplace", &handle_after);
            bool untouched = memcmp(before, after, 44) == 0 && handle_before == handle_after;
            bool asked = show == DPY_SW_SHOWNORMAL && n.x == 500 && n.y == 500 && n.w == 50;
            return untouched && asked ? 0 : 5;
        }
        bool restored = show == DPY_SW_SHOWMAXIMIZED && n.x == 100 && n.y == 120 && n.w == 300 && n.h == 200;
        return restored ? 0 : 5;
    }
    return 2;
}

int main(int argc, char **argv)
{
    XwAppRun(argc, argv, run);
}
