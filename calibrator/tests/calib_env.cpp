/*
 * Registers a GoogleTest environment that prepares the toolkit once for all tests: messages come
 * from VARONTE_BIN or the current directory, and the headless screen size is set before XwInit.
 */
#include "calibrator/tests/calib_fixture.h"

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        std::string bin = getenv("VARONTE_BIN") ? getenv("VARONTE_BIN") : ".";
        msg_load_from(bin.c_str());
        dpy_headless_set_screen(1024, 768);
        XwInit("calibtest", CALIB_TITLE, 0);
        dpy_headless_set_idle(xw_idle_sentinel);
    }
    void TearDown() override { delete home; }
};

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

} // namespace
