/*
 * Runs the helper program in processes of its own and judges them by exit code, with a scratch
 * home set in the environment before the first spawn so that a test's runs share their state.
 */
#include "libs/xw/tests/xw_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

int run_helper(const char *mode)
{
    intptr_t h = sys_spawn(XW_HELPER, mode, (const char *)nullptr);
    EXPECT_GT(h, 0);
    // A failed spawn gives -1, which no test expects.
    return h > 0 ? sys_process_wait(h, 20000) : -1;
}

TEST(Process, ASecondStartRaisesTheFirstAndEnds)
{
    XwHome home;
    intptr_t first = sys_spawn(XW_HELPER, "single-first", (const char *)nullptr);
    ASSERT_GT(first, 0);
    std::string ready = home.dir + "/ready";
    struct stat st;
    for (int i = 0; i < 1000 && stat(ready.c_str(), &st) != 0; i++)
        usleep(10000);
    ASSERT_EQ(stat(ready.c_str(), &st), 0);
    EXPECT_EQ(run_helper("single-second"), 0);
    EXPECT_EQ(sys_process_wait(first, 20000), 3); // the first saw its main window raised
    // With the first gone, a start runs as the only instance again.
    EXPECT_EQ(run_helper("single-alone"), 4);
}

TEST(Process, MainWindowReopensWhereItWasUnlessTheRegistryIsOff)
{
    XwHome home;
    // Must run first: the next two runs need its saved placement.
    EXPECT_EQ(run_helper("place-save"), 0);
    EXPECT_EQ(run_helper("place-check"), 0);
    EXPECT_EQ(run_helper("place-noreg"), 0);
}

} // namespace
