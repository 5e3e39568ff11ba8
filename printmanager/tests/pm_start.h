// The printer manager started in the test's process on the headless display, as a fresh program.
#pragma once
#include "libs/base/sys.h"
#include "libs/xw/tests/xw_fixture.h"
#include "printmanager/printmgr.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline void pm_pump() { XwFlushEvents(0, 1); }

// The printer manager of the machine whose home is h. The clock of the headless display runs to
// the next timer whenever the program waits: without the 5-second poll the test's own steps play
// when a loop waits, and the test polls when it needs to.
inline void start_printmgr(const PrintHostHome &h)
{
    // The window and connections of a printer manager an earlier case started go first: its
    // window would lie over this one's and take its clicks, typing and timers.
    if (XwWin *earlier = pm_main_win) {
        pm_main_win = pm_preview_win = nullptr;
        XwDestroyWindow(earlier); // and the preview in it
        pm_pump();
    }
    printmgr_close_all_slots();
    // What a fresh program starts without: the design, the open folder, the job chosen.
    pm.image_path[0] = pm.open_folder[0] = pm.selected[0] = 0;
    pm.selected_slot = -1;
    pm.first_line = 0;
    setenv("VARONTE_HOME", h.path.c_str(), 1);
    sys_folder_cache_clear();
    pm_program_dir = getenv("VARONTE_BIN");
    char arg0[] = "xwapp";
    char *argv[] = {arg0, nullptr};
    ASSERT_EQ(printmgr_start(1, argv), 1);
    XwSetTimer(pm_main_win, 1, 0);
    dpy_headless_set_idle(xw_idle_sentinel);
    pm_pump();
}
