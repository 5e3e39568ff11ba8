// The folders every test program is given: its own, private, and gone when it ends.
#include "libs/base/sys.h"

#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Both runs write and compare the folders by their place in this list, and place 1, the temporary
// folder, also holds the file the second run writes.
const char *const folder_vars[] = {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"};

// The test plays two parts: the first run checks its own folders and starts the program again;
// that second run only notes its folders in a file, which the first then compares with its own.
TEST(OwnFolders, EachTestProgramHasItsOwnAndRemovesThemAtItsEnd)
{
    std::vector<std::string> mine;
    for (const char *v : folder_vars)
        mine.push_back(getenv(v) ? getenv(v) : "");
    // Returning here also keeps the second run from starting a third.
    if (const char *out = getenv("VT_OWN_FOLDERS_OUT")) { // the other run below
        std::ofstream f(out);
        for (const std::string &d : mine)
            f << d << "\n";
        return;
    }
    for (size_t i = 0; i < mine.size(); i++) {
        SCOPED_TRACE(folder_vars[i]);
        struct stat st;
        ASSERT_EQ(stat(mine[i].c_str(), &st), 0) << mine[i];
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u) << "others may enter " << mine[i];
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(mine[i], mine[j]);
    }
    // Another run of this program, as a second test running at the same time.
    char self[PATH_MAX];
    // readlink writes no NUL, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The file lies in this run's temporary folder, so it is still there once the second run has
    // removed its own.
    const std::string out = mine[1] + "/other", out_var = "VT_OWN_FOLDERS_OUT=" + out;
    const char *args[] = {"--gtest_filter=OwnFolders.EachTestProgramHasItsOwnAndRemovesThemAtItsEnd", nullptr};
    const char *env[] = {out_var.c_str(), nullptr};
    SysSpawnOptions o;
    o.env = env;
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    o.stdout_fd = devnull;
    const intptr_t pid = sys_spawn_opts(self, args, &o);
    close(devnull);
    ASSERT_GT(pid, 0);
    // The folders go when the other program ends, so its exit has to be awaited before looking for
    // them.
    ASSERT_EQ(sys_process_wait(pid, 60000), 0);
    std::ifstream f(out);
    std::vector<std::string> its;
    for (std::string line; std::getline(f, line);)
        its.push_back(line);
    ASSERT_EQ(its.size(), mine.size());
    for (size_t i = 0; i < its.size(); i++) {
        SCOPED_TRACE(folder_vars[i]);
        EXPECT_FALSE(its[i].empty());
        EXPECT_NE(its[i], mine[i]);
        EXPECT_NE(access(its[i].c_str(), F_OK), 0) << its[i] << " left behind";
    }
}

} // namespace
