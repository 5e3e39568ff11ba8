// The suite's programs started where there is no display at all (no DISPLAY, no Wayland, no
// driver chosen): a windowed program says so and ends with 1, at once; a mode that opens no
// window does its work as on a desktop.
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"

#include <cerrno>
#include <csignal>
#include <cstring>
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

// "-sep" writes an output job without a window; when it writes none, it says why on standard
// error, its exit code telling the kind (255: nothing to open, 254: nothing to separate).
TEST(NoDisplay, SeparationJobSaysWhyItWritesNone)
{
    char tmpl[] = "/tmp/vt-nodisplay-XXXXXX";
    const std::string home = mkdtemp(tmpl), text = home + "/notes.txt", photo = home + "/photo.png";
    std::ofstream(text) << "not an image\n";
    UfxHandle o = UFX_Open(photo.c_str(), "w");
    ASSERT_TRUE(o);
    o->info->width = o->info->height = 2;
    o->info->x_res = o->info->y_res = 10;
    o->info->colors = 2;
    o->info->palette = static_cast<uint8_t *>(UFX_Alloc(8));
    memset(o->info->palette, 255, 8);
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    const uint16_t row[2] = {0, 1};
    for (int y = 0; y < 2; y++)
        ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
    ASSERT_EQ(UFX_Close(o), 0);
    const std::string missing = home + "/none.dzn";
    struct Case { std::vector<const char *> args; int code; std::vector<std::string> says; };
    const Case cases[] = {
        {{"-sep"}, 255, {"-sep", "no image"}},
        {{"-sep", missing.c_str()}, 255, {missing, strerror(ENOENT)}},
        {{"-sep", text.c_str()}, 255, {text, "not an image"}},
        {{"-sep", photo.c_str()}, 254, {photo, "no layers"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Ended r = run_without_display(home, "Varonte", c.args);
        EXPECT_EQ(r.code, c.code) << r.said;
        for (const std::string &words : c.says)
            EXPECT_NE(r.said.find(words), std::string::npos) << "\"" << words << "\" not in: " << r.said;
    }
    std::string cmd = "rm -rf '" + home + "'";
    if (system(cmd.c_str())) {
    }
}

} // namespace
