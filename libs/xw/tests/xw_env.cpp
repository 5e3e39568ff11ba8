/*
 * Prepares the library once for the whole test program: the idle hook is set and the main window
 * shown before the first test, and XwHome lasts until after the last.
 */
#include "libs/xw/tests/xw_fixture.h"

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        XwInit("xwtest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        XwWin *main = XwCreateWindow(-7, 100, 100, 400, 300, nullptr);
        XwShowWindow(main, 1);
        xw_drain();
    }
    void TearDown() override
    {
        delete home;
    }
};

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

} // namespace
