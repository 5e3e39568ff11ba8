// The suite's programs started where there is no display at all (no DISPLAY, no Wayland, no
// driver chosen): a windowed program says so and ends with 1, at once; a mode that opens no
// window does its work as on a desktop.
#include "libs/base/sys.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Ended {
    int code; // -1: still running when the wait ran out
    std::string said;
};

// prog with args, from a fresh home and no display; its exit code and standard error.
Ended run_without_display(const std::string &home, const char *prog, const std::vector<const char *> &args)
{
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "VARONTE_DISPLAY"})
        unsetenv(v);
    setenv("VARONTE_HOME", home.c_str(), 1);
    std::string log = home + "/stderr.txt";
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<const char *> argv = args;
    argv.push_back(nullptr);
    SysSpawnOptions o;
    o.stderr_fd = fd;
    o.stdout_fd = fd;
    intptr_t pid = sys_spawn_opts((std::string(getenv("VARONTE_BIN")) + "/" + prog).c_str(), argv.data(), &o);
    close(fd);
    unsetenv("VARONTE_HOME");
    Ended r{-1, ""};
    if (pid <= 0)
        return r;
    // Saying there is no display takes no time; a minute is room for a machine with every
    // core busy. A program still running then never ends by itself.
    r.code = sys_process_wait(pid, 60000);
    if (r.code == -1) {
        kill(pid_t(pid), SIGKILL);
        sys_process_wait(pid, -1);
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    r.said = text.str();
    return r;
}

TEST(NoDisplay, WindowedProgramsSaySoAndEndWithOne)
{
    char tmpl[] = "/tmp/vt-nodisplay-XXXXXX";
    const std::string home = mkdtemp(tmpl), design = home + "/design.dzn";
    struct Case { const char *prog; std::vector<const char *> args; int code; bool says; };
    const Case cases[] = {
        {"Varonte", {}, 1, true},
        {"Varonte", {"-fman"}, 1, true},
        {"VaronteCalibrator", {"montest"}, 1, true},
        {"VaronteCalibrator", {"manual", "x", "y"}, 1, true},
        {"VaronteCalibrator", {"mon", "9"}, 1, true},
        {"VarontePrint", {}, 1, true},
        {"VarontePrint", {design.c_str()}, 1, true},
        // Loads the settings and ends: no window, no display needed.
        {"VarontePrint", {"-c"}, 0, false},
    };
    for (const Case &c : cases) {
        std::string line = c.prog;
        for (const char *a : c.args)
            line += std::string(" ") + a;
        SCOPED_TRACE(line);
        Ended r = run_without_display(home, c.prog, c.args);
        EXPECT_EQ(r.code, c.code) << r.said;
        EXPECT_EQ(r.said.find("DISPLAY") != std::string::npos, c.says) << r.said;
    }
    std::string cmd = "rm -rf '" + home + "'";
    if (system(cmd.c_str())) {
    }
}

} // namespace
