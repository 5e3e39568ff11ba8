// The environment of the print windows' tests against print hosts, on the headless display:
// a home of their own, the main window, the preferences' defaults and the messages.
#pragma once
#include "libs/base/msg.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"

#include <gtest/gtest.h>

struct PrintHostEnv : ::testing::Environment {
    explicit PrintHostEnv(const char *name) : name(name) {}
    const char *name;
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        mem_init();
        doc_free();
        XwInit(name, "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        ui_state.main_window = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        xw_drain();
        prefs_defaults(main_prefs, 1024, 768);
        msg_load_from(VT_MSGS_DIR);
    }
    void TearDown() override
    {
        doc_free();
        delete home;
    }
};
