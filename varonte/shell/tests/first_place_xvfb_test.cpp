// The first window of each windowed program started from a fresh home on a small screen
// (Xvfb at 800 x 600): the whole window, frame and menu bar included, lies on the screen.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int screen_w = 800, screen_h = 600;

// Every shown top-level window, as x, y, w, h and title.
struct Shown {
    std::array<int, 4> at;
    std::string title;
};
std::vector<Shown> shown_windows(const std::string &display)
{
    std::vector<Shown> found;
    std::string list = capture(std::string(X11SNAP) + " " + display + " windows 2>/dev/null");
    size_t from = 0;
    for (size_t end; (end = list.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = list.substr(from, end - from);
        Shown s;
        int n = 0;
        if (sscanf(line.c_str(), "%d %d %d %d %n", &s.at[0], &s.at[1], &s.at[2], &s.at[3], &n) == 4) {
            s.title = line.substr(size_t(n));
            found.push_back(s);
        }
    }
    return found;
}

// The trace line beginning with prefix, within 60 s; "" when none came.
std::string wait_line(int fd, const std::string &prefix)
{
    for (int i = 0; i < 500; i++) {
        std::string l = test_read_line(fd, 60000);
        if (l.empty())
            return "";
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l;
    }
    return "";
}

} // namespace

TEST(FirstPlaceXvfb, EveryProgramsFirstWindowFitsASmallScreen)
{
    char tmpl[] = "/tmp/vt-first-place-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    struct Case {
        const char *what, *program, *title;
    };
    const Case cases[] = {{"Varonte", VARONTE, "Varonte"}, {"VarontePrint", PRINTMGR, "Printer Manager"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestChild server;
        const std::string display =
            xvfb_start(&server, (std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24").c_str(), X11SNAP);
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        const std::string home = dir + "/" + c.what;
        fs::create_directories(home);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        TestChild app;
        app.pid = test_spawn_on_display(display, home, c.program, nullptr, fds[1]);
        close(fds[1]);
        ASSERT_GT(app.pid, 0);
        // The client area Varonte traces once its main window is laid out.
        int cx = 0, cy = 0, cw = 0, ch = 0;
        if (c.program == std::string(VARONTE)) {
            const std::string ready = wait_line(fds[0], "ready");
            ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d", &cx, &cy, &cw, &ch), 4) << ready;
        }
        std::vector<Shown> windows;
        for (int i = 0; i < 600; i++) {
            windows = shown_windows(display);
            bool titled = false;
            for (const Shown &w : windows)
                titled |= w.title.find(c.title) != std::string::npos;
            if (titled)
                break;
            windows.clear();
            usleep(100000);
        }
        ASSERT_FALSE(windows.empty()) << "no window titled " << c.title;
        for (const Shown &w : windows) {
            SCOPED_TRACE(w.title + " at " + std::to_string(w.at[0]) + " " + std::to_string(w.at[1]) + " " +
                         std::to_string(w.at[2]) + " " + std::to_string(w.at[3]));
            EXPECT_GE(w.at[0], 0);
            EXPECT_GE(w.at[1], 0);
            EXPECT_LE(w.at[0] + w.at[2], screen_w);
            EXPECT_LE(w.at[1] + w.at[3], screen_h) << "the window's bottom is below the screen";
        }
        if (cw > 0) { // the status bar is the client area's last row
            EXPECT_GE(cx, 0);
            EXPECT_GE(cy, 0);
            EXPECT_LE(cx + cw, screen_w);
            EXPECT_LE(cy + ch, screen_h);
        }
        close(fds[0]);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
