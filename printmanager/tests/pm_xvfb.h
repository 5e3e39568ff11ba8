// VarontePrint on an X server (Xvfb) for the windowed tests: the program started with its
// output in a log, its window found, a button's ink read off the screen, and the toolkit set up
// in the test's process to lay out the boxes the program shows. Includers define X11SNAP.
#pragma once
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/msg.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// A fresh home's window is 772 x 389; its buttons are 85 x 24, 30 pixels above its bottom.
enum { PM_WIN_H = 389 };

// VarontePrint started on display, home its VARONTE_HOME, args its command line (ended by
// nullptr, or nullptr for none), its output written to log_path; its process, or -1.
inline pid_t pm_spawn(const std::string &display, const std::string &home, const char *const *args,
                      const std::string &log_path)
{
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = pid_t(test_spawn_on_display(display, home, bin_program("VarontePrint").c_str(),
                                                  args, devnull, log));
    close(devnull);
    close(log);
    return pid;
}

// The one window titled `title` (x, y, w, h) once it shows; false when none did within ms.
inline bool pm_wait_window(const std::string &display, const char *title, std::array<int, 4> *win, int ms = 30000)
{
    std::vector<std::array<int, 4>> shown;
    if (!wait_for(
            [&] {
                shown = xvfb_windows_titled(X11SNAP, display, title);
                return shown.size() == 1;
            },
            ms))
        return false;
    *win = shown[0];
    return true;
}

// VarontePrint's window once it shows.
inline bool pm_window(const std::string &display, std::array<int, 4> *win, int ms = 30000)
{
    return pm_wait_window(display, "Varonte III Printer Manager Version 9.82", win, ms);
}

// VarontePrint's windowed set-up: a private X server, a free port for the test's print hosts
// (VARONTE_PRINTSRV_PORT, taken back at the end), then the program under a home with its output
// in <home>/VarontePrint.log, and its window. Declared first in a test, it outlives the hosts the
// test starts after it, and collects what the programs left running last.
struct PmSession {
    Reaper reaper;
    TestChild server, prog;
    std::string display, log_path;
    int port = 0;
    std::array<int, 4> win{};
    int mx = 0, my = 0; // the window's inside, a fresh home's size, from its bottom left

    // The X server and the port; false when Xvfb could not start (the test skips).
    bool open_display()
    {
        display = xvfb_start(&server, "1024x768x24", X11SNAP);
        if (display.empty())
            return false;
        port = test_free_port();
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        return true;
    }
    // VarontePrint under home with args (null-ended, or null), its network time-outs net_ms when
    // given, until its window shows.
    ::testing::AssertionResult start(const std::string &home, const char *const *args = nullptr, int net_ms = 0)
    {
        log_path = home + "/VarontePrint.log";
        if (net_ms > 0) {
            setenv("VARONTE_NET_REPLY_MS", std::to_string(net_ms).c_str(), 1);
            setenv("VARONTE_NET_CONNECT_MS", std::to_string(net_ms).c_str(), 1);
        }
        prog.pid = pm_spawn(display, home, args, log_path);
        unsetenv("VARONTE_NET_REPLY_MS");
        unsetenv("VARONTE_NET_CONNECT_MS");
        if (prog.pid <= 0)
            return ::testing::AssertionFailure() << "VarontePrint could not start";
        if (!pm_wait_window(display, "Varonte III Printer Manager Version 9.82", &win))
            return ::testing::AssertionFailure() << "VarontePrint never showed: " << read_file_bytes(log_path);
        mx = win[0];
        my = win[1] + win[3] - PM_WIN_H;
        return ::testing::AssertionSuccess();
    }
    ~PmSession()
    {
        prog.stop();
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
};

// The layout of a message box of VarontePrint's that tells `text`, with its one button (OK).
inline XwBoxLayout pm_ok_box_layout(const char *text)
{
    const char *buttons[] = {msg_text(250)};
    return XwMessageBoxLayout(text, buttons, 1, 0, 0);
}

// Clicks (x, y) of the screen, a button of the box titled `title`, once the box shows and again
// while it stays (a click may come before the box takes input): true when it closed.
inline bool pm_close_box(const std::string &display, const std::string &title, int x, int y)
{
    auto shown = [&] { return !xvfb_windows_titled(X11SNAP, display, title).empty(); };
    const std::string click = std::string(X11SNAP) + " " + display + " click " + std::to_string(x) + " " +
                              std::to_string(y) + " >/dev/null 2>&1";
    return xvfb_click_until(shown, [&] { (void)!system(click.c_str()); }, [&] { return !shown(); }, 10, 3000);
}

// Presses the one button of the box titled `title`, shown at box and laid out as want: true when
// it closed.
inline bool pm_press_ok(const std::string &display, const char *title, const std::array<int, 4> &box,
                        const XwBoxLayout &want)
{
    return pm_close_box(display, title, box[0] + want.button_x + want.button_w / 2,
                        box[1] + want.button_y + want.button_h / 2);
}

// The pixels (0xRRGGBB) of a rectangle of the screen, row by row; empty when the shot failed.
inline std::vector<uint32_t> pm_screen_rect(const std::string &display, const std::string &dir, int x, int y, int w,
                                            int h)
{
    const std::string file = dir + "/rect.ppm";
    const std::string cmd = std::string(X11SNAP) + " " + display + " shot " + std::to_string(x) + " " +
                            std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " " + file +
                            " >/dev/null 2>&1";
    std::vector<uint32_t> px;
    if (system(cmd.c_str()) != 0)
        return px;
    const std::string ppm = read_file_bytes(file);
    int pw = 0, ph = 0, max = 0, at = 0;
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &pw, &ph, &max, &at) != 3 || pw != w || ph != h ||
        ppm.size() < size_t(at + 1) + size_t(w) * size_t(h) * 3)
        return px;
    const auto *p = reinterpret_cast<const uint8_t *>(ppm.data()) + at + 1;
    for (int i = 0; i < w * h; i++, p += 3)
        px.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    return px;
}

// Dark pixels (text drawn black) inside a button of 85 x 24 at (x, y) of the screen: few once
// it is greyed, -1 when the shot failed.
inline int pm_button_ink(const std::string &display, const std::string &dir, int x, int y)
{
    const std::vector<uint32_t> px = pm_screen_rect(display, dir, x + 4, y + 4, 77, 16);
    if (px.empty())
        return -1;
    int dark = 0;
    for (uint32_t c : px)
        dark += (c >> 16) < 0x40 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40;
    return dark;
}

// Whether a button's ink (pm_button_ink) shows it greyed: below limit, from a shot that worked.
inline bool pm_greyed(int ink, int limit)
{
    return ink >= 0 && ink < limit;
}

// This process lays the boxes out with the toolkit on the headless display.
struct PmXvfbEnv : ::testing::Environment {
    explicit PmXvfbEnv(const char *name) : name(name) {}
    const char *name;
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(getenv("VARONTE_BIN") ? getenv("VARONTE_BIN") : ".");
        XwInit(name, "printer manager test", 0);
    }
    void TearDown() override { delete home; }
};
