// The X server going away under each windowed program of the suite (Varonte with a box open
// over its main window, VaronteCalibrator, VarontePrint): the program says so and ends with
// exit code 1, however many threads it runs.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The trace line beginning with prefix, within 30 s.
bool wait_line(int fd, const std::string &prefix)
{
    for (int i = 0; i < 300; i++) {
        std::string l = test_read_line(fd, 30000);
        if (l.empty())
            return false;
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

} // namespace

TEST(DisplayLost, EveryWindowedProgramSaysSoAndEndsWithOne)
{
    char tmpl[] = "/tmp/vt-display-lost-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    struct Case {
        const char *what, *program;
        std::vector<std::string> args;
        const char *shown; // the trace line that says the program is where the test wants it
    };
    const Case cases[] = {
        {"Varonte, a box over the main window", VARONTE, {dir + "/missing.dzn"}, "box "},
        {"VaronteCalibrator", CALIBRATOR, {"mon", "9"}, nullptr},
        {"VarontePrint", PRINTMGR, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestChild server;
        const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        const std::string home = dir + "/home", err_path = dir + "/stderr";
        fs::create_directories(home);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<const char *> argv;
        for (const std::string &a : c.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        TestChild app;
        app.pid = test_spawn_on_display(display, home, c.program, argv.data(), fds[1], err);
        close(fds[1]);
        close(err);
        unsetenv("VARONTE_HOME");
        ASSERT_GT(app.pid, 0);
        if (c.shown) {
            EXPECT_TRUE(wait_line(fds[0], c.shown));
        } else {
            bool shown = false;
            for (int i = 0; i < 300 && !shown; i++) {
                shown = !capture(std::string(X11SNAP) + " " + display + " windows 2>/dev/null").empty();
                if (!shown)
                    usleep(100000);
            }
            EXPECT_TRUE(shown);
        }
        close(fds[0]);

        kill(pid_t(server.pid), SIGKILL);
        sys_process_wait(server.pid, 10000);
        server.pid = -1;
        int code = sys_process_wait(app.pid, 20000);
        if (code != -1)
            app.pid = -1;
        EXPECT_EQ(code, 1);
        EXPECT_NE(slurp(err_path).find("display: the connection to the X server " + display + " was lost"),
                  std::string::npos)
            << slurp(err_path);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
